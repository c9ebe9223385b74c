#!/usr/bin/env bash
# select over 20 sources of 5 instant variants each: its time outside the engine call against
# awaiting the same loaders with a plain join (goal: within 1.2x + 10 ms); the fastest-stream
# dialog's frame work with 16 probing cards against an empty dialog, under Xvfb.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
dir="$build_dir/bench/app-player-pipeline"
bench_exe app-player-pipeline/bench_app_player_select "app-player-pipeline: not built (app or test kit disabled)"
# The selector's log lines are info messages: left out here.
QT_LOGGING_RULES="default.info=false" QT_QPA_PLATFORM=offscreen "$dir/bench_app_player_select" 200
QT_LOGGING_RULES="default.info=false" LANG=C.UTF-8 QSG_RENDER_LOOP=basic bench_xvfb "$dir/bench_app_player_dialog" 4

#!/usr/bin/env bash
# HUD over playing video under Xvfb, in one run: frame intervals (p50, p95) and mpv's dropped
# frames for the bare video item (drawing at the video's rate), the HUD with its controls shown, and
# the option overlay scrolling 200 rows; then key press to the next drawn frame; then the overlay's
# list and a bare ListView of 250 rows over the same video, moving one row per 20 ms in turns
# (4 x 2 s each). Goal: the HUD's p95 within 1.1x the bare one's, the overlay's within 1.5x the
# bare ListView's, no more drops, a row move drawn within 2 frames.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe player-hud/bench_player_hud "player-hud: not built (app or test kit disabled)"
bench_xvfb "$exe" "$build_dir/qml"

#!/usr/bin/env bash
# Play to first frame: the TV player's controller made with a ready stream record, to the first
# frame its video item draws, against an mpv already running (idle, --vo=gpu --gpu-sw, its window
# up) told over IPC to load the same upstream MP4, to its first frame shown; interleaved, 9 rounds
# (or $2), under Xvfb. Goal: the player's median within the warm mpv's + 150 ms. Exits non-zero
# when the peer failed (no frame, or a non-zero exit code).
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe player-first-frame/bench_player_first_frame "player-first-frame: not built (app or test kit disabled)"
bench_xvfb "$exe" "${2:-9}"

#!/usr/bin/env bash
# HUD over playing video under Xvfb, in one run: frame intervals (p50, p95) and mpv's dropped
# frames for the bare video item with one trivial animation, the HUD with its controls shown, and
# the option overlay scrolling 200 rows; then key press to the next drawn frame. Goal: the HUD's
# p95 within 1.1x the bare one's, no more drops, a row move drawn within 2 frames.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
exe="$build_dir/bench/player-hud/bench_player_hud"
if [ ! -x "$exe" ]; then echo "player-hud: not built (app or test kit disabled)"; exit 0; fi
xvfb-run -a -s "-screen 0 1280x720x24" "$exe" "$build_dir/qml"

#!/usr/bin/env bash
# Play to first frame: the TV player's start given a ready stream record, to the first frame its
# video item draws, against plain mpv (`mpv --frames=1`, to its exit) on the same upstream MP4,
# interleaved, 9 runs each, under Xvfb. Goal: the player's median within mpv's + 150 ms.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
exe="$build_dir/bench/player-first-frame/bench_player_first_frame"
if [ ! -x "$exe" ]; then echo "player-first-frame: not built (app or test kit disabled)"; exit 0; fi
xvfb-run -a -s "-screen 0 1280x720x24" "$exe" 9

#!/usr/bin/env bash
# Play to first frame: the TV player's start given a ready stream record, to the first frame its
# video item draws, against plain mpv (`mpv --frames=1`, to its exit) on the same upstream MP4,
# interleaved, 9 runs each, under Xvfb. Goal: the player's median within mpv's + 150 ms.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe player-first-frame/bench_player_first_frame "player-first-frame: not built (app or test kit disabled)"
bench_xvfb "$exe" 9

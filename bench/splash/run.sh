#!/usr/bin/env bash
# Paint times of the splash painters against the 16.7 ms frame budget (with a bare fill of the
# same canvas as baseline), then frames and key latency in a 1920x1080 window under Xvfb.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
dir="$build_dir/bench/splash"
bench_exe splash/bench_splash_painters "splash: not built (app disabled)"
QT_QPA_PLATFORM=offscreen "$dir/bench_splash_painters"
LANG=C.UTF-8 XVFB_SCREEN=1920x1080x24 bench_xvfb "$dir/bench_splash_frames"

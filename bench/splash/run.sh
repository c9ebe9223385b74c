#!/usr/bin/env bash
# Paint times of the splash painters against the 16.7 ms frame budget (with a bare fill of the
# same canvas as baseline), then frames and key latency in a 1920x1080 window under Xvfb.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
dir="$build_dir/bench/splash"
if [ ! -x "$dir/bench_splash_painters" ]; then echo "splash: not built (app disabled)"; exit 0; fi
QT_QPA_PLATFORM=offscreen "$dir/bench_splash_painters"
LANG=C.UTF-8 xvfb-run -a -s "-screen 0 1920x1080x24" "$dir/bench_splash_frames"

#!/usr/bin/env bash
# mergePage of a 20-title page into 2,000 titles against copying the list (reported); a
# 2,000-title grid scrolled in a 1280x720 window under Xvfb, frame times against 16.7 ms.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
dir="$build_dir/bench/app-browse"
if [ ! -x "$dir/bench_app_browse_merge" ]; then echo "app-browse: not built (app disabled)"; exit 0; fi
QT_QPA_PLATFORM=offscreen "$dir/bench_app_browse_merge" --benchmark_min_time=0.5
LANG=C.UTF-8 xvfb-run -a -s "-screen 0 1280x720x24" "$dir/bench_app_browse_grid"

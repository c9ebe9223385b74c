#!/usr/bin/env bash
# mergePage of a 20-title page into 2,000 titles against copying the list (reported); a
# 2,000-title grid scrolled in a 1280x720 window under Xvfb, frame times against 16.7 ms.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
dir="$build_dir/bench/app-browse"
bench_exe app-browse/bench_app_browse_merge "app-browse: not built (app disabled)"
QT_QPA_PLATFORM=offscreen "$dir/bench_app_browse_merge" --benchmark_min_time=0.5
LANG=C.UTF-8 bench_xvfb "$dir/bench_app_browse_grid"

#!/usr/bin/env bash
# The seasons section against bare views of the same cards, in a 1280x720 window under Xvfb, once
# with the software renderer and once with llvmpipe (OpenGL).
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
exe="$build_dir/bench/detail/bench_detail"
if [ ! -x "$exe" ]; then echo "detail: not built (app disabled)"; exit 0; fi
echo "== software"
LANG=C.UTF-8 QT_QUICK_BACKEND=software xvfb-run -a -s "-screen 0 1280x720x24" "$exe"
echo "== llvmpipe"
LANG=C.UTF-8 LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x720x24" "$exe"

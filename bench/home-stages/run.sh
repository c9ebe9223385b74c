#!/usr/bin/env bash
# Each stage against the classic layout on the same feed, in a 1280x720 window under Xvfb, once
# with the software renderer and once with llvmpipe (OpenGL). Stage names after the build
# directory measure only those, e.g. run.sh build/default TvHomeCinemaStage.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
exe="$build_dir/bench/home-stages/bench_home_stages"
if [ ! -x "$exe" ]; then echo "home-stages: not built (app disabled)"; exit 0; fi
echo "== software"
LANG=C.UTF-8 QT_QUICK_BACKEND=software xvfb-run -a -s "-screen 0 1280x720x24" "$exe" "${@:2}"
echo "== llvmpipe"
LANG=C.UTF-8 LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1280x720x24" "$exe" "${@:2}"

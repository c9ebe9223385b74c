#!/usr/bin/env bash
# Each stage against the classic layout on the same feed, in a 1280x720 window under Xvfb, once
# with the software renderer and once with llvmpipe (OpenGL). Stage names after the build
# directory measure only those, e.g. run.sh build/default TvHomeCinemaStage.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe home-stages/bench_home_stages "home-stages: not built (app disabled)"
echo "== software"
LANG=C.UTF-8 QT_QUICK_BACKEND=software bench_xvfb "$exe" "${@:2}"
echo "== llvmpipe"
LANG=C.UTF-8 LIBGL_ALWAYS_SOFTWARE=1 bench_xvfb "$exe" "${@:2}"

#!/usr/bin/env bash
# Each stage against the classic layout on the same feed, in a 1280x720 window under Xvfb, once
# with the software renderer and once with llvmpipe (OpenGL). Stage names after the build
# directory measure only those, e.g. run.sh build/default TvHomeCinemaStage.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe home-stages/bench_home_stages "home-stages: not built (app disabled)"
bench_renderers "$exe" "${@:2}"

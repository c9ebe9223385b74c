#!/usr/bin/env bash
# The seasons section against bare views of the same cards, in a 1280x720 window under Xvfb, once
# with the software renderer and once with llvmpipe (OpenGL).
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe detail/bench_detail "detail: not built (app disabled)"
bench_renderers "$exe"

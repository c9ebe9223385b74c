#!/usr/bin/env bash
# Hours in a row, compressed: the end-to-end test copy driven by remote keys in a fixed loop
# (hubs, a title page and Back, a film played for 20 s and stopped), sampled once per loop back
# at the home. Prints each loop's samples, the growth per loop after the third, and writes a plot.
#   bench/soak/run.sh [build dir] [loops, 30] [output folder, a new /tmp folder]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe ../tests/e2e/zelvik_e2e_world "soak: not built (app or test kit disabled)"
LANG=C.UTF-8 bench_xvfb bash "$(dirname "$(realpath "$0")")/soak.sh" "$exe" "${2:-30}" "${3:-$(mktemp -d /tmp/zelvik-soak-XXXXXX)}"

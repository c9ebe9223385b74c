#!/usr/bin/env bash
# Hours in a row, compressed: the end-to-end test copy driven by remote keys in a fixed loop
# (hubs, a title page and Back, a film played for 20 s and stopped), sampled once per loop back
# at the home (memory, descriptors, threads, heap in use, live QObjects, image cache). Prints each
# loop's samples, the growth per loop after the third, and writes a plot. heaptrack.sh runs the
# same loop under heaptrack and splits the heap in use by where it was allocated.
#   bench/soak/run.sh [build dir] [loops, 30] [output folder, a new /tmp folder]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
here=$(dirname "$(realpath "$0")")
bench_exe soak/bench_soak "soak: not built (app or test kit disabled)"
out=${3:-$(mktemp -d /tmp/zelvik-soak-XXXXXX)}
LANG=C.UTF-8 bench_xvfb "$exe" "${2:-30}" "$out"
python3 "$here/growth.py" "$out/samples.tsv"
gnuplot -e "samples='$out/samples.tsv'; png='$out/soak.png'" "$here/plot.gp"
echo "samples: $out/samples.tsv, plot: $out/soak.png"

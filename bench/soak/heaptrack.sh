#!/usr/bin/env bash
# The soak loop with the program under heaptrack: the heap in use at each sample back at the home,
# split by where it was allocated (heap_sources.py), so growth is put down to its source.
#   bench/soak/heaptrack.sh [build dir] [loops, 10] [output folder, a new /tmp folder]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
here=$(dirname "$(realpath "$0")")
bench_exe soak/bench_soak "soak: not built (app or test kit disabled)"
lib=/usr/lib/heaptrack
if [ ! -x "$lib/libexec/heaptrack_interpret" ]; then
  echo "soak under heaptrack: heaptrack is not installed"
  exit 0
fi
out=${3:-$(mktemp -d /tmp/zelvik-soak-heaptrack-XXXXXX)}
mkdir -p "$out"
fifo="$out/heaptrack.fifo"
rm -f "$fifo"
mkfifo "$fifo"
"$lib/libexec/heaptrack_interpret" < "$fifo" | gzip -1 > "$out/heaptrack.gz" &
interpreter=$!
status=0
SOAK_PRELOAD="$lib/libheaptrack_preload.so" DUMP_HEAPTRACK_OUTPUT="$fifo" LANG=C.UTF-8 \
  bench_xvfb "$exe" "${2:-10}" "$out" || status=$?
# A program that never started leaves the interpreter waiting for a writer.
if kill -0 "$interpreter" 2>/dev/null; then timeout 10 bash -c ": > '$fifo'" || true; fi
wait "$interpreter" || true
rm -f "$fifo"
[ "$status" = 0 ] || exit "$status"
python3 "$here/heap_sources.py" "$out/heaptrack.gz" | tee "$out/heap-sources.txt"
echo "heaptrack data: $out/heaptrack.gz (heaptrack_print -f ... for call sites)"

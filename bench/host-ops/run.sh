#!/usr/bin/env bash
# Usage: run.sh <build dir>. Host-operation throughput, each against a peer on the same data:
# html_select on a 1 MB page against myhtml's parse alone, zlib_inflate against `zcat` and
# xz_decompress against `xz -dc` on the same compressed bytes, png_decode of a 4096x4096 image
# against libpng's simplified API.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
here=$(dirname "$(realpath "$0")")
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT

python3 "$here/make_data.py" "$data"
gzip -n -6 -c "$data/data.bin" >"$data/data.gz"
# The gzip body without its 10-byte header (no name: -n) and 8-byte trailer is raw DEFLATE.
python3 -c 'import sys; d=open(sys.argv[1],"rb").read(); open(sys.argv[2],"wb").write(d[10:-8])' \
  "$data/data.gz" "$data/data.deflate"
xz -6 -c "$data/data.bin" >"$data/data.xz"

size=$(stat -c %s "$data/data.bin")
peer() {  # name command...: best of 5 wall-clock runs, in MB/s of plain output
  local best=
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s%N)
    "${@:2}" >/dev/null
    t1=$(date +%s%N)
    local dt=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ "$dt" -lt "$best" ]; then best=$dt; fi
  done
  awk -v n="$1" -v s="$size" -v us="$best" 'BEGIN { printf "%-28s %8.1f ms  %8.1f MB/s\n", n, us/1000, s/us }'
}
echo "plain data: $size bytes; gzip $(stat -c %s "$data/data.gz"), xz $(stat -c %s "$data/data.xz")"
peer "peer: zcat" zcat "$data/data.gz"
peer "peer: xz -dc" xz -dc "$data/data.xz"
"$build_dir/bench/host-ops/host_ops_bench" "$data" --benchmark_min_time=0.5 "${@:2}"

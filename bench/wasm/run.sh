#!/usr/bin/env bash
# Times our interpreter (fuel metering on) on the wasm kernels beside native code, wasm3 when it
# is on PATH and wabt's wasm-interp. The kernels are built here, for wasm32 and natively, with
# clang-14.
# Usage: run.sh <build dir>
# RUNS (default 3) sets the runs per engine; WASM_INTERP=0 skips the slow wasm-interp runs.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
here=$(dirname "$(realpath "$0")")
kernels="$here/kernels"
tool="$build_dir/bench/wasm/zelvik_wasm_run"
export KERNELS_BUILT="$build_dir/bench/wasm/kernels"
sh "$kernels/build.sh" "$KERNELS_BUILT"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# wasm3 (not a Debian package) runs interleaved with ours when it is on PATH.
engines=native,zelvik
if command -v wasm3 >/dev/null; then
  engines="$engines,wasm3"
else
  echo "wasm3: not on PATH, left out" >&2
fi
python3 "$here/kernels.py" "$tool" --runs "${RUNS:-3}" --engines "$engines" --json "$tmp/ours.json" ${KERNELS:+--kernels "$KERNELS"} >/dev/null
files="$tmp/ours.json"
if [ "${WASM_INTERP:-1}" != 0 ] && command -v wasm-interp >/dev/null; then
  python3 "$kernels/run_bench.py" --runs 1 --engines wasm-interp --json "$tmp/wabt.json" \
    ${KERNELS:+--kernels "$KERNELS"} >/dev/null
  files="$files,$tmp/wabt.json"
  engines="$engines,wasm-interp"
fi
python3 "$here/kernels.py" "$tool" --from-json "$files" --engines "$engines"

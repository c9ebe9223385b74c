#!/usr/bin/env bash
# Usage: run.sh <build dir>. decode_segment of a 4 MB TS segment through XOR decoder guests
# beside the same work done natively, and the per-call cost of a fresh instance (1 MiB and one
# page of initial memory) beside allocating 1 MiB of zeroed memory.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
"$build_dir/bench/wasm-runtime/wasm_runtime_bench" --benchmark_min_time=0.5 "${@:2}"

#!/usr/bin/env bash
# Usage: run.sh <build dir>. list_sources and stats with 200 resolvers per domain, both reading
# and verifying the two manifests on every call, beside their peers: loading and verifying the
# two manifests alone, and reading the two manifests' records without verifying them.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
"$build_dir/bench/engine/engine_bench" --benchmark_min_time=0.5 "${@:2}"

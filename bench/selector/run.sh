#!/usr/bin/env bash
# Stream selection over 8 variants of known speeds and first-byte delays, repeated: how often the
# truly fastest variant won and how far the call overran its budget, against a sequential peer
# that reads every variant with the same stage-2 byte cap and no budget.
# Usage: run.sh <build dir> [runs, default 20] [budget ms, default 3000]
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
bench="$build_dir/bench/selector/selector_bench"
[ -x "$bench" ] || { echo "selector bench: $bench is not built (needs a build with tests)"; exit 1; }
"$bench" "${2:-20}" "${3:-3000}"

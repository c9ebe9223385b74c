#!/usr/bin/env bash
# Usage: run.sh <build dir>. Each pair runs in the same process on the same input.
set -euo pipefail
"$1/bench/health/bench_health" --benchmark_min_time=0.5
if [ -x "$1/bench/health/bench_health_db" ]; then
  "$1/bench/health/bench_health_db" --benchmark_min_time=0.5
else
  echo "health db bench: not built (needs a build with tests)"
fi

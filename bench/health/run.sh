#!/usr/bin/env bash
# Usage: run.sh <build dir>. Each pair runs in the same process on the same input.
set -euo pipefail
"$1/bench/health/bench_health" --benchmark_min_time=0.5

#!/usr/bin/env bash
# Usage: run.sh <build dir>. Time of one ForEach of 200 items while the scope holds a page of
# 0, 1 or 16 MiB, next to the cost of giving each item a deep copy of that scope.
set -euo pipefail
"$1/bench/recipe/bench_recipe" --benchmark_min_time=0.3

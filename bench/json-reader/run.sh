#!/usr/bin/env bash
# Usage: run.sh <build dir>. Throughput of the record reader and its peers on the same document.
set -euo pipefail
"$1/bench/json-reader/bench_json_reader" --benchmark_min_time=0.3

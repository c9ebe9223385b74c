#!/usr/bin/env bash
# URL parse + serialise throughput over the web-platform URL test inputs, with Boost.URL's
# parse_uri on the same inputs as the peer. Usage: run.sh <build dir>
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
exec "$build_dir/bench/url/url_bench" --benchmark_counters_tabular=true "${@:2}"

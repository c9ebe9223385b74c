#!/usr/bin/env bash
# The hev1 -> hvc1 patcher's throughput over 64 KiB chunks of a 16 MiB stream, with memcpy of
# the same chunks as the peer; rewrite_playlist on a 10,000-segment playlist, with a copy of
# its lines and the resolution of its URIs alone as peers. Usage: run.sh <build dir>
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
exec "$build_dir/bench/proxy-media/proxy_media_bench" --benchmark_counters_tabular=true "${@:2}"

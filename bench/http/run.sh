#!/usr/bin/env bash
# Usage: run.sh <build dir> [requests per case]. Wall and client-side CPU ms per request of our
# client and of the curl command line (one process for all requests, no TLS session reuse, a new
# connection per request) on the same loopback origin, with their ratios.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
exec "$build_dir/bench/http/http_bench" "${2:-200}" "$(command -v curl)"

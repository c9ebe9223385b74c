#!/usr/bin/env bash
# Usage: run.sh <build dir> [requests per case]. Prints ms per request for our client and for
# the curl command line (one process for all requests, no TLS session reuse, a new connection
# per request), and their ratio.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
exec "$build_dir/bench/http/http_bench" "${2:-200}" "$(command -v curl)"

#!/usr/bin/env bash
# Our figures next to their peers, measured in the same run: a bare SQLite read of the same
# rows for opening, and a synchronous SQLite write for a position save on the UI thread.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
exe="$build_dir/bench/app-storage/bench_app_storage"
if [ ! -x "$exe" ]; then echo "app-storage: not built (app disabled)"; exit 0; fi
QT_QPA_PLATFORM=offscreen "$exe" --benchmark_counters_tabular=true

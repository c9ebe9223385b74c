#!/usr/bin/env bash
# Our figures next to their peers, measured in the same run: a bare SQLite read of the same
# rows for opening, and a synchronous SQLite write for a position save on the UI thread.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe app-storage/bench_app_storage "app-storage: not built (app disabled)"
QT_QPA_PLATFORM=offscreen "$exe" --benchmark_counters_tabular=true

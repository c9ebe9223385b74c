#!/usr/bin/env bash
# Sync of 1,000 favourites, 500 history entries and 5,000 positions against curl sending the same
# push and pull (limit 3x; the UI thread's longest stall, limit 50 ms), and SHA-256 of 256 MiB
# against sha256sum (at least 0.9x its speed).
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
exe="$build_dir/bench/account-sync-updater/bench_account_sync_updater"
if [ ! -x "$exe" ]; then echo "account-sync-updater: not built (app disabled)"; exit 0; fi
QT_QPA_PLATFORM=offscreen "$exe"

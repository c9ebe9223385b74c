#!/usr/bin/env bash
# Sync of 1,000 favourites, 500 history entries and 5,000 positions against curl sending the same
# push and pull (limit 3x; the UI thread's longest stall, limit 50 ms), and SHA-256 of 256 MiB
# against sha256sum (at least 0.9x its speed).
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe account-sync-updater/bench_account_sync_updater "account-sync-updater: not built (app disabled)"
QT_QPA_PLATFORM=offscreen "$exe"

#!/usr/bin/env bash
# A 256 MiB package downloaded and verified through the updater against curl plus sha256sum on
# the same stand-in feed (limit 1.5x), then the settings page's first build and a toggle's
# re-render in a 1280x720 window under Xvfb against the 16.7 ms frame budget.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe settings/bench_settings "settings: not built (app disabled)"
LANG=C.UTF-8 bench_xvfb "$exe"

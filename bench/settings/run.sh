#!/usr/bin/env bash
# A 256 MiB package downloaded and verified through the updater against curl plus sha256sum on
# the same stand-in feed (limit 1.5x), then the settings page's first build and a toggle's
# re-render in a 1280x720 window under Xvfb against the 16.7 ms frame budget.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
exe="$build_dir/bench/settings/bench_settings"
if [ ! -x "$exe" ]; then echo "settings: not built (app disabled)"; exit 0; fi
LANG=C.UTF-8 xvfb-run -a -s "-screen 0 1280x720x24" "$exe"

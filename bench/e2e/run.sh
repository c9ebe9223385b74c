#!/usr/bin/env bash
# The three journey figures of the end-to-end test copy, medians of 5 runs (or $2), with their
# peers in the same run: launch -> home fully drawn (vs. the window's first frame), OK on Play ->
# first video frame (vs. plain mpv on the same MP4), Back -> title page drawn again.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
exe="$build_dir/bench/e2e/bench_e2e_journeys"
if [ ! -x "$exe" ]; then echo "e2e: not built (app or test kit disabled)"; exit 0; fi
xvfb-run -a -s "-screen 0 1280x720x24" "$exe" "${2:-5}"

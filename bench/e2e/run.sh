#!/usr/bin/env bash
# The three journey figures of the end-to-end test copy, medians of 5 runs (or $2), with their
# peers in the same run: launch -> home fully drawn (vs. the window's first frame), OK on Play ->
# first video frame (vs. plain mpv on the same MP4), Back -> title page drawn again.
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe e2e/bench_e2e_journeys "e2e: not built (app or test kit disabled)"
bench_xvfb "$exe" "${2:-5}"

#!/usr/bin/env bash
# Runs every benchmark. Each subject folder under bench/ may hold a run.sh that compares our
# figure with its peer in the same run; it gets the build directory as its argument.
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
here=$(dirname "$(realpath "$0")")
found=0
for script in "$here"/*/run.sh; do
  [ -e "$script" ] || continue
  found=1
  echo "== $(basename "$(dirname "$script")")"
  bash "$script" "$build_dir"
done
[ "$found" = 1 ] || echo "no benchmarks yet"

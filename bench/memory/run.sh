#!/usr/bin/env bash
# Memory at the home after five hubs, against a bare window with the app's QML modules and one
# animation (bench_bare_window), interleaved round by round: resident, anonymous and private
# dirty memory and threads of each, and ours over the bare window's.
#   bench/memory/run.sh [build dir] [rounds, 3] [output folder, a new /tmp folder]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
bench_exe ../tests/e2e/zelvik_e2e_world "memory: not built (app or test kit disabled)"
bare="$build_dir/bench/e2e/bench_bare_window"
[ -x "$bare" ] || { echo "memory: the bare window is not built"; exit 0; }
LANG=C.UTF-8 bench_xvfb bash "$(dirname "$(realpath "$0")")/memory.sh" "$exe" "$bare" "$build_dir/qml" \
  "${2:-3}" "${3:-$(mktemp -d /tmp/zelvik-memory-XXXXXX)}"

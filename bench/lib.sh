# Sourced by a benchmark's run.sh, with the script's arguments: the build directory (the first
# argument, build/default by default) and the pieces the scripts share.

build_dir=$(realpath "${1:-build/default}")

# bench_exe <path under bench/> <message>: sets exe to the benchmark's executable, or prints the
# message and ends the script quietly when it was not built.
bench_exe() {
  exe="$build_dir/bench/$1"
  if [ ! -x "$exe" ]; then
    echo "$2"
    exit 0
  fi
}

# bench_xvfb <command...>: runs the command on an Xvfb screen of its own (1280x720x24, or
# $XVFB_SCREEN), started the way the tests start theirs: benchmarks launched side by side, or
# beside a test run, would otherwise fight over display numbers.
bench_xvfb() {
  "$(dirname "$(realpath "${BASH_SOURCE[0]}")")/../tests/support/with-xvfb.sh" "$@"
}

# bench_renderers <command...>: runs a window benchmark under Xvfb twice, under a heading each:
# with Qt Quick's software renderer and with llvmpipe (OpenGL).
bench_renderers() {
  echo "== software"
  LANG=C.UTF-8 QT_QUICK_BACKEND=software bench_xvfb "$@"
  echo "== llvmpipe"
  LANG=C.UTF-8 LIBGL_ALWAYS_SOFTWARE=1 bench_xvfb "$@"
}

# peer_failed <message>: a peer that did not do its work; the benchmark says so and exits non-zero,
# as a figure beside a failed peer compares with nothing.
peer_failed() {
  echo "PEER FAILED: $*"
  exit 3
}

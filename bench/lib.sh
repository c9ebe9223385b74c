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

# bench_xvfb <command...>: runs the command on a fresh Xvfb screen (1280x720x24, or $XVFB_SCREEN).
# -noreset keeps the server up between clients: without it Xvfb resets when its last client
# leaves and can refuse the next one of a program launched several times.
bench_xvfb() {
  xvfb-run -a -s "-screen 0 ${XVFB_SCREEN:-1280x720x24} -noreset" "$@"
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

# Sourced by the scripts that drive the end-to-end test copy with remote keys on an X display
# (soak, memory), after they set `out`, their output folder: the stand-in world with its test
# copy in $out/copy, a program started with its window focused, keys, and all ended on exit.
name=$(basename "$0" .sh)
world_pid= app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$world_pid" ] && kill "$world_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

# start_world <world program>: the world up, its test copy's script at $out/copy/run.sh.
start_world() {
  "$1" "$out/copy" > "$out/world.log" 2>&1 &
  world_pid=$!
  for _ in $(seq 600); do [ -x "$out/copy/run.sh" ] && grep -q "Test copy" "$out/world.log" && break; sleep 0.1; done
  [ -x "$out/copy/run.sh" ] || { echo "$name: the world made no test copy"; exit 2; }
}

# start_program <log> <command...>: the program in the background (app_pid), its window focused.
start_program() {
  local log=$1
  shift
  "$@" > "$log" 2>&1 &
  app_pid=$!
  local window=
  for _ in $(seq 120); do
    window=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | head -1) && [ -n "$window" ] && break
    sleep 1
  done
  [ -n "$window" ] || { echo "$name: $1 showed no window"; exit 2; }
  xdotool windowfocus --sync "$window" 2>/dev/null || true
}

# One key, then a pause long enough for a loaded machine to follow.
key() {
  local key_name=$1 times=${2:-1}
  for _ in $(seq "$times"); do xdotool key "$key_name"; sleep 0.4; done
}

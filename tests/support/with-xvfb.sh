#!/bin/bash
# with-xvfb.sh <command...>: runs the command on an X server of its own (Xvfb, screen
# 1280x720x24 or $XVFB_SCREEN) and exits with the command's status.
#
# The server picks a free display itself (-displayfd) by binding its socket, so launches that
# start at the same moment each get their own. xvfb-run -a only looks for a free lock file
# first, and two runs starting together took the same number and one could not connect.
# -noreset: Xvfb resets when its last client leaves and refuses connections meanwhile, and a
# test may start a client right after the previous one has quit.
set -u

if [ $# -eq 0 ]; then
  echo "usage: with-xvfb.sh <command...>" >&2
  exit 2
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/zelvik-xvfb-XXXXXX") || exit 1
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# The server loads every entry of its file, whatever the display; the client's names the one
# the server chose.
cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
touch "$dir/server-auth" "$dir/client-auth" || exit 1
xauth -q -f "$dir/server-auth" add :0 . "$cookie" || exit 1
mkfifo "$dir/display" || exit 1

# The server dies with this script, even when a test runner kills the script outright.
setpriv --pdeathsig KILL \
  Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x720x24}" -noreset -nolisten tcp \
       -auth "$dir/server-auth" 3>"$dir/display" >"$dir/server.log" 2>&1 &
server=$!
# The number arrives once the server accepts connections; the end of the pipe without one
# means it failed to start.
display=
read -r display <"$dir/display"
if [ -z "$display" ]; then
  echo "with-xvfb.sh: Xvfb did not start:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi

xauth -q -f "$dir/client-auth" add ":$display" . "$cookie" || exit 1
DISPLAY=":$display" XAUTHORITY="$dir/client-auth" "$@"

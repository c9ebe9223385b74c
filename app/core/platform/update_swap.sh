#!/bin/bash
# Replaces the installed bundle with the new one once the running program has quit, then starts
# the new program. The text is fixed; every path arrives as an argument:
#   update_swap.sh <pid> <installed bundle> <new bundle> <work folder> <program inside the bundle>
# The work folder is the updater's private folder (package, extraction, this script): removed
# at the end.
set -eu
pid=$1
target=$2
new_bundle=$3
work=$4
program=$5
backup="$target.bak"

# The quitting program may take a while to store its state, and a program started before it has
# gone would hand its activation to it and quit.
waited=0
while kill -0 "$pid" 2>/dev/null; do
  if [ "$waited" -ge 300 ]; then
    echo "update: the running program has not quit after 30 s; nothing was changed" >&2
    exit 1
  fi
  sleep 0.1
  waited=$((waited + 1))
done

restore() {
  rm -rf -- "$target"
  mv -- "$backup" "$target"
}

# A backup left by an earlier run would receive the copy inside it, and a restore would then
# bring back that old bundle.
rm -rf -- "$backup"
cp -R -- "$target" "$backup"
if ! { rm -rf -- "$target" && cp -R -- "$new_bundle" "$target"; }; then
  restore
  echo "update: copying the new bundle failed; the previous one was restored" >&2
  exit 1
fi
rm -rf -- "$backup"
setsid -f -- "$target/$program" </dev/null >/dev/null 2>&1
rm -rf -- "$work"
exit 0

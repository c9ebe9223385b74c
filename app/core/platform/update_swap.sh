#!/bin/bash
# Replaces the installed bundle with the new one once the running program has quit, then starts
# the new program. The text is fixed; every path arrives as an argument:
#   update_swap.sh <pid> <installed bundle> <new bundle> <work folder> <program inside the bundle>
#   update_swap.sh --recover <installed bundle>
# The work folder is the updater's private folder (package, extraction, this script): removed
# at the end.
#
# The installed bundle is never changed in place. The new one is copied beside it (".partial",
# renamed ".new" once whole), then the two change places in one step, by the exchange tool beside
# the program, so that a whole bundle stands at the installed name at every instant. Where the
# file system cannot exchange (or the tool is missing), two renames do: installed -> ".bak",
# ".new" -> installed. Wherever the script is stopped, a whole bundle, old or new, stands at one
# of these names, and the recovery (the first step of every swap, and run by the program at its
# start) finishes or undoes the interrupted swap.
set -eu

recover() {
  local target=$1
  rm -rf -- "$target.partial"
  if [ ! -e "$target" ]; then
    # Stopped between the two renames: ".new" is whole; else the old bundle goes back.
    if [ -d "$target.new" ]; then
      mv -- "$target.new" "$target"
    elif [ -d "$target.bak" ]; then
      mv -- "$target.bak" "$target"
    fi
  fi
  # With a bundle in place the others are leftovers: a new one never swapped in, or the old one.
  if [ -e "$target" ]; then
    rm -rf -- "$target.new" "$target.bak"
  fi
}

if [ "${1-}" = --recover ]; then
  recover "$2"
  exit 0
fi

pid=$1
target=$2
new_bundle=$3
work=$4
program=$5
staging="$target.partial"
fresh="$target.new"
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

# A logout's hang-up or termination must not stop the swap half way.
trap '' HUP INT TERM

recover "$target"
if ! cp -R -- "$new_bundle" "$staging"; then
  rm -rf -- "$staging"
  echo "update: copying the new bundle failed; the previous one was kept" >&2
  exit 1
fi
mv -- "$staging" "$fresh"
exchange="$(dirname -- "$target/$program")/zelvik-exchange"
exchanged=3
if [ -x "$exchange" ]; then
  exchanged=0
  "$exchange" "$fresh" "$target" || exchanged=$?
fi
if [ "$exchanged" = 0 ]; then
  # ".new" now holds the old bundle.
  rm -rf -- "$fresh"
elif [ "$exchanged" = 3 ]; then
  if ! mv -- "$target" "$backup"; then
    rm -rf -- "$fresh"
    echo "update: the installed bundle cannot be moved; it was kept" >&2
    exit 1
  fi
  if ! mv -- "$fresh" "$target"; then
    mv -- "$backup" "$target"
    rm -rf -- "$fresh"
    echo "update: the new bundle cannot be moved in place; the previous one was restored" >&2
    exit 1
  fi
  rm -rf -- "$backup"
else
  rm -rf -- "$fresh"
  echo "update: the new bundle cannot be moved in place; the previous one was kept" >&2
  exit 1
fi
setsid -f -- "$target/$program" </dev/null >/dev/null 2>&1
rm -rf -- "$work"
exit 0

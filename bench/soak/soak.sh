#!/usr/bin/env bash
# soak.sh <world program> <loops> <output folder>, on an X display (bench/soak/run.sh).
set -euo pipefail
world_exe=$1 loops=$2 out=$3
here=$(dirname "$(realpath "$0")")
mkdir -p "$out"
source "$here/../common/world.sh"

start_world "$world_exe"
start_program "$out/app.log" "$out/copy/run.sh"

shot() { import -window root "$out/$1.png" 2>/dev/null || true; }

# The first start's theme picker, over the home.
sleep 15
key Escape
sleep 3
shot start

# Samples of the program: resident and anonymous memory, private dirty pages, descriptors, threads.
sample() {
  local loop=$1
  kill -0 "$app_pid" 2>/dev/null || { echo "soak: the program ended in loop $loop"; exit 1; }
  local rss anon dirty fds threads
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status")
  threads=$(awk '/^Threads:/ { print $2 }' "/proc/$app_pid/status")
  anon=$(awk '/^Anonymous:/ { print $2 }' "/proc/$app_pid/smaps_rollup")
  dirty=$(awk '/^Private_Dirty:/ { print $2 }' "/proc/$app_pid/smaps_rollup")
  fds=$(ls "/proc/$app_pid/fd" | wc -l)
  printf '%d\t%d\t%d\t%d\t%d\t%d\t%d\n' "$loop" "$(( $(date +%s) - started ))" "$rss" "$anon" "$dirty" "$fds" "$threads" >> "$out/samples.tsv"
  printf '%4d %6ds %9d %9d %9d %5d %5d\n' "$loop" "$(( $(date +%s) - started ))" "$rss" "$anon" "$dirty" "$fds" "$threads"
}

started=$(date +%s)
printf 'loop\tseconds\trss_kib\tanon_kib\tprivate_dirty_kib\tfds\tthreads\n' > "$out/samples.tsv"
echo "loop   time   RSS KiB  anon KiB dirty KiB   fds  thr"
sample 0
for loop in $(seq "$loops"); do
  # The hubs below the home in the navigation, then the home again (focus on the navigation).
  key Down; key Return; sleep 4; key Left
  key Down; key Return; sleep 4; key Left
  key Up 2; key Return; sleep 3
  # Into the home, the billboard's title page, Play, 20 s of the film, Back to the page, Back home.
  key Return; key Return; sleep 4
  [ "$loop" = 1 ] && shot title-page
  key Return; sleep 20
  [ "$loop" = 1 ] && shot playing
  key Escape; sleep 3
  key Escape; sleep 2
  key Escape; sleep 3
  [ "$loop" -le 2 ] && shot "home-$loop"
  sample "$loop"
done
python3 "$here/growth.py" "$out/samples.tsv"
gnuplot -e "samples='$out/samples.tsv'; png='$out/soak.png'" "$here/plot.gp"
echo "samples: $out/samples.tsv, plot: $out/soak.png"

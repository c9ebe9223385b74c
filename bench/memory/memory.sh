#!/usr/bin/env bash
# memory.sh <world program> <bare window> <QML modules> <rounds> <output folder>, on an X display
# (bench/memory/run.sh).
set -euo pipefail
world_exe=$1 bare_exe=$2 modules=$3 rounds=$4 out=$5
mkdir -p "$out"
source "$(dirname "$(realpath "$0")")/../common/world.sh"
start_world "$world_exe"

stop() {
  kill "$app_pid" 2>/dev/null || true
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}
# RSS, anonymous, private dirty (KiB) and threads of the program; it must still run.
sample() {
  kill -0 "$app_pid" 2>/dev/null || { echo "memory: $1 ended before its sample"; exit 1; }
  printf '%s\t%s\t%s\t%s\n' \
    "$(awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status")" \
    "$(awk '/^Anonymous:/ { print $2 }' "/proc/$app_pid/smaps_rollup")" \
    "$(awk '/^Private_Dirty:/ { print $2 }' "/proc/$app_pid/smaps_rollup")" \
    "$(awk '/^Threads:/ { print $2 }' "/proc/$app_pid/status")"
}

# The first start's theme picker, closed once; later starts go straight to the home.
start_program "$out/program.log" "$out/copy/run.sh"
sleep 15
key Escape
sleep 3
stop

printf 'round\twho\trss_kib\tanon_kib\tprivate_dirty_kib\tthreads\n' > "$out/samples.tsv"
for round in $(seq "$rounds"); do
  # Ours: the home, then the four hubs below it in the navigation, then the home again.
  start_program "$out/program.log" "$out/copy/run.sh"
  sleep 12
  for _ in 1 2 3 4; do key Down; key Return; sleep 4; key Left; done
  key Up 4; key Return; sleep 6
  [ "$round" = 1 ] && import -window root "$out/home.png" 2>/dev/null || true
  printf '%d\tours\t%s\n' "$round" "$(sample ours)" >> "$out/samples.tsv"
  cp "/proc/$app_pid/smaps" "$out/smaps-ours-$round"
  stop
  # The bare window, as long after its start.
  start_program "$out/program.log" "$bare_exe" "$modules"
  sleep 10
  printf '%d\tbare\t%s\n' "$round" "$(sample bare)" >> "$out/samples.tsv"
  cp "/proc/$app_pid/smaps" "$out/smaps-bare-$round"
  stop
  tail -2 "$out/samples.tsv"
done
python3 - "$out/samples.tsv" <<'PY'
import csv, statistics, sys
rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
fields = ["rss_kib", "anon_kib", "private_dirty_kib", "threads"]
med = {who: {f: statistics.median(int(r[f]) for r in rows if r["who"] == who) for f in fields} for who in ("ours", "bare")}
print(f"\nmedians of {len(rows) // 2} rounds     RSS MiB  anon MiB  dirty MiB  threads")
for who in ("ours", "bare"):
    m = med[who]
    print(f"  {who:24s} {m['rss_kib'] / 1024:8.0f} {m['anon_kib'] / 1024:9.0f} {m['private_dirty_kib'] / 1024:10.0f} {m['threads']:8.0f}")
ratio = med["ours"]["rss_kib"] / med["bare"]["rss_kib"]
print(f"  ours / bare RSS {ratio:.2f} (goal <= 1.5: {'ok' if ratio <= 1.5 else 'OVER'})")
PY
echo "samples: $out/samples.tsv, home: $out/home.png, each sample's mappings: $out/smaps-*"

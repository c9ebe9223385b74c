#!/usr/bin/env bash
# Media tools benchmark. Converts the same 10,000-cue SubRip and ASS files with our converter and
# with `ffmpeg -i in out.vtt`, whole process runs timed alike (CPU time, user + system), in rounds:
# each round runs ours and ffmpeg on the big file and on a one-cue file of the same kind, whose
# time is the program's start-up and little else. A conversion's time is its big run's net of its
# start-up run in the same round; the ratio compares the medians of those (and, for scale, the
# whole runs). Every ffmpeg run must exit 0 and write all the cues, else the bench says the peer
# failed and exits non-zero. Then the in-process figures, including the 50,000-channel M3U parse
# against a bare line scan of the same playlist.
#   bench/media-tools/run.sh <build dir>
set -euo pipefail
source "$(dirname "$(realpath "$0")")/../lib.sh"
cli="$build_dir/bench/media-tools/media_tools_cli"
bench="$build_dir/bench/media-tools/media_tools_bench"
runs=${RUNS:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for kind in srt ass; do
  "$cli" "gen-$kind" 10000 "$work/in.$kind"
  "$cli" "gen-$kind" 1 "$work/one.$kind"
done

# cpu_ms <var> <command...>: CPU milliseconds (user + system) of one run of the command into
# <var>, its exit code into `status`.
cpu_ms() {
  local var=$1 t
  shift
  status=0
  t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1 ) || status=$?
  printf -v "$var" %s "$(awk '{printf "%d", ($1 + $2) * 1000}' <<<"${t##*$'\n'}")"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

echo "media tools: $runs rounds per input, load average $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-6s %12s %12s %14s %14s %12s %12s\n' input ours_net_ms ffmpeg_net_ms ours_start_ms ffmpeg_start_ms \
  net_ratio whole_ratio
for kind in srt ass; do
  ours_net=() ffmpeg_net=() ours_start=() ffmpeg_start=() ours_whole=() ffmpeg_whole=()
  for _ in $(seq "$runs"); do
    cpu_ms whole "$cli" convert "$work/in.$kind" "$work/ours.vtt"
    [ "$status" = 0 ] || { echo "media tools: our converter failed on in.$kind"; exit 1; }
    cpu_ms start "$cli" convert "$work/one.$kind" "$work/ours-one.vtt"
    ours_whole+=("$whole") ours_start+=("$start") ours_net+=($((whole - start)))
    rm -f "$work/ffmpeg.vtt"
    cpu_ms whole ffmpeg -nostdin -loglevel error -y -i "$work/in.$kind" "$work/ffmpeg.vtt"
    [ "$status" = 0 ] || peer_failed "ffmpeg exited with code $status on in.$kind"
    cues=$(grep -c -- ' --> ' "$work/ffmpeg.vtt" || true)
    [ "$cues" = 10000 ] || peer_failed "ffmpeg wrote $cues cues of 10000 from in.$kind"
    cpu_ms start ffmpeg -nostdin -loglevel error -y -i "$work/one.$kind" "$work/ffmpeg-one.vtt"
    [ "$status" = 0 ] || peer_failed "ffmpeg exited with code $status on one.$kind"
    ffmpeg_whole+=("$whole") ffmpeg_start+=("$start") ffmpeg_net+=($((whole - start)))
  done
  m() { printf '%s\n' "$@" | median; }
  on=$(m "${ours_net[@]}") fn=$(m "${ffmpeg_net[@]}") ow=$(m "${ours_whole[@]}") fw=$(m "${ffmpeg_whole[@]}")
  printf '%-6s %12s %12s %14s %14s %12s %12s   (cues written: ours %s, ffmpeg %s)\n' "$kind" "$on" "$fn" \
    "$(m "${ours_start[@]}")" "$(m "${ffmpeg_start[@]}")" \
    "$(awk -v a="$fn" -v b="$on" 'BEGIN {printf "%.2fx", a / (b > 0 ? b : 1)}')" \
    "$(awk -v a="$fw" -v b="$ow" 'BEGIN {printf "%.2fx", a / (b > 0 ? b : 1)}')" \
    "$(grep -c -- ' --> ' "$work/ours.vtt")" "$cues"
done
echo "ratios: ffmpeg's CPU over ours (above 1: ours is faster); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
"$bench" --benchmark_min_time=0.5

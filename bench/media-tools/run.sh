#!/usr/bin/env bash
# Media tools benchmark. Converts the same 10,000-cue SubRip and ASS files with our converter and
# with `ffmpeg -i in out.vtt`, whole process runs timed alike (median CPU time of several), and
# prints the ratio; then the in-process figures, including the 50,000-channel M3U parse against
# a bare line scan of the same playlist.
#   bench/media-tools/run.sh <build dir>
set -euo pipefail
build_dir=$(realpath "${1:-build/default}")
cli="$build_dir/bench/media-tools/media_tools_cli"
bench="$build_dir/bench/media-tools/media_tools_bench"
runs=${RUNS:-9}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" gen-srt 10000 "$work/in.srt"
"$cli" gen-ass 10000 "$work/in.ass"

# Median CPU time (user + system) in milliseconds of `runs` runs of the given command: on a
# shared machine wall time mostly measures the other load.
median_cpu_ms() {
  local times=() t
  for _ in $(seq "$runs"); do
    t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1 )
    times+=("$(awk '{printf "%d", ($1 + $2) * 1000}' <<<"$t")")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'
}

printf '%-6s %16s %16s %12s\n' input ours_cpu_ms ffmpeg_cpu_ms ffmpeg/ours
for kind in srt ass; do
  ours=$(median_cpu_ms "$cli" convert "$work/in.$kind" "$work/ours.vtt")
  theirs=$(median_cpu_ms ffmpeg -nostdin -loglevel error -y -i "$work/in.$kind" "$work/ffmpeg.vtt")
  cues_ours=$(grep -c -- ' --> ' "$work/ours.vtt")
  cues_ffmpeg=$(grep -c -- ' --> ' "$work/ffmpeg.vtt")
  ratio=$(awk -v a="$theirs" -v b="$ours" 'BEGIN {printf "%.1fx", a / (b > 0 ? b : 1)}')
  printf '%-6s %16s %16s %12s   (cues written: ours %s, ffmpeg %s)\n' \
    "$kind" "$ours" "$theirs" "$ratio" "$cues_ours" "$cues_ffmpeg"
done
echo
"$bench" --benchmark_min_time=0.5

#!/usr/bin/env bash
# Media tools benchmark. Converts the same 10,000-cue SubRip and ASS files with our converter and
# with `ffmpeg -i in out.vtt`, whole process runs timed alike (median of several), and prints the
# ratio; then the in-process figures, including the 50,000-channel M3U parse against a bare line
# scan of the same playlist.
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

# Median wall time in milliseconds of `runs` runs of the given command.
median_ms() {
  local times=()
  for _ in $(seq "$runs"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)]/1000}'
}

printf '%-10s %12s %12s %10s\n' input ours_ms ffmpeg_ms ffmpeg/ours
for kind in srt ass; do
  ours=$(median_ms "$cli" convert "$work/in.$kind" "$work/ours.vtt")
  theirs=$(median_ms ffmpeg -nostdin -loglevel error -y -i "$work/in.$kind" "$work/ffmpeg.vtt")
  cues_ours=$(grep -c -- ' --> ' "$work/ours.vtt")
  cues_ffmpeg=$(grep -c -- ' --> ' "$work/ffmpeg.vtt")
  ratio=$(awk -v a="$theirs" -v b="$ours" 'BEGIN {printf "%.1fx", a / b}')
  printf '%-10s %12s %12s %10s   (cues written: ours %s, ffmpeg %s)\n' \
    "$kind" "$ours" "$theirs" "$ratio" "$cues_ours" "$cues_ffmpeg"
done
echo
"$bench" --benchmark_min_time=0.5

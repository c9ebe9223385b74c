#!/usr/bin/env bash
# Builds the app's text-function libFuzzer targets with clang-14 (ASan + UBSan) in their own build
# directory, apart from the default build, and runs each for the given number of seconds, in
# parallel. Findings land in <build>/artifacts.
#   app/fuzz/run.sh [seconds per target, default 300] [build dir]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
root=$(realpath "$here/../..")
seconds=${1:-300}
build=$(realpath -m "${2:-$root/build/fuzz-app-text}")
targets=(captions master_split audio_rewrite)
flags="-O1 -g -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DZELVIK_BUILD_APP=OFF -DZELVIK_BUILD_BENCH=OFF -DZELVIK_BUILD_TESTS=OFF -DZELVIK_APP_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j4 --target "${targets[@]/#/app_fuzz_}"

seeds="$build/seeds"
mkdir -p "$seeds/captions" "$seeds/master_split" "$seeds/audio_rewrite"
printf '%s' $'\xEF\xBB\xBFWEBVTT\n\nNOTE x\n\nid\n00:01.500 --> 00:03.000 align:start\n<v A>Hi</v> &amp; <i>x</i>\n\n' \
  > "$seeds/captions/vtt"
printf '%s' $'1\r\n00:00:01,000 --> 00:00:02,5\r\n{\\an8}Top\r\n\r\nad-2\r\n00:00:03,000 --> 00:00:04,000\r\nwatch free movies\r\n' \
  > "$seeds/captions/srt"
master=$'#EXTM3U\r\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",LANGUAGE="eng",NAME="English",DEFAULT=YES,URI="eng/i.m3u8"\r\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID="a",LANGUAGE="jpn",NAME="Japanese",DEFAULT=NO,URI="../jpn.m3u8"\r\n#EXT-X-KEY:METHOD=AES-128,URI="k.bin"\r\n#EXT-X-STREAM-INF:AVERAGE-BANDWIDTH=1,BANDWIDTH=200,RESOLUTION=640x360,AUDIO="a"\r\n\r\nv/360.m3u8?x=1\r\n#EXT-X-STREAM-INF:BANDWIDTH=9\r\n#EXT-X-STREAM-INF:BANDWIDTH=10\r\nhttps://cdn.example/b.m3u8\r\n'
printf 'seg_1.ts\n%s' "$master" > "$seeds/master_split/master"
printf '\x01%s' "$master" > "$seeds/audio_rewrite/master"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  "$build/app/fuzz/app_fuzz_$t" "$build/corpus/$t" "$seeds/$t" \
    -max_total_time="$seconds" -max_len=8192 -timeout=10 -rss_limit_mb=2560 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" > "$build/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in "${targets[@]}"; do
  echo "== $t: $(grep -E '^stat::number_of_executed_units' "$build/fuzz_$t.log" | awk '{print $2}') runs," \
    "$(grep -cE 'ERROR|SUMMARY|runtime error' "$build/fuzz_$t.log" || true) error lines (log: $build/fuzz_$t.log)"
done
exit $status

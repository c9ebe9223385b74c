#!/usr/bin/env bash
# Builds the media tools' libFuzzer targets with clang-14 (ASan + UBSan) in build/fuzz, apart
# from the default gcc build, and runs each for the given number of seconds (default 600), both
# at once. Seeds are made here, xz ones with the xz command. Findings land in build/fuzz/findings.
#   engine/zelvik-media-tools/fuzz/run.sh [seconds]
set -euo pipefail
seconds=${1:-600}
root=$(realpath "$(dirname "$0")/../../..")
build="$root/build/fuzz"
flags="-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DZELVIK_BUILD_APP=OFF -DZELVIK_BUILD_BENCH=OFF -DZELVIK_BUILD_TESTS=OFF \
  -DZELVIK_MEDIA_TOOLS_FUZZ=ON >/dev/null
cmake --build "$build" -j4 --target media_tools_fuzz_subtitles media_tools_fuzz_iptv

seeds="$build/seeds"
rm -rf "$seeds"
mkdir -p "$seeds/subtitles" "$seeds/iptv" "$build/corpus/subtitles" "$build/corpus/iptv" \
  "$build/findings"
srt=$'1\n00:00:01,000 --> 00:00:02,500 X1:1\n<i>Hello</i> & <b>bye</b>\n\n2\n00:00:00,5 --> 00:00:01,25\nA --> B\n'
ass=$'[Script Info]\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}Hi\\N\\Nthere, you{\\p1}\nComment: 0,0:00:01.00,0:00:02.00,,,,,,,x\n'
vtt=$'\xEF\xBB\xBFWEBVTT\n\n00:01.000 --> 00:02.000\nx\n'
i=0
for text in "$srt" "$ass" "$vtt"; do
  for hint in '\x00' '\x01' '\x02' '\x84'; do
    { printf "$hint"; printf '%s' "$text"; } > "$seeds/subtitles/plain_$i"
    i=$((i + 1))
  done
  for check in none crc32 crc64 sha256; do
    { printf '\x04'; printf '%s' "$text" | xz -c --check=$check; } > "$seeds/subtitles/xz_$i"
    { printf '\x80'; printf '%s' "$text" | xz -c --check=$check --block-size=16; } > "$seeds/subtitles/xzb_$i"
    i=$((i + 1))
  done
done
printf '%s' $'#EXTM3U\n#EXTINF:-1 tvg-id="a" tvg-name="A" tvg-logo="http://l" tvg-chno="3" group-title="G",Name, x\n#EXTVLCOPT:http-referrer=http://r\n#EXTVLCOPT:HTTP-USER-AGENT=ua\nhttp://s/a\n#EXTINF:-1 channel-id="c",\r\n# c\r\nrtmp://x\r\nhttps://s/b\r\n' \
  > "$seeds/iptv/basic"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run() {
  local name=$1
  "$build/engine/zelvik-media-tools/media_tools_fuzz_$name" "$build/corpus/$name" "$seeds/$name" \
    -max_total_time="$seconds" -max_len=16384 -rss_limit_mb=2560 -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$name-" > "$build/fuzz_$name.log" 2>&1
}
status=0
run subtitles & a=$!
run iptv & b=$!
wait $a || status=1
wait $b || status=1
for name in subtitles iptv; do
  echo "== $name: $(grep -E '^stat::number_of_executed_units' "$build/fuzz_$name.log" | awk '{print $2}') runs," \
    "$(grep -cE 'ERROR|SUMMARY' "$build/fuzz_$name.log" || true) error lines (log: $build/fuzz_$name.log)"
done
exit $status

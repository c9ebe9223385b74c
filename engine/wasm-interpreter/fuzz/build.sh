#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 under ASan + UBSan into <out dir> (default
# build/fuzz). Run one with: build/fuzz/fuzz_run -max_total_time=600 <corpus copy> corpus/
set -euo pipefail
here=$(dirname "$(realpath "$0")")
out=$(realpath -m "${1:-$here/../../../build/fuzz}")
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -fno-omit-frame-pointer -I"$here/../include" -I"$here/../src")
srcs=("$here"/../src/*.cpp)
for t in fuzz_decode fuzz_run; do
  clang++-14 "${flags[@]}" "${srcs[@]}" "$here/$t.cpp" -o "$out/$t"
done
echo "built $out/fuzz_decode $out/fuzz_run"

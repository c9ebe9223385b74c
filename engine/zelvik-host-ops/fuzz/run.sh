#!/usr/bin/env bash
# Builds the host-ops fuzz targets with clang-14 (libFuzzer + ASan + UBSan) in their own build
# directory and runs each for the given number of seconds, in parallel.
#   engine/zelvik-host-ops/fuzz/run.sh [seconds per target, default 600] [build dir]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
root=$(realpath "$here/../../..")
seconds=${1:-600}
build=$(realpath -m "${2:-$root/build/fuzz-host-ops}")
targets=(html_select regex_capture png_decode zlib_inflate xz_decompress)
flags="-O1 -g -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DZELVIK_BUILD_APP=OFF -DZELVIK_BUILD_BENCH=OFF -DZELVIK_BUILD_TESTS=OFF -DZELVIK_HOST_OPS_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j4 --target "${targets[@]/#/fuzz_}"

python3 "$here/seeds.py" "$build/seeds"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t"
  max_len=4096
  [ "$t" = html_select ] && max_len=65536
  "$build/engine/zelvik-host-ops/fuzz/fuzz_$t" "$build/corpus/$t" "$build/seeds/$t" \
    -max_total_time="$seconds" -max_len="$max_len" -timeout=10 -rss_limit_mb=2560 \
    -artifact_prefix="$build/artifacts/$t/" -print_final_stats=1 >"$build/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz_${targets[$i]}: clean, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz_${targets[$i]}.log" | grep -o '[0-9]*$') runs in ${seconds}s"
  else
    echo "fuzz_${targets[$i]}: FAILED, see $build/fuzz_${targets[$i]}.log"
    status=1
  fi
done
exit $status

#!/usr/bin/env bash
# Builds the recipe fuzz target with clang-14 (libFuzzer + ASan + UBSan) in its own build
# directory and runs it, in 4 parallel jobs, for the given number of seconds.
#   engine/zelvik-recipe/fuzz/run.sh [seconds, default 600] [build dir]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
root=$(realpath "$here/../../..")
seconds=${1:-600}
build=$(realpath -m "${2:-$root/build/fuzz-recipe}")
flags="-O1 -g -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DZELVIK_BUILD_APP=OFF -DZELVIK_BUILD_BENCH=OFF -DZELVIK_BUILD_TESTS=OFF -DZELVIK_RECIPE_FUZZ=ON >/dev/null
fi
cmake --build "$build" -j4 --target fuzz_recipe

mkdir -p "$build/corpus" "$build/artifacts"
rm -f "$build"/fuzz-*.log
cd "$build"  # the jobs write their logs (fuzz-N.log) here
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
"$build/engine/zelvik-recipe/fuzz/fuzz_recipe" "$build/corpus" "$here/seeds" \
  -dict="$here/recipe.dict" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
  -rss_limit_mb=2560 -jobs=4 -workers=4 -artifact_prefix="$build/artifacts/" \
  -print_final_stats=1 >"$build/fuzz_recipe.log" 2>&1 || status=$?
if [ $status -eq 0 ] && ! ls "$build"/artifacts/crash-* "$build"/artifacts/leak-* "$build"/artifacts/timeout-* >/dev/null 2>&1; then
  echo "fuzz_recipe: clean for ${seconds}s ($(cat "$build"/fuzz-*.log 2>/dev/null | grep -o 'stat::number_of_executed_units: *[0-9]*' | awk '{s+=$2} END {print s}') runs over 4 jobs)"
else
  echo "fuzz_recipe: FAILED, see $build/fuzz_recipe.log, $build/fuzz-*.log and $build/artifacts"
  exit 1
fi

#!/bin/sh
# Builds every kernel in src/ into OUT (first argument, default: this folder) as
#   OUT/wasm/<k>.wasm        REPS=N (from kernels.txt)   OUT/wasm/<k>.setup.wasm  REPS=0
#   OUT/native/<k>           REPS=N                       OUT/native/<k>.setup     REPS=0
# Needs Debian's clang-14 + lld-14.  No libc in the wasm build.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$here"
CC="${CC:-clang-14}"
# Feature set of current clang's default 'generic' CPU (LLVM 20+): Debian's
# clang 14 'generic' is plain MVP, so the features are spelled out here.
WASM_FEATURES="${WASM_FEATURES:--mbulk-memory -mnontrapping-fptoint -msign-ext -mmutable-globals -mmultivalue -mreference-types}"
WASM_FLAGS="--target=wasm32-unknown-unknown -O2 $WASM_FEATURES -nostdlib"
WASM_LDFLAGS="-Wl,--no-entry -Wl,-z,stack-size=262144 -Wl,--strip-all"
NATIVE_FLAGS="${NATIVE_FLAGS:--O2}"
mkdir -p "$out/wasm" "$out/native" "$out/obj"
$CC $WASM_FLAGS -fno-builtin -c src/rt.c -o "$out/obj/rt.wasm.o"
grep -v '^#' kernels.txt | while read -r k reps _; do
  [ -n "$k" ] || continue
  for v in full setup; do
    r=$reps; sfx=""
    if [ $v = setup ]; then r=0; sfx=".setup"; fi
    $CC $WASM_FLAGS -DREPS=$r src/$k.c "$out/obj/rt.wasm.o" $WASM_LDFLAGS -o "$out/wasm/$k$sfx.wasm"
    $CC $NATIVE_FLAGS -DREPS=$r src/$k.c src/harness_native.c -o "$out/native/$k$sfx"
  done
done

// libFuzzer target: decoding, validation and translation of arbitrary bytes.
#include <cstddef>
#include <cstdint>

#include "zelvik/wasm-interpreter/wasm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = zelvik::wasm_interp::Module::compile({data, size});
  (void)m;
  return 0;
}

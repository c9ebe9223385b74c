#include <fuzzer/FuzzedDataProvider.h>

#include "zelvik/host_ops/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte is the mode (0, 1, or an invalid 2); the rest the PNG, so that seeds stay PNGs.
  const std::uint8_t mode = data[0] % 3;
  auto result = zelvik::host_ops::png_decode({data + 1, size - 1}, mode);
  if (result.ok() && result->size() > zelvik::host_ops::kPngMaxOutputBytes) __builtin_trap();
  return 0;
}

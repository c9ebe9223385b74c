#include "zelvik/host_ops/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // Bytes 0-1: the cap in steps of 64 bytes, 0xFFFF for none. Then the stream.
  const unsigned cap_code = data[0] | (data[1] << 8);
  const std::uint64_t cap = cap_code == 0xFFFF ? zelvik::host_ops::kNoOutputLimit : cap_code * 64u;
  auto result = zelvik::host_ops::xz_decompress({data + 2, size - 2}, cap);
  if (result.ok() && result->size() > cap) __builtin_trap();
  return 0;
}

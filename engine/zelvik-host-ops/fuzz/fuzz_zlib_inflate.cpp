#include "zelvik/host_ops/decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Byte 0: raw flag; bytes 1-2: the cap in KiB-ish steps, 0xFFFF for none. Then the stream.
  const bool raw = data[0] & 1;
  const unsigned cap_code = data[1] | (data[2] << 8);
  const std::uint64_t cap = cap_code == 0xFFFF ? zelvik::host_ops::kNoOutputLimit : cap_code * 64u;
  auto result = zelvik::host_ops::zlib_inflate({data + 3, size - 3}, raw, cap);
  if (result.ok() && result->size() > cap) __builtin_trap();
  return 0;
}

/*
 * XORs a buffer in place with a repeating key, so a second call with the same key restores it.
 */
#include "zelvik/host_ops/extraction.hpp"

namespace zelvik::host_ops {

Result<void> xor_repeating(std::span<std::uint8_t> data, ByteView key) {
  if (key.empty()) return HostOpError::empty_key();
  const std::size_t n = key.size();
  for (std::size_t i = 0, k = 0; i < data.size(); ++i) {
    data[i] ^= key[k];
    if (++k == n) k = 0;
  }
  return {};
}

}  // namespace zelvik::host_ops

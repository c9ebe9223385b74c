// Decompression and PNG decoding, each bounded before it produces its output.
#pragma once

#include <cstdint>

#include "zelvik/host_ops/error.hpp"

namespace zelvik::host_ops {

// No limit on the decompressors' output.
inline constexpr std::uint64_t kNoOutputLimit = UINT64_MAX;

// Raw DEFLATE (raw = true) or a zlib stream. Never produces more than max_output + 1 bytes;
// more than max_output is OutputTooLarge, a decoder failure before that CorruptInput.
Result<Bytes> zlib_inflate(ByteView data, bool raw, std::uint64_t max_output);

// The first xz stream of `data`, bounded like zlib_inflate.
Result<Bytes> xz_decompress(ByteView data, std::uint64_t max_output);

inline constexpr std::uint64_t kPngMaxPixels = 16777216;      // 4096 x 4096
inline constexpr std::uint64_t kPngMaxOutputBytes = 67108864;  // 64 MiB

// PNG to 8-bit pixels without header or row padding: mode 0 RGB, mode 1 RGBA.
Result<Bytes> png_decode(ByteView data, std::uint8_t mode);

}  // namespace zelvik::host_ops

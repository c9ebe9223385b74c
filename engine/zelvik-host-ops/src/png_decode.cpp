/*
 * Decodes a PNG into packed pixels, three bytes each in mode 0 and four in mode 1. The signature
 * and header size are checked first, then zelvik_png_read calls back into check_size and allocate,
 * which share one Decode as their context. The frame it fills names the decoded layout, which is
 * converted unless it already matches the mode.
 */
#include <cstring>
#include <string>

#include "png_reader.h"
#include "zelvik/host_ops/decode.hpp"

namespace zelvik::host_ops {
namespace {

constexpr std::uint8_t kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

std::uint32_t read_be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

HostOpError pixel_count_error(std::uint64_t pixels) {
  return HostOpError::png_error("PNG pixel count " + std::to_string(pixels) + " exceeds cap " +
                                std::to_string(kPngMaxPixels));
}

// Owning the buffer out here lets it outlive a longjmp inside the reader; stop carries the reason
// for a refusal past the C interface.
struct Decode {
  Bytes pixels;
  std::optional<HostOpError> stop;
};

int check_size(void* ctx, std::uint32_t width, std::uint32_t height, std::uint64_t size) {
  auto* d = static_cast<Decode*>(ctx);
  // Widened first: 65536 x 65536 would wrap to 0 in 32 bits.
  const std::uint64_t count = std::uint64_t{width} * height;
  if (count > kPngMaxPixels) {
    d->stop = pixel_count_error(count);
    return 1;
  }
  if (size > kPngMaxOutputBytes) {
    d->stop = HostOpError::png_error("PNG output size " + std::to_string(size) +
                                     " bytes exceeds cap " + std::to_string(kPngMaxOutputBytes));
    return 1;
  }
  return 0;
}

std::uint8_t* allocate(void* ctx, std::uint64_t size) {
  auto* d = static_cast<Decode*>(ctx);
  d->pixels.assign(static_cast<std::size_t>(size), 0);
  return d->pixels.data();
}

}  // namespace

Result<Bytes> png_decode(ByteView data, std::uint8_t mode) {
  if (mode > 1) return HostOpError::invalid_mode(mode);
  // 24 bytes cover the signature (8), chunk length (4), "IHDR" (4), width (4) and height (4), so
  // the reads at 16 and 20 stay inside the data.
  if (data.size() < 24 || std::memcmp(data.data(), kSignature, 8) != 0 ||
      std::memcmp(data.data() + 12, "IHDR", 4) != 0) {
    return HostOpError::png_error("missing PNG signature or IHDR chunk");
  }
  const std::uint64_t header_pixels = std::uint64_t{read_be32(data.data() + 16)} * read_be32(data.data() + 20);
  if (header_pixels > kPngMaxPixels) return pixel_count_error(header_pixels);

  Decode d;
  zelvik_png_frame frame{};
  const int rc = zelvik_png_read(data.data(), data.size(), &frame, check_size, allocate, &d);
  // Without a stop reason, a 2 means allocate returned null; the next line reports that.
  if (rc == 2 && d.stop) return *d.stop;
  if (rc != 0) return HostOpError::png_error(frame.error[0] ? frame.error : "decoder error");

  const std::size_t count = static_cast<std::size_t>(std::uint64_t{frame.width} * frame.height);
  // Rows are packed already: 8-bit samples and no padding after png_read_update_info.
  d.pixels.resize(static_cast<std::size_t>(frame.row_bytes * frame.height));
  const std::uint8_t* in = d.pixels.data();
  const std::size_t out_bpp = mode == 0 ? 3 : 4;
  if ((frame.color == ZELVIK_PNG_RGB && mode == 0) || (frame.color == ZELVIK_PNG_RGBA && mode == 1)) {
    return std::move(d.pixels);
  }
  Bytes out(count * out_bpp);
  std::uint8_t* o = out.data();
  for (std::size_t i = 0; i < count; ++i, o += out_bpp) {
    switch (frame.color) {
      case ZELVIK_PNG_GREY:
        o[0] = o[1] = o[2] = in[i];
        if (mode == 1) o[3] = 255;
        break;
      case ZELVIK_PNG_GREY_ALPHA:
        o[0] = o[1] = o[2] = in[2 * i];
        if (mode == 1) o[3] = in[2 * i + 1];
        break;
      case ZELVIK_PNG_RGB:
        std::memcpy(o, in + 3 * i, 3);
        // RGB gets here only in mode 1, since mode 0 returned above, so the fourth byte exists.
        o[3] = 255;
        break;
      case ZELVIK_PNG_RGBA:
        // Only mode 0 gets here: alpha is dropped, not blended.
        std::memcpy(o, in + 4 * i, 3);
        break;
    }
  }
  return out;
}

}  // namespace zelvik::host_ops

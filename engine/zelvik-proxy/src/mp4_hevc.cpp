#include "zelvik/proxy/mp4_hevc.hpp"

#include <cstring>
#include <utility>

namespace zelvik::proxy {
namespace {

// The 32-byte window of an HEVC visual sample entry: 32-bit size from 86 to 65535, type 'hev1',
// six reserved zero bytes, data reference index 1 to 16, then sixteen zero bytes.
bool window_matches(const unsigned char* w) {
  if (w[0] != 0 || w[1] != 0) return false;
  if (((unsigned{w[2]} << 8) | w[3]) < 86) return false;
  if (std::memcmp(w + 4, "hev1", 4) != 0) return false;
  for (int i = 8; i < 15; ++i) {
    if (w[i] != 0) return false;
  }
  if (w[15] < 1 || w[15] > 16) return false;
  for (int i = 16; i < 32; ++i) {
    if (w[i] != 0) return false;
  }
  return true;
}

}  // namespace

std::size_t HevcSampleEntryPatcher::patch_in_place(std::string& bytes, std::size_t from) {
  const std::size_t n = bytes.size();
  if (n < kWindow) return from;
  const std::size_t end = n - (kWindow - 1);  // window starts lie below this
  auto* data = reinterpret_cast<unsigned char*>(bytes.data());
  std::size_t p = from;
  // The type letters are rare in media data, so look for them first and check the window
  // around each hit.
  while (p < end) {
    const void* hit = ::memmem(data + p + 4, n - (p + 4), "hev1", 4);
    if (hit == nullptr) return end;
    const std::size_t start = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - data) - 4;
    if (start >= end) return end;
    if (window_matches(data + start)) {
      std::memcpy(data + start + 4, "hvc1", 4);
      p = start + kWindow;
    } else {
      p = start + 1;
    }
  }
  return p;
}

std::string HevcSampleEntryPatcher::process_chunk(std::string_view chunk) {
  if (chunk.empty()) return {};
  carry_.append(chunk);
  const std::size_t n = carry_.size();
  if (n < kWindow) return {};
  const std::size_t next = patch_in_place(carry_, skip_);
  const std::size_t ready = n - (kWindow - 1);
  skip_ = next > ready ? next - ready : 0;
  std::string out = std::move(carry_);
  carry_.assign(out, ready, std::string::npos);
  out.resize(ready);
  return out;
}

std::string HevcSampleEntryPatcher::take_carry() {
  skip_ = 0;
  return std::exchange(carry_, {});
}

}  // namespace zelvik::proxy

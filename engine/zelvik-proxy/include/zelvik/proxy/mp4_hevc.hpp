// Rewrites HEVC sample entries of type 'hev1' to 'hvc1' in an MP4 byte stream as it passes, so
// that players which accept only 'hvc1' play the file. Works across chunk boundaries by keeping
// the last 31 bytes of each chunk until the next one arrives.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelvik::proxy {

class HevcSampleEntryPatcher {
 public:
  static constexpr std::size_t kWindow = 32;

  // The bytes that can be sent now (possibly none); the rest stays in the carry.
  std::string process_chunk(std::string_view chunk);
  // The carry, to be sent when the stream ends; leaves the patcher empty.
  std::string take_carry();

  // Patches every matching window of `bytes` whose start lies in [from, bytes.size() - 31) in
  // place and returns the position after which scanning would resume (past the last match).
  static std::size_t patch_in_place(std::string& bytes, std::size_t from);

 private:
  std::string carry_;
  // Positions of the carry that a match already covered and that are not scanned again.
  std::size_t skip_ = 0;
};

}  // namespace zelvik::proxy

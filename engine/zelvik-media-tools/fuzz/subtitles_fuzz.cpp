// libFuzzer target: subtitle conversion must never crash, and what the SubRip and ASS converters
// write must stay a well-formed WebVTT file whatever the cue text holds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "zelvik/media_tools/subtitles.hpp"

namespace {

using namespace zelvik_media_tools::subtitles;

// Prints the whole output before aborting; the abort is what makes libFuzzer keep the input.
[[noreturn]] void fail(const char* what, const std::string& vtt) {
  std::fprintf(stderr, "%s\n---\n%s\n---\n", what, vtt.c_str());
  std::abort();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "hh:mm:ss.mmm", two or more hour digits.
bool is_timestamp(std::string_view t) {
  if (t.size() < 12) return false;
  // The last ten characters are ":mm:ss.mmm" and the rest are hours: "100:00:00.000" has 13
  // characters, so three hour digits.
  const std::size_t h = t.size() - 10;
  for (std::size_t i = 0; i < h; ++i) {
    if (!is_digit(t[i])) return false;
  }
  const std::string_view rest = t.substr(h);
  return rest[0] == ':' && is_digit(rest[1]) && is_digit(rest[2]) && rest[3] == ':' &&
         is_digit(rest[4]) && is_digit(rest[5]) && rest[6] == '.' && is_digit(rest[7]) &&
         is_digit(rest[8]) && is_digit(rest[9]) && rest[1] <= '5' && rest[4] <= '5';
}

void check_converted(const std::string& vtt) {
  // The header line alone is the valid result for input without usable cues.
  if (vtt == "WEBVTT\n") return;
  if (vtt.rfind("WEBVTT\n\n", 0) != 0) fail("bad header", vtt);
  // Skips the eight characters of "WEBVTT\n\n".
  std::size_t start = 8;
  while (start < vtt.size()) {
    // A blank line ends a cue, so one inside the text would make the remainder a block of its own,
    // which then fails the timing checks.
    std::size_t end = vtt.find("\n\n", start);
    if (end == std::string::npos) end = vtt.size();
    const std::string_view block = std::string_view(vtt).substr(start, end - start);
    const std::size_t lf = block.find('\n');
    if (lf == std::string_view::npos) fail("cue without text", vtt);
    const std::string_view timing = block.substr(0, lf);
    const std::size_t arrow = timing.find(" --> ");
    if (arrow == std::string_view::npos || !is_timestamp(timing.substr(0, arrow)) ||
        !is_timestamp(timing.substr(arrow + 5))) {
      fail("bad timing line", vtt);
    }
    const std::string_view text = block.substr(lf + 1);
    if (text.find("-->") != std::string_view::npos) fail("arrow in cue text", vtt);
    if (text.find('\r') != std::string_view::npos) fail("CR in cue text", vtt);
    if (text.empty() || text.front() == '\n' || text.back() == '\n') fail("empty line in cue", vtt);
    start = end + 2;
  }
  // The loop never looks at a final blank line, because `start` then equals the size; this catches
  // it.
  if (vtt.back() == '\n') fail("trailing line break", vtt);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks both hint and cap, and the rest is the subtitle. With the top bit set the
  // cap is 1 MiB, otherwise 64 to 1984 bytes: 0x0A gives "vtt" and 64 + 8 * 16 = 192.
  static constexpr const char* kHints[] = {"", "srt", "ass", "vtt", "xz", " .SSA", "SRT"};
  const std::string_view hint = kHints[data[0] % 7];
  // Small caps as well, so that the cap paths are reached with small inputs.
  const std::uint64_t cap = (data[0] & 0x80) ? 1u << 20 : 64u + (data[0] & 0x78) * 16u;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  // An error is an accepted outcome here; only returned text is checked.
  auto result = convert_subtitle_bytes(bytes, hint, cap);
  if (const auto* text = std::get_if<std::string>(&result)) {
    if (text->rfind("WEBVTT", 0) != 0 && hint != "vtt") fail("no header", *text);
  }
  // Both converters also get the raw bytes directly, whatever the hint or cap, so every input
  // tests their output.
  check_converted(convert_srt_to_webvtt(bytes));
  check_converted(convert_ass_to_webvtt(bytes));
  return 0;
}

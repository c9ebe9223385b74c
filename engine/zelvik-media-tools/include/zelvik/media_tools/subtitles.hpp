// Subtitle conversion to WebVTT: SubRip, ASS/SSA and WebVTT text, also inside an xz container.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zelvik/media_tools/error.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik_media_tools::subtitles {

// Hard ceiling on the bytes a conversion accepts or unpacks, whatever the caller asks.
inline constexpr std::uint64_t kMaxSubtitleBytes = 16777216;

// One converted cue; `end_ms` is always greater than `start_ms`.
struct AssCue {
  std::string text;  // lines separated by LF, trimmed
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
};

// Converts subtitle bytes to WebVTT text. `hint` names the format ("srt", "ass", "ssa", "vtt";
// surrounding white space, leading dots and capitals are ignored); any other hint leaves the
// choice to the content. xz containers are recognised by the hint "xz" or by their magic.
// The cap is the smaller of `max_output_bytes` and kMaxSubtitleBytes; it bounds the plain input
// and the unpacked size of an xz container.
std::variant<std::string, MediaToolError> convert_subtitle_bytes(std::string_view bytes,
                                                                 std::string_view hint,
                                                                 std::uint64_t max_output_bytes);

// Never fail: unusable input gives the header line alone.
std::string convert_srt_to_webvtt(std::string_view text);
std::string convert_ass_to_webvtt(std::string_view text);

// "hh:mm:ss,mmm" (also "." before the fraction, 1 to 3 fraction digits) in milliseconds.
std::optional<std::int64_t> parse_srt_timestamp(std::string_view text);
// The first "h:mm:ss.cc" found in the text, in milliseconds.
std::optional<std::int64_t> parse_ass_timestamp_millis(std::string_view text);

// CR LF and lone CR both become LF.
using zelvik::support::normalize_newlines;

}  // namespace zelvik_media_tools::subtitles

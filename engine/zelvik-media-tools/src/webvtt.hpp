// Writing converted cues as a WebVTT file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zelvik/media_tools/subtitles.hpp"

namespace zelvik_media_tools::subtitles {

// "hh:mm:ss.mmm", hours widening past two digits when needed. `ms` is never negative.
void append_webvtt_timestamp(std::string& out, std::int64_t ms);

// Appends cue text so that it cannot end its cue or break the file: "&" and "<" that do not
// begin a character reference or a tag are escaped, "-->" becomes "--&gt;", and empty or blank
// lines are left out.
void append_cue_text(std::string& out, std::string_view text);

// Sorts the cues (stable, by start then end) and writes the whole file.
std::string write_webvtt(std::vector<AssCue>& cues);

}  // namespace zelvik_media_tools::subtitles

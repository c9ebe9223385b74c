// Helpers the health library's modules share.
#pragma once

#include <string>
#include <string_view>

namespace zelvik::health::detail {

// Upper-cases a-z only; every other byte stays.
inline std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// ASCII-only case-insensitive equality against an upper-case literal.
inline bool iequals_upper(std::string_view text, std::string_view upper) noexcept {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// True for "FAIL", "FAIL_RESOLVE" and "FAIL_PLAYBACK" in any ASCII letter case.
inline bool is_failed_status(std::string_view status) noexcept {
  return iequals_upper(status, "FAIL") || iequals_upper(status, "FAIL_RESOLVE") ||
         iequals_upper(status, "FAIL_PLAYBACK");
}

// The state a stored state text stands for: the upper-cased known state, else "ACTIVE".
std::string_view normal_state(std::string_view state) noexcept;

}  // namespace zelvik::health::detail

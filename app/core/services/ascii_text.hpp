// ASCII text helpers of the playlist and subtitle text functions: white space, letter case and
// case-insensitive search as the formats define them (ASCII only).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace zelvik::app::ascii {

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

inline std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char c) { return lower(c); });
    return text;
}

inline std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

inline bool startsWithFolded(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i])) return false;
    return true;
}

// Position of `needle` (lower case) in `text` ignoring letter case, from `from`; npos when absent.
inline std::size_t findFolded(std::string_view text, std::string_view needle, std::size_t from = 0) {
    if (needle.empty()) return from <= text.size() ? from : std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i)
        if (lower(text[i]) == needle[0] && startsWithFolded(text.substr(i), needle)) return i;
    return std::string_view::npos;
}

}  // namespace zelvik::app::ascii

// Text helpers shared by the engine: UTF-8 checks, lossy decoding, Unicode White_Space
// trimming, full case mapping and the quoted form used inside error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelvik::support {

// True when the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// Decodes UTF-8, replacing every maximal ill-formed subsequence with one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// Removes White_Space characters at both ends (valid UTF-8 expected; stray bytes are kept).
std::string_view trim(std::string_view text) noexcept;
std::string_view trim_start(std::string_view text) noexcept;
std::string_view trim_end(std::string_view text) noexcept;

// Empty after trimming. Never changes the text.
bool is_blank(std::string_view text) noexcept;

// Drops every White_Space character, wherever it stands.
std::string remove_white_space(std::string_view text);

// Full (context-sensitive, length-changing) case mapping in the root locale.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// Lower-cases A-Z only.
std::string ascii_lower(std::string_view text);

// CR LF and lone CR both become LF.
std::string normalize_newlines(std::string_view text);

// The quoted form of a value inside an error text: between double quotes, with \" \\ \t \r \n \0
// escaped and any other control, non-printing or combining character written as \u{hex}.
std::string quoted(std::string_view text);

// Appends the UTF-8 encoding of a code point.
void append_utf8(std::string& out, char32_t c);

// Decodes one UTF-8 character at `pos` of well-formed text and advances `pos`.
// Ill-formed bytes decode as U+FFFD and advance by one.
char32_t next_utf8(std::string_view text, std::size_t& pos) noexcept;

}  // namespace zelvik::support

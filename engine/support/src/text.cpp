/*
 * Checks, decodes, trims, escapes and case-maps UTF-8 text. One length function decides what is
 * well formed; next_utf8 builds on it, and trimming, white-space removal, quoting and the UTF-16
 * conversion step through text with next_utf8. Case mapping converts to UTF-16, calls ICU and
 * converts back, while character properties are asked of ICU one code point at a time. Ill-formed
 * bytes do not stop the decoding functions: they read as U+FFFD.
 */
#include "zelvik/support/text.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <stdexcept>
#include <vector>

namespace zelvik::support {
namespace {

// Length of the well-formed UTF-8 character starting at text[pos], or 0 when the bytes there
// are ill-formed. `maximal` receives the length of the maximal subpart to replace in that case.
std::size_t utf8_char_len(std::string_view text, std::size_t pos, std::size_t& maximal) noexcept {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const std::size_t left = text.size() - pos;
  const unsigned char c0 = b(pos);
  maximal = 1;
  if (c0 < 0x80) return 1;
  std::size_t need;
  // lo and hi bound the second byte only. After E0 or F0 the raised lower bound excludes overlong
  // forms, after ED the lowered upper bound excludes surrogates, and after F4 it keeps the value
  // at or below U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 4;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    // Bytes 80 to C1 and F5 to FF cannot start a character; maximal is still 1 here, so just this
    // byte gets replaced.
    return 0;
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= left) return 0;
    const unsigned char c = b(pos + i);
    if (i == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF)) return 0;
    // Grows with each accepted byte. For E2 82 41 the third byte fails with maximal at 2, so
    // utf8_lossy writes one U+FFFD for E2 82 and resumes at the 41.
    maximal = i + 1;
  }
  return need;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_utf8(text, pos);
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction; its upper bits 0x3D give D83D and its lower
      // ten bits 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

std::string from_utf16(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

using CaseFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

std::string map_case(std::string_view text, CaseFn fn) {
  const std::u16string src = to_utf16(text);
  std::u16string dst(src.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                           reinterpret_cast<const UChar*>(src.data()),
                           static_cast<int32_t>(src.size()), "", &status);
    // Mapping can lengthen the text beyond the 16 spare units. ICU then reports the length it
    // needs, so the second attempt runs with a buffer of that size.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      dst.assign(static_cast<std::size_t>(len), u'\0');
      continue;
    }
    if (U_FAILURE(status)) throw std::runtime_error("case mapping failed");
    dst.resize(static_cast<std::size_t>(len));
    return from_utf16(dst);
  }
  throw std::runtime_error("case mapping failed");
}

bool needs_unicode_escape(char32_t c) noexcept {
  // The plain space is itself a space separator, so it must be let through before the switch,
  // which escapes the other separators.
  if (c == 0x20) return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      // Combining marks and the like are escaped because, printed raw, they would attach to the
      // character before them.
      return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) != 0;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t pos = 0, maximal = 0;
  while (pos < bytes.size()) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t len = utf8_char_len(bytes, pos, maximal);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0, maximal = 0;
  while (pos < bytes.size()) {
    const std::size_t len = utf8_char_len(bytes, pos, maximal);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // maximal is at least 1, so the loop moves forward on each ill-formed byte.
      pos += maximal;
    } else {
      out.append(bytes.substr(pos, len));
      pos += len;
    }
  }
  return out;
}

// pos must be below text.size(). Ill-formed input yields U+FFFD and advances one byte, not the
// maximal subpart, so a truncated E2 82 gives two U+FFFD here but one from utf8_lossy.
char32_t next_utf8(std::string_view text, std::size_t& pos) noexcept {
  std::size_t maximal = 0;
  const std::size_t len = utf8_char_len(text, pos, maximal);
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i])); };
  char32_t c;
  switch (len) {
    case 1: c = b(0); break;
    case 2: c = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F); break;
    case 3: c = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F); break;
    case 4: c = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F); break;
    default: pos += 1; return 0xFFFD;
  }
  pos += len;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_white_space(char32_t c) noexcept {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0;
}

std::string_view trim_start(std::string_view text) noexcept {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // Decoding moves a copy of the position, so the first character that is not white space stays
    // in the result.
    if (!is_white_space(next_utf8(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) noexcept {
  std::size_t end = text.size();
  while (end > 0) {
    // Steps back over at most three continuation bytes to a possible lead byte, then decodes
    // forward. The decode must finish exactly at end; otherwise the tail is ill-formed and
    // trimming stops there. For "a" plus E3 80 80, start becomes 1, U+3000 is found and end drops
    // from 4 to 1.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
      --start;
    std::size_t probe = start;
    const char32_t c = next_utf8(text, probe);
    if (probe != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) noexcept { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) noexcept { return trim_start(text).empty(); }

std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // The source bytes are copied rather than the decoded value, so ill-formed bytes pass through
    // unchanged.
    if (!is_white_space(next_utf8(text, pos))) out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string to_lower(std::string_view text) { return map_case(text, u_strToLower); }
std::string to_upper(std::string_view text) { return map_case(text, u_strToUpper); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string normalize_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // A lone CR and a CR LF pair each become one LF; the pair's LF is skipped below so that it
      // is not written twice.
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = next_utf8(text, pos);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else if (needs_unicode_escape(c)) {
      std::string hex;
      for (char32_t v = c; v != 0; v >>= 4) hex.insert(hex.begin(), kHex[v & 0xF]);
      out += "\\u{" + (hex.empty() ? std::string("0") : hex) + "}";
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

}  // namespace zelvik::support

/*
 * Copies error text into a new string with URLs and authorization credentials replaced by fixed
 * placeholders. A single left-to-right scan tries the patterns at each position: a URL first, then
 * the Authorization header, then a bare bearer token. A match writes its placeholder and moves the
 * index past the matched text; otherwise one byte is copied. The finished string goes through
 * utf8_lossy, so the result is well-formed UTF-8 even when the input is not.
 */
#include "zelvik/support/redact.hpp"

#include "zelvik/support/text.hpp"

namespace zelvik::support {
namespace {

bool is_delimiter(char c) {
  switch (c) {
    case '\t': case '\n': case '\f': case '\r': case ' ':
    case '"': case '\'': case ',': case ']': case '}':
      return true;
    default:
      return false;
  }
}

bool is_blank_byte(char c) { return c == ' ' || c == '\t'; }

// The caller must keep pos at or below text.size(), since the subtraction is unsigned, and must
// pass the word in lower case, since only the text is folded.
bool iequals_at(std::string_view text, std::size_t pos, std::string_view lower_word) {
  if (text.size() - pos < lower_word.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    char c = text[pos + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_word[i]) return false;
  }
  return true;
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_blank_byte(text[pos])) ++pos;
  return pos;
}

std::size_t word_end(std::string_view text, std::size_t pos) {
  while (pos < text.size() && !is_delimiter(text[pos])) ++pos;
  return pos;
}

}  // namespace

std::string redact_error_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const std::size_t r = n - i;

    // A URL runs from its scheme to the next delimiter.
    if ((r >= 8 && iequals_at(text, i, "https://")) || (r >= 7 && iequals_at(text, i, "http://"))) {
      const std::size_t scheme = iequals_at(text, i, "https://") ? 8 : 7;
      out += "<url>";
      i = word_end(text, i + scheme);
      continue;
    }

    // "Authorization: [Bearer] value" or "Authorization: Scheme credential".
    if (r >= 14 && iequals_at(text, i, "authorization")) {
      std::size_t j = skip_blanks(text, i + 13);
      if (j < n && text[j] == ':') {
        j = skip_blanks(text, j + 1);
        bool bearer = false;
        if (n - j >= 6 && iequals_at(text, j, "bearer")) {
          j = skip_blanks(text, j + 6);
          bearer = true;
        }
        if (j < n && !is_delimiter(text[j])) {
          std::size_t end = word_end(text, j);
          // Without Bearer the first word may be a scheme name, so a second word after blanks is
          // dropped too: "Basic abc" goes whole, while "abc, next" stops at the comma.
          if (!bearer) {
            const std::size_t next = skip_blanks(text, end);
            if (next > end && next < n && !is_delimiter(text[next])) end = word_end(text, next);
          }
          out += "Authorization: <redacted>";
          i = end;
          continue;
        }
      }
    }

    // "Bearer token" anywhere.
    if (r >= 7 && iequals_at(text, i, "bearer") && is_blank_byte(text[i + 6])) {
      const std::size_t j = skip_blanks(text, i + 6);
      if (j < n && !is_delimiter(text[j])) {
        out += "Bearer <redacted>";
        i = word_end(text, j);
        continue;
      }
    }

    out.push_back(text[i]);
    ++i;
  }
  return support::utf8_lossy(out);
}

}  // namespace zelvik::support

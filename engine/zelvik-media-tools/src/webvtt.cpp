/*
 * Writes subtitle cues as WebVTT text. write_webvtt sorts the cues, then adds a timing line and
 * the cue text for each; append_cue_text splits that text into lines, and append_line copies each
 * one while escaping what a WebVTT parser could misread. Character references and tags are
 * recognised by shape alone, so their names are not checked.
 */
#include "webvtt.hpp"

#include <algorithm>

#include "zelvik/support/text.hpp"

namespace zelvik_media_tools::subtitles {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Pads but never cuts: with width 2, 7 gives "07" and 123 stays "123".
void append_padded(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// Length of the character reference ("&amp;", "&#38;", "&#x26;") starting at line[i], or 0.
std::size_t reference_length(std::string_view line, std::size_t i) {
  std::size_t j = i + 1;
  if (j < line.size() && line[j] == '#') {
    ++j;
    bool hex = false;
    if (j < line.size() && (line[j] == 'x' || line[j] == 'X')) {
      hex = true;
      ++j;
    }
    const std::size_t digits_start = j;
    while (j < line.size() && (hex ? is_ascii_hex(line[j]) : is_ascii_digit(line[j]))) ++j;
    // "&#;" and "&#x;" have no digits, so their "&" must be escaped.
    if (j == digits_start) return 0;
  } else {
    if (j >= line.size() || !is_ascii_alpha(line[j])) return 0;
    while (j < line.size() && (is_ascii_alpha(line[j]) || is_ascii_digit(line[j]))) ++j;
  }
  // The closing semicolon is required: "&amp;" gives 5, while the "&" in "AT&T" gives 0.
  return j < line.size() && line[j] == ';' ? j + 1 - i : 0;
}

// Length of the tag ("<i>", "</font>", "<c.yellow>") starting at line[i], or 0. A tag ending in
// "-->" is not taken as one, so that the arrow gets neutralised like any other.
std::size_t tag_length(std::string_view line, std::size_t i) {
  std::size_t j = i + 1;
  if (j < line.size() && line[j] == '/') ++j;
  // A letter must follow, so the "<" in "a < b" is plain text.
  if (j >= line.size() || !is_ascii_alpha(line[j])) return 0;
  while (j < line.size() && line[j] != '>' && line[j] != '<') ++j;
  // A second "<" before the ">" means the first one was not a tag: in "<b<i>" only "<i>" is kept.
  if (j >= line.size() || line[j] != '>') return 0;
  if (j - i >= 3 && line[j - 1] == '-' && line[j - 2] == '-') return 0;
  return j + 1 - i;
}

void append_line(std::string& out, std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '&') {
      if (const std::size_t n = reference_length(line, i)) {
        out.append(line.substr(i, n));
        i += n;
      } else {
        out += "&amp;";
        ++i;
      }
    } else if (c == '<') {
      if (const std::size_t n = tag_length(line, i)) {
        out.append(line.substr(i, n));
        i += n;
      } else {
        out += "&lt;";
        ++i;
      }
    } else if (c == '-' && line.substr(i, 3) == "-->") {
      out += "--&gt;";
      i += 3;
    } else {
      // Searching from i + 1 guarantees progress when the character is a "-" that starts no arrow.
      // It also lets "--->" come out as "---&gt;", since the arrow is found one step later.
      const std::size_t next = line.find_first_of("&<-", i + 1);
      const std::size_t end = next == std::string_view::npos ? line.size() : next;
      out.append(line.substr(i, end - i));
      i = end;
    }
  }
}

}  // namespace

void append_webvtt_timestamp(std::string& out, std::int64_t ms) {
  // Each unit is the total in that unit less what the larger unit covers: 3723045 ms is 1 hour, 62
  // - 60 = 2 minutes and 3723 - 3720 = 3 seconds, written "01:02:03.045".
  const std::int64_t hours = ms / 3600000;
  const std::int64_t minutes = ms / 60000 - hours * 60;
  const std::int64_t seconds = ms / 1000 - (ms / 60000) * 60;
  append_padded(out, hours, 2);
  out += ':';
  append_padded(out, minutes, 2);
  out += ':';
  append_padded(out, seconds, 2);
  out += '.';
  append_padded(out, ms % 1000, 3);
}

void append_cue_text(std::string& out, std::string_view text) {
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    // An empty line would end the cue early and turn the rest into a broken block.
    if (!zelvik::support::is_blank(line)) {
      // The break goes in front of each kept line but the first, so skipped lines leave no gap and
      // no break trails.
      if (!first) out += '\n';
      append_line(out, line);
      first = false;
    }
    start = end + 1;
  }
}

std::string write_webvtt(std::vector<AssCue>& cues) {
  if (cues.empty()) return "WEBVTT\n";
  // Sorts the caller's vector in place; cues with equal start and end keep their input order.
  std::stable_sort(cues.begin(), cues.end(), [](const AssCue& a, const AssCue& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
  });
  // The header "WEBVTT\n\n" takes 8 characters. The total is only a reservation, and the string
  // still grows if escaping needs more.
  std::size_t size = 8;
  // Timing line and separators, plus room for a few escapes, so that the text is copied once.
  for (const AssCue& cue : cues) size += cue.text.size() + cue.text.size() / 8 + 40;
  std::string out;
  out.reserve(size);
  out += "WEBVTT\n\n";
  for (const AssCue& cue : cues) {
    append_webvtt_timestamp(out, cue.start_ms);
    out += " --> ";
    append_webvtt_timestamp(out, cue.end_ms);
    out += '\n';
    append_cue_text(out, cue.text);
    out += "\n\n";
  }
  // Removes the separator after the last cue, so a file with cues ends without a line break.
  out.resize(zelvik::support::trim_end(out).size());
  return out;
}

}  // namespace zelvik_media_tools::subtitles

/*
 * Converts subtitle bytes, plain or xz-packed, to WebVTT text. convert_subtitle_bytes applies the
 * size cap, unpacks if needed, repairs invalid UTF-8 and drops a byte order mark; convert_text
 * then picks a converter from the hint or, failing that, from the content. The SRT and ASS
 * converters split the text into lines as views, collect cues with millisecond times and hand them
 * to write_webvtt, which sorts and escapes them. Malformed cues are skipped silently, so errors
 * come only from the size cap and from unpacking.
 */
#include "zelvik/media_tools/subtitles.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "webvtt.hpp"
#include "xz.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik_media_tools::subtitles {
namespace {

using zelvik::support::trim;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// The explicit length keeps the final zero byte, at which a plain C string would end.
constexpr std::string_view kXzMagic{"\xFD\x37\x7A\x58\x5A\x00", 6};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view drop_bom(std::string_view text) {
  if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
  return text;
}

// lower_prefix must already be lower case, since only the text is folded.
bool starts_with_ascii_ci(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

bool equals_ascii_ci(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() && starts_with_ascii_ci(text, lower);
}

// Calls `fn` with every line, as if CR LF and lone CR had been turned into LF first (the last
// line may be empty). Splitting in place spares a copy of the whole file.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      fn(text.substr(start));
      return;
    }
    fn(text.substr(start, end - start));
    start = end + 1;
    // CR LF counts as one break. Without this step "a\r\nb" would yield an empty line between "a"
    // and "b", and the SRT converter would close its block there.
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
}

// A signed 64-bit decimal: optional sign, then ASCII digits only.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate negatively so that the minimum value reads too.
  std::int64_t value = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    const int d = c - '0';
    // Tests value * 10 - d against the minimum before computing it, because signed overflow is
    // undefined. Division rounds toward zero, which for these negative numbers gives exactly the
    // smallest value that still fits. "42" goes through -4 and -42 before the sign is turned.
    if (value < (std::numeric_limits<std::int64_t>::min() + d) / 10) return std::nullopt;
    value = value * 10 - d;
  }
  if (!negative) {
    // The minimum has no positive counterpart, so negating it would overflow.
    if (value == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    value = -value;
  }
  return value;
}

// ((h * 60 + m) * 60 + s) * 1000 + frac_ms, or nullopt on overflow.
std::optional<std::int64_t> combine_ms(std::int64_t h, std::int64_t m, std::int64_t s,
                                       std::int64_t frac_ms) {
  std::int64_t v;
  // Each step is checked, as hours may be as large as 64 bits allow. For 1:02:03 and 500 ms the
  // value goes 62, 3723, 3723000, 3723500.
  if (__builtin_mul_overflow(h, 60, &v) || __builtin_add_overflow(v, m, &v) ||
      __builtin_mul_overflow(v, 60, &v) || __builtin_add_overflow(v, s, &v) ||
      __builtin_mul_overflow(v, 1000, &v) || __builtin_add_overflow(v, frac_ms, &v)) {
    return std::nullopt;
  }
  return v;
}

// "dd:dd:dd,ddd" then spaces or tabs, then "-->", anywhere in the text.
bool contains_srt_timing(std::string_view text) {
  static constexpr std::string_view kShape = "00:00:00,000";
  // The extra 3 leaves room for the arrow, so text[i + k] stays inside the text.
  for (std::size_t i = 0; i + kShape.size() + 3 <= text.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < kShape.size() && match; ++k) {
      const char c = text[i + k];
      match = kShape[k] == '0' ? is_digit(c) : c == kShape[k];
    }
    if (!match) continue;
    std::size_t j = i + kShape.size();
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (text.substr(j, 3) == "-->") return true;
  }
  return false;
}

// Hint with white space, leading dots and capitals taken away.
std::string normalize_hint(std::string_view hint) {
  // Trimming comes first so that a dot behind white space is found too: " .SRT" becomes "srt".
  hint = trim(hint);
  while (!hint.empty() && hint.front() == '.') hint.remove_prefix(1);
  return zelvik::support::ascii_lower(hint);
}

// A known hint wins over the content. Any other hint, "xz" and the empty one included, leads to
// sniffing: a WEBVTT header first, then an SRT timing line, and ASS as the last resort. WebVTT is
// returned as it came, without rewriting its cues.
std::string convert_text(std::string_view text, const std::string& hint) {
  if (hint == "ass" || hint == "ssa") return convert_ass_to_webvtt(text);
  if (hint == "srt") return convert_srt_to_webvtt(text);
  if (hint == "vtt") return std::string(text);
  if (zelvik::support::trim_start(text).substr(0, 6) == "WEBVTT") return std::string(text);
  if (contains_srt_timing(text)) return convert_srt_to_webvtt(text);
  return convert_ass_to_webvtt(text);
}

// `from` must not be empty, or the scan would never advance. Inserted text is not searched again,
// as the search runs over the input.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Looks for a \p tag with a level from 1 to 9 right after a brace: {\p1} counts, while {\p0} and
// {\pos(10,20)} do not.
bool has_drawing(std::string_view text) {
  for (std::size_t at = text.find("{\\p"); at != std::string_view::npos;
       at = text.find("{\\p", at + 1)) {
    if (at + 3 < text.size() && text[at + 3] >= '1' && text[at + 3] <= '9') return true;
  }
  return false;
}

// Each block runs from "{" to the next "}", so "{\i1}Hi{\i0}" leaves "Hi".
std::string remove_override_blocks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (;;) {
    const std::size_t open = text.find('{', start);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;  // an unclosed "{" stays with the rest
    out.append(text.substr(start, open - start));
    start = close + 1;
  }
  out.append(text.substr(start));
  return out;
}

// The cue of one Dialogue line, or nullopt when the line gives none.
std::optional<AssCue> ass_dialogue_cue(std::string_view line, std::size_t start_index,
                                       std::size_t end_index, std::size_t text_index,
                                       std::vector<std::string_view>& fields) {
  // The caller passes the same vector for every line, which lets its storage be reused; the views
  // in it refer to `line`.
  fields.clear();
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(line.substr(start));
      break;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  // The highest of the three positions must exist before the fields are indexed; shorter lines
  // give no cue.
  if (fields.size() <= std::max({start_index, end_index, text_index})) return std::nullopt;
  const auto start_ms = parse_ass_timestamp_millis(fields[start_index]);
  const auto end_ms = parse_ass_timestamp_millis(fields[end_index]);
  if (!start_ms || !end_ms || *end_ms <= *start_ms) return std::nullopt;

  // The text field runs to the end of the line: its commas belong to it.
  const std::size_t text_offset = static_cast<std::size_t>(fields[text_index].data() - line.data());
  // In "Dialogue: 0,0:00:01.00,0:00:02.50,Default,,0,0,0,,Hello, world" field 9 holds just
  // "Hello", but the view from its start to the line's end holds "Hello, world".
  const std::string_view raw = line.substr(text_offset);
  // The drawing test needs the raw text: once the override blocks are removed, its shape commands
  // would look like ordinary words.
  if (zelvik::support::is_blank(raw) || has_drawing(raw)) return std::nullopt;

  std::string text = replace_all(raw, "\\N", "\n");
  text = replace_all(text, "\\n", "\n");
  text = replace_all(text, "\\h", " ");
  text = remove_override_blocks(text);
  // Trimming again catches text that became blank through removed blocks or converted line breaks.
  const std::string_view trimmed = trim(text);
  if (trimmed.empty() || trimmed.front() == ';') return std::nullopt;
  return AssCue{std::string(trimmed), *start_ms, *end_ms};
}

}  // namespace

// Splits at the first two colons, then at a comma or, if there is none, a dot. Nothing is trimmed
// here, so white space around a number makes the parse fail; callers trim the whole timestamp
// first. Minutes and seconds must be below 60, while hours are limited only by overflow.
std::optional<std::int64_t> parse_srt_timestamp(std::string_view s) {
  const std::size_t c1 = s.find(':');
  if (c1 == std::string_view::npos) return std::nullopt;
  const std::string_view hours = s.substr(0, c1);
  const std::string_view rest = s.substr(c1 + 1);
  const std::size_t c2 = rest.find(':');
  if (c2 == std::string_view::npos) return std::nullopt;
  const std::string_view minutes = rest.substr(0, c2);
  const std::string_view seconds_part = rest.substr(c2 + 1);
  std::size_t sep = seconds_part.find(',');
  if (sep == std::string_view::npos) sep = seconds_part.find('.');
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view seconds = seconds_part.substr(0, sep);
  const std::string_view fraction = seconds_part.substr(sep + 1);
  if (fraction.empty() || fraction.size() > 3 || !std::all_of(fraction.begin(), fraction.end(), is_digit)) {
    return std::nullopt;
  }
  std::int64_t frac = 0;
  // Missing digits count as zeros on the right, so ",5" means 500 ms and ",05" means 50 ms.
  for (std::size_t i = 0; i < 3; ++i) frac = frac * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  const auto h = parse_i64(hours);
  const auto m = parse_i64(minutes);
  const auto sec = parse_i64(seconds);
  if (!h || !m || !sec || *m >= 60 || *sec >= 60) return std::nullopt;
  const auto total = combine_ms(*h, *m, *sec, frac);
  // Signs are accepted per field, but a time before zero has no WebVTT form.
  if (!total || *total < 0) return std::nullopt;
  return total;
}

// Searches for the first h:mm:ss.cc shape anywhere in the text, so a field such as "Dialogue:
// 0:00:01.50" still reads as 1500 ms. Minutes, seconds and fraction take at most two digits each,
// and the fraction may follow a dot or a colon. Further digits after the fraction are ignored.
std::optional<std::int64_t> parse_ass_timestamp_millis(std::string_view text) {
  const std::string_view s = trim(text);
  const auto digits_at = [&](std::size_t pos, std::size_t max) {
    std::size_t n = 0;
    while (pos + n < s.size() && n < max && is_digit(s[pos + n])) ++n;
    return n;
  };
  const auto number = [&](std::size_t pos, std::size_t n) -> std::optional<std::int64_t> {
    return parse_i64(s.substr(pos, n));
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (!is_digit(s[i])) {
      ++i;
      continue;
    }
    // A match can only start where a run of digits starts: the hours take the whole run.
    const std::size_t h_len = digits_at(i, std::string_view::npos);
    std::size_t p = i + h_len;
    std::size_t m_len = 0, s_len = 0, f_len = 0;
    bool shape = p < s.size() && s[p] == ':';
    if (shape) {
      m_len = digits_at(p + 1, 2);
      shape = m_len > 0 && p + 1 + m_len < s.size() && s[p + 1 + m_len] == ':';
    }
    // These positions mean something only while `shape` holds; each later read is guarded by it.
    const std::size_t s_pos = p + 1 + m_len + 1;
    if (shape) {
      s_len = digits_at(s_pos, 2);
      shape = s_len > 0 && s_pos + s_len < s.size() &&
              (s[s_pos + s_len] == '.' || s[s_pos + s_len] == ':');
    }
    const std::size_t f_pos = s_pos + s_len + 1;
    if (shape) {
      f_len = digits_at(f_pos, 2);
      shape = f_len > 0;
    }
    if (!shape) {
      // Skips the whole digit run, so in "12 0:00:01.00" the search moves past 12 and finds the
      // time behind it.
      i += h_len;
      continue;
    }
    const auto h = number(i, h_len);
    const auto m = number(p + 1, m_len);
    const auto sec = number(s_pos, s_len);
    const auto cs = number(f_pos, f_len);
    // Only the hours can fail to parse, since their run has no length limit; the others are one or
    // two digits, so they are dereferenced unchecked. The fraction is in hundredths, hence the
    // factor 10.
    if (h && *m <= 59 && *sec <= 59) {
      if (const auto total = combine_ms(*h, *m, *sec, *cs * 10)) return total;
    }
    i = f_pos + f_len;  // the search goes on after the rejected match
  }
  return std::nullopt;
}

// Gathers non-blank lines into a block and turns it into a cue at the next blank line. The first
// line with an arrow is taken as the timing line, so a counter above it is optional and is
// ignored. Views in `block` refer to the input, while cues get their own copy of the text.
std::string convert_srt_to_webvtt(std::string_view input) {
  const std::string_view text = drop_bom(input);
  std::vector<AssCue> cues;
  std::vector<std::string_view> block;
  std::string joined;

  const auto close_block = [&] {
    if (block.empty()) return;
    std::size_t timing = 0;
    while (timing < block.size() && block[timing].find("-->") == std::string_view::npos) ++timing;
    if (timing < block.size()) {
      const std::string_view line = block[timing];
      const std::size_t arrow = line.find("-->");
      const std::string_view start_text = trim(line.substr(0, arrow));
      std::string_view end_text = trim(line.substr(arrow + 3));
      // The end time stops at the first white space: position settings are dropped.
      for (std::size_t pos = 0; pos < end_text.size();) {
        // next_utf8 moves `pos` past the character, so its start is saved first; the cut then
        // leaves the white space out.
        const std::size_t at = pos;
        if (zelvik::support::is_white_space(zelvik::support::next_utf8(end_text, pos))) {
          end_text = end_text.substr(0, at);
          break;
        }
      }
      const auto start_ms = parse_srt_timestamp(start_text);
      const auto end_ms = parse_srt_timestamp(end_text);
      // Requires both times, an end after the start and at least one text line; otherwise the
      // block is dropped and conversion goes on.
      if (start_ms && end_ms && *start_ms < *end_ms && timing + 1 < block.size()) {
        joined.clear();
        for (std::size_t i = timing + 1; i < block.size(); ++i) {
          if (i > timing + 1) joined += '\n';
          joined += block[i];
        }
        const std::string_view cue_text = trim(joined);
        if (!cue_text.empty()) cues.push_back(AssCue{std::string(cue_text), *start_ms, *end_ms});
      }
    }
    block.clear();
  };

  for_each_line(text, [&](std::string_view line) {
    if (zelvik::support::is_blank(line)) {
      close_block();
    } else {
      block.push_back(line);
    }
  });
  // The last block may end with the file instead of a blank line.
  close_block();
  return write_webvtt(cues);
}

// Reads cues only inside an [Events] section, which ends at the next line starting with "[". The
// Format line must come before the Dialogue lines it describes, since each line is decoded at once
// with the positions known so far. Entering an [Events] section again returns to the standard
// positions.
std::string convert_ass_to_webvtt(std::string_view input) {
  const std::string_view text = drop_bom(input);
  std::vector<AssCue> cues;
  std::vector<std::string_view> fields;
  bool in_events = false;
  bool format_seen = false;
  std::vector<std::string> names;
  // Positions in the standard ten fields (Layer, Start, End, Style, Name, MarginL, MarginR,
  // MarginV, Effect, Text) until a Format line names them.
  std::size_t start_index = 1, end_index = 2, text_index = 9;

  const auto reset_fields = [&] {
    format_seen = false;
    start_index = 1;
    end_index = 2;
    text_index = 9;
  };

  for_each_line(text, [&](std::string_view line) {
    const std::string_view trimmed = trim(line);
    if (equals_ascii_ci(trimmed, "[events]")) {
      in_events = true;
      reset_fields();
      return;
    }
    if (!in_events) return;
    if (!trimmed.empty() && trimmed.front() == '[') {
      in_events = false;
      return;
    }
    if (trimmed.empty() || trimmed.front() == ';') return;
    // Only the first Format line of a section is used; later ones fall through and are ignored, as
    // they are not Dialogue lines.
    if (!format_seen && starts_with_ascii_ci(trimmed, "format:")) {
      format_seen = true;
      names.clear();
      const std::string_view list = trimmed.substr(trimmed.find(':') + 1);
      std::size_t start = 0;
      for (;;) {
        const std::size_t comma = list.find(',', start);
        const std::string_view name =
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        names.push_back(zelvik::support::to_lower(trim(name)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
      // Names were lowered and trimmed above, so the lookup is an exact match. "Format: Layer,
      // Start, End, Text" gives 1, 2 and 3; a name that is absent keeps its standard position.
      const auto index_of = [&](std::string_view name, std::size_t fallback) {
        const auto it = std::find(names.begin(), names.end(), name);
        return it == names.end() ? fallback : static_cast<std::size_t>(it - names.begin());
      };
      start_index = index_of("start", 1);
      end_index = index_of("end", 2);
      text_index = index_of("text", 9);
      return;
    }
    // Other event kinds, such as Comment lines, give no cue.
    if (!starts_with_ascii_ci(zelvik::support::trim_start(line), "dialogue:")) return;
    if (auto cue = ass_dialogue_cue(line, start_index, end_index, text_index, fields)) {
      cues.push_back(std::move(*cue));
    }
  });
  return write_webvtt(cues);
}

// The steps depend on their order: unpacking comes before the UTF-8 check because packed bytes are
// not text, and the byte order mark is dropped last because it may come out of the archive.
std::variant<std::string, MediaToolError> convert_subtitle_bytes(std::string_view bytes,
                                                                 std::string_view hint,
                                                                 std::uint64_t max_output_bytes) {
  const std::string format = normalize_hint(hint);
  // A caller can lower the built-in limit but not raise it.
  const std::uint64_t cap = std::min(max_output_bytes, kMaxSubtitleBytes);

  // `bytes` may be redirected to view this string or `decoded` below, so both live until the
  // function returns.
  std::string unpacked;
  // The content is tested besides the hint, so an archive labelled "srt" is unpacked and then
  // still converted as SRT.
  const bool is_xz = format == "xz" || (bytes.size() >= 6 && bytes.substr(0, 6) == kXzMagic);
  if (is_xz) {
    auto result = unpack_xz(bytes, cap);
    if (auto* error = std::get_if<MediaToolError>(&result)) return std::move(*error);
    unpacked = std::move(std::get<std::string>(result));
    bytes = unpacked;
  } else if (bytes.size() > cap) {
    return MediaToolError::output_too_large(cap);
  }

  std::string decoded;
  if (!zelvik::support::is_valid_utf8(bytes)) {
    decoded = zelvik::support::utf8_lossy(bytes);
    bytes = decoded;
  }
  return convert_text(drop_bom(bytes), format);
}

}  // namespace zelvik_media_tools::subtitles

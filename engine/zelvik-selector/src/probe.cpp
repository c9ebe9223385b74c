/*
 * Extracts what a probe needs from URLs and from HLS and DASH manifest text: a rendition, a first
 * media address, a height or a total duration. The parsing is a light text scan, not a full
 * manifest parser, and input that does not match yields an empty optional instead of an error.
 * Addresses come back as written in the manifest, so a relative one still has to go through
 * resolve_against with the manifest's own URL.
 */
#include "zelvik/selector/probe.hpp"

#include <charconv>
#include <cstdlib>
#include <limits>
#include <variant>

#include "zelvik/support/text.hpp"
#include "zelvik/support/url.hpp"

namespace zelvik_selector {

namespace {

using zelvik::support::Url;

// Calls `fn` with each line: split at "\n", one trailing "\r" removed, then trimmed.
template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
  std::size_t start = 0;
  // The comparison includes the end of the text, so an empty text gives one empty line and a final
  // newline gives a trailing empty one. Callbacks must accept empty lines, and they return false
  // to stop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!fn(zelvik::support::trim(line))) return;
    start = end + 1;
  }
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skipping past the inserted text keeps it from being matched again: "&amp;amp;" becomes
    // "&amp;", not "&". The search text must not be empty, or the loop would never end.
    pos += to.size();
  }
}

}  // namespace

std::string ProbeError::message() const {
  switch (kind_) {
    case Kind::Cancelled: return "probe cancelled";
    case Kind::Network: return "network error: " + detail_;
    case Kind::Blocked: return "blocked upstream URL: " + detail_;
    case Kind::TooLarge: return "response body exceeds max_response_bytes=" + std::to_string(limit_);
  }
  return {};
}

std::optional<std::string> canonical_url(std::string_view text) {
  auto parsed = Url::parse(text);
  if (const Url* url = std::get_if<Url>(&parsed)) return url->href();
  return std::nullopt;
}

// When the base does not parse or the join fails, the reference is returned unchanged, so the
// result can still be relative.
std::string resolve_against(std::string_view base, std::string_view reference) {
  auto parsed_base = Url::parse(base);
  const Url* b = std::get_if<Url>(&parsed_base);
  if (b == nullptr) return std::string(reference);
  auto joined = b->join(reference);
  if (const Url* url = std::get_if<Url>(&joined)) return url->href();
  return std::string(reference);
}

std::optional<std::uint32_t> parse_resolution_height(std::string_view tag_line) {
  const std::size_t at = tag_line.find("RESOLUTION=");
  if (at == std::string_view::npos) return std::nullopt;
  // 11 is the length of "RESOLUTION=". From "RESOLUTION=1920x1080,CODECS=..." the digits after the
  // x give 1080; a number too large for 32 bits gives no height.
  const std::string_view rest = tag_line.substr(at + 11);
  const std::size_t x = rest.find('x');
  if (x == std::string_view::npos) return std::nullopt;
  const std::string_view after = rest.substr(x + 1);
  std::size_t n = 0;
  while (n < after.size() && after[n] >= '0' && after[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  std::uint32_t value = 0;
  auto [ptr, ec] = std::from_chars(after.data(), after.data() + n, value);
  if (ec != std::errc{} || ptr != after.data() + n) return std::nullopt;
  return value;
}

// Picks the highest rendition not above the declared height, or the highest of all when none fits
// or no height is declared. Given 480, 720 and 1080, a declared 800 picks 720 and a declared 360
// picks 1080. Equal heights keep the first listed.
std::optional<std::string> choose_rendition_uri(std::string_view master,
                                                std::optional<std::uint32_t> declared_height) {
  std::vector<std::string_view> lines;
  for_each_line(master, [&](std::string_view line) {
    lines.push_back(line);
    return true;
  });
  std::optional<std::string_view> best_fit_uri;
  std::uint32_t best_fit_height = 0;
  std::optional<std::string_view> highest_uri;
  std::uint32_t highest_height = 0;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!starts_with(lines[i], "#EXT-X-STREAM-INF")) continue;
    const std::string_view uri = lines[i + 1];
    // The URI is expected directly after its tag; a blank line or another tag there drops the
    // entry.
    if (uri.empty() || uri.front() == '#') continue;
    const std::optional<std::uint32_t> height = parse_resolution_height(lines[i]);
    if (height && declared_height && *height <= *declared_height &&
        (!best_fit_uri || *height > best_fit_height)) {
      best_fit_uri = uri;
      best_fit_height = *height;
    }
    // A rendition without a resolution counts as 0, so it is still returned when nothing better is
    // listed.
    const std::uint32_t h = height.value_or(0);
    if (!highest_uri || h > highest_height) {
      highest_uri = uri;
      highest_height = h;
    }
  }
  if (best_fit_uri) return std::string(*best_fit_uri);
  if (highest_uri) return std::string(*highest_uri);
  return std::nullopt;
}

std::optional<std::string> parse_mpd_media_target(std::string_view manifest) {
  static constexpr std::string_view kAttr = "media=\"";
  const std::size_t at = manifest.find(kAttr);
  if (at == std::string_view::npos) return std::nullopt;
  const std::size_t begin = at + kAttr.size();
  const std::size_t close = manifest.find('"', begin);
  if (close == std::string_view::npos) return std::nullopt;
  std::string tmpl(manifest.substr(begin, close - begin));
  // Entities are decoded before the placeholders are filled, because the attribute value is taken
  // raw from the XML.
  replace_all(tmpl, "&amp;", "&");
  replace_all(tmpl, "$RepresentationID$", "0");
  replace_all(tmpl, "$Time$", "0");

  std::string out;
  out.reserve(tmpl.size());
  std::size_t pos = 0;
  while (pos < tmpl.size()) {
    const std::size_t dollar = tmpl.find('$', pos);
    if (dollar == std::string::npos) {
      out.append(tmpl, pos, std::string::npos);
      break;
    }
    out.append(tmpl, pos, dollar - pos);
    const std::size_t end = tmpl.find('$', dollar + 1);
    // The prefix test also covers width formats, and the output is the same for them:
    // "seg-$RepresentationID$-$Number%05d$.m4s" becomes "seg-0-00001.m4s".
    if (end != std::string::npos &&
        starts_with(std::string_view(tmpl).substr(dollar + 1, end - dollar - 1), "Number")) {
      out += "00001";
      pos = end + 1;
    } else {
      out += '$';
      // Moves past this one dollar sign alone, since the next one may open a real placeholder:
      // "$$Number$" becomes "$00001".
      pos = dollar + 1;
    }
  }
  return out;
}

std::optional<std::string> first_media_uri(std::string_view playlist) {
  std::optional<std::string> found;
  for_each_line(playlist, [&](std::string_view line) {
    if (line.empty() || line.front() == '#') return true;
    found = std::string(line);
    return false;
  });
  return found;
}

// Adds up the segment durations, so "#EXTINF:9.5,title" contributes 9.5. Entries that are not
// entirely a number are skipped, and with no valid entry the result is empty, which differs from a
// total of 0.
std::optional<double> playlist_duration_seconds(std::string_view playlist) {
  double total = 0;
  bool any = false;
  for_each_line(playlist, [&](std::string_view line) {
    if (!starts_with(line, "#EXTINF:")) return true;
    std::string_view value = line.substr(8);
    value = value.substr(0, value.find(','));
    value = zelvik::support::trim(value);
    if (value.empty()) return true;
    double number = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (ec == std::errc{} && ptr == value.data() + value.size()) {
      total += number;
      any = true;
    }
    return true;
  });
  if (!any) return std::nullopt;
  return total;
}

}  // namespace zelvik_selector

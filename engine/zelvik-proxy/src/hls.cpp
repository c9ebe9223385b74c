// Playlist rewriting. One pass over the lines, one output text per line: the playlist is never
// parsed into a model, so tags the proxy does not know pass through byte for byte.
#include "zelvik/proxy/hls.hpp"

#include <limits>
#include <optional>
#include <vector>

#include "zelvik/support/base64.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::proxy {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string encoded(const support::Url& url) {
  return support::base64_encode(url.href(), support::Base64Alphabet::UrlSafe, false);
}

std::string key_route(std::string_view base_and_session, const support::Url& url) {
  std::string out(base_and_session);
  out += "/key.bin?u=";
  out += encoded(url);
  return out;
}

// Optional "+", decimal digits only, at most 2^64-1.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<support::Url> resolve(const support::Url& base, std::string_view reference) {
  const std::string_view trimmed = support::trim(reference);
  if (trimmed.empty()) return std::nullopt;
  auto joined = base.join(trimmed);
  if (auto* url = std::get_if<support::Url>(&joined)) return std::move(*url);
  return std::nullopt;
}

enum class Target { Child, Segment, Key, Absolute };

struct Rewriter {
  const HlsRewriteOptions& options;
  const support::Url& playlist_url;
  std::string base_and_session;

  std::string route(Target target, const support::Url& url, std::uint64_t sequence) const {
    switch (target) {
      case Target::Child: return child_playlist_route(base_and_session, url);
      case Target::Segment: return segment_route(base_and_session, url, sequence);
      case Target::Key: return key_route(base_and_session, url);
      case Target::Absolute: break;
    }
    return url.href();
  }

  // Replaces the value of the first URI="..." attribute; the rest of the line stays as it is.
  void rewrite_attribute(std::string_view line, Target target, std::string& out) const {
    static constexpr std::string_view kOpening = "URI=\"";
    const std::size_t open = line.find(kOpening);
    if (open != std::string_view::npos) {
      const std::size_t start = open + kOpening.size();
      const std::size_t close = line.find('"', start);
      if (close != std::string_view::npos) {
        if (auto url = resolve(playlist_url, line.substr(start, close - start))) {
          out.append(line.substr(0, start));
          out += route(target, *url, 0);
          out.append(line.substr(close));
          return;
        }
      }
    }
    out.append(line);
  }
};

}  // namespace

std::string child_playlist_route(std::string_view base_and_session, const support::Url& url) {
  std::string out(base_and_session);
  out += "/p.m3u8?u=";
  out += encoded(url);
  return out;
}

std::string segment_route(std::string_view base_and_session, const support::Url& url,
                          std::uint64_t sequence) {
  std::string out(base_and_session);
  out += "/seg.ts?u=";
  out += encoded(url);
  out += "&seq=";
  out += std::to_string(sequence);
  return out;
}

std::string rewrite_playlist(const HlsRewriteOptions& options, std::string_view text,
                             const support::Url& playlist_url) {
  std::string_view base = options.proxy_base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  Rewriter rw{options, playlist_url, std::string(base) + "/s/" + options.session_id};

  std::uint64_t sequence = 0;
  bool variant_pending = false;
  std::string out;
  out.reserve(text.size() + text.size() / 2);

  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    const bool cr = !line.empty() && line.back() == '\r';
    if (cr) line.remove_suffix(1);

    if (line.empty()) {
      // stays empty
    } else if (line.front() == '#') {
      static constexpr std::string_view kSequence = "#EXT-X-MEDIA-SEQUENCE:";
      if (starts_with(line, kSequence)) {
        if (auto value = parse_u64(support::trim(line.substr(kSequence.size())))) sequence = *value;
      }
      if (starts_with(line, "#EXT-X-STREAM-INF")) {
        variant_pending = true;
      } else if (starts_with(line, "#EXT-")) {
        variant_pending = false;
      }
      if (starts_with(line, "#EXT-X-MEDIA:")) {
        rw.rewrite_attribute(line, Target::Child, out);
      } else if (starts_with(line, "#EXT-X-KEY:")) {
        rw.rewrite_attribute(line, options.proxy_keys ? Target::Key : Target::Absolute, out);
      } else if (starts_with(line, "#EXT-X-MAP:")) {
        rw.rewrite_attribute(line, options.proxy_segments ? Target::Segment : Target::Absolute, out);
      } else {
        out.append(line);
      }
    } else if (auto url = resolve(playlist_url, line)) {
      if (variant_pending) {
        out += rw.route(Target::Child, *url, 0);
      } else {
        out += rw.route(options.proxy_segments ? Target::Segment : Target::Absolute, *url, sequence);
        if (sequence != std::numeric_limits<std::uint64_t>::max()) ++sequence;
      }
      variant_pending = false;
    } else {
      out.append(line);
      variant_pending = false;
    }

    if (cr) out.push_back('\r');
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    pos = nl + 1;
  }
  return out;
}

bool is_master_playlist(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? text.npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (starts_with(support::trim_start(line), "#EXT-X-STREAM-INF")) return true;
    if (nl == std::string_view::npos) return false;
    pos = nl + 1;
  }
}

}  // namespace zelvik::proxy

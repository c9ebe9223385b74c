// Playlist rewriting. One pass over the lines, one output text per line: the playlist is never
// parsed into a model, so tags the proxy does not know pass through byte for byte. Lines and
// attribute lists are read the way the player's demuxer reads them: a URI that the rewrite sees
// differently from the player would reach the player unrouted, past the address guard.
#include "zelvik/proxy/hls.hpp"

#include <limits>
#include <optional>

#include "zelvik/support/base64.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::proxy {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The demuxer's white space (C isspace in the "C" locale).
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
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

std::optional<support::Url> resolve(const support::Url& base, std::string_view trimmed) {
  auto joined = base.join(trimmed);
  if (auto* url = std::get_if<support::Url>(&joined)) return std::move(*url);
  return std::nullopt;
}

// One line and what ended it: "\n", "\r\n", a lone "\r", or nothing for the last line.
struct Line {
  std::string_view text;
  std::string_view end;
};

Line next_line(std::string_view text, std::size_t& pos) {
  const std::size_t stop = text.find_first_of("\r\n", pos);
  Line line;
  if (stop == std::string_view::npos) {
    line.text = text.substr(pos);
    pos = text.size();
    return line;
  }
  const bool crlf = text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n';
  line.text = text.substr(pos, stop - pos);
  line.end = text.substr(stop, crlf ? 2 : 1);
  pos = stop + line.end.size();
  return line;
}

struct Attribute {
  std::string_view name;
  std::string value;      // backslash escapes undone
  std::size_t begin = 0;  // the value as written (quotes included) in the list
  std::size_t end = 0;
};

// An attribute list as the demuxer reads it: white space and commas part attributes; a name runs
// to the next "="; a value in double quotes runs to the next unescaped quote (a backslash takes
// the next character as it is) or to the end; a bare value runs to white space or a comma.
class AttributeReader {
 public:
  explicit AttributeReader(std::string_view list) : list_(list) {}

  std::optional<Attribute> next() {
    while (pos_ < list_.size() && (is_space(list_[pos_]) || list_[pos_] == ',')) ++pos_;
    if (pos_ == list_.size()) return std::nullopt;
    const std::size_t eq = list_.find('=', pos_);
    if (eq == std::string_view::npos) return std::nullopt;
    Attribute a;
    a.name = list_.substr(pos_, eq - pos_);
    pos_ = eq + 1;
    a.begin = pos_;
    if (pos_ < list_.size() && list_[pos_] == '"') {
      ++pos_;
      while (pos_ < list_.size() && list_[pos_] != '"') {
        if (list_[pos_] == '\\') {
          if (pos_ + 1 == list_.size()) break;
          a.value.push_back(list_[pos_ + 1]);
          pos_ += 2;
        } else {
          a.value.push_back(list_[pos_++]);
        }
      }
      if (pos_ < list_.size() && list_[pos_] == '"') ++pos_;
    } else {
      while (pos_ < list_.size() && !is_space(list_[pos_]) && list_[pos_] != ',') {
        a.value.push_back(list_[pos_++]);
      }
    }
    a.end = pos_;
    return a;
  }

 private:
  std::string_view list_;
  std::size_t pos_ = 0;
};

enum class Target { Child, Segment, Key, Absolute };

struct Rewriter {
  const HlsRewriteOptions& options;
  const support::Url& playlist_url;
  std::string proxy_base;  // without trailing "/"
  std::string base_and_session;

  // Where `url` is written, or none when it may not reach the player.
  std::optional<std::string> route(Target target, const support::Url& url, std::uint64_t sequence) const {
    if (options.proxy_urls_only) {
      std::string href = url.href();
      if (!starts_with(href, proxy_base) || href.size() == proxy_base.size() || href[proxy_base.size()] != '/') {
        return std::nullopt;
      }
      return href;
    }
    switch (target) {
      case Target::Child: return child_playlist_route(base_and_session, url);
      case Target::Segment: return segment_route(base_and_session, url, sequence);
      case Target::Key: return key_route(base_and_session, url);
      case Target::Absolute: break;
    }
    return url.href();
  }

  // Where the URI attribute of a tag leads; none for a tag that carries no URI the proxy serves.
  std::optional<Target> uri_target(std::string_view tag) const {
    const Target segment = options.proxy_segments ? Target::Segment : Target::Absolute;
    for (std::string_view t : {"EXT-X-MEDIA", "EXT-X-I-FRAME-STREAM-INF", "EXT-X-RENDITION-REPORT"}) {
      if (tag == t) return Target::Child;
    }
    for (std::string_view t : {"EXT-X-KEY", "EXT-X-SESSION-KEY"}) {
      if (tag == t) return options.proxy_keys ? Target::Key : Target::Absolute;
    }
    for (std::string_view t : {"EXT-X-MAP", "EXT-X-PART", "EXT-X-PRELOAD-HINT"}) {
      if (tag == t) return segment;
    }
    return std::nullopt;
  }

  // Every URI attribute of an #EXT-X- tag is replaced (the demuxer takes the last of several);
  // a blank one stays, as the player resolves it to the playlist's own local URL.
  std::optional<std::string> rewrite_tag(std::string_view line, std::string& out) const {
    const std::size_t colon = line.find(':');
    if (!starts_with(line, "#EXT-X-") || colon == std::string_view::npos) {
      out.append(line);
      return std::nullopt;
    }
    const std::string_view tag = line.substr(1, colon - 1);
    std::string_view list = line.substr(colon + 1);
    while (!list.empty() && is_space(list.back())) list.remove_suffix(1);  // as the demuxer does
    out.append(line.substr(0, colon + 1));
    std::size_t copied = 0;
    AttributeReader reader(list);
    while (auto a = reader.next()) {
      if (a->name != "URI") continue;
      const std::string_view trimmed = support::trim(a->value);
      if (trimmed.empty()) continue;
      const auto target = uri_target(tag);
      auto url = target ? resolve(playlist_url, trimmed) : std::nullopt;
      if (!url) {
        return target ? "a URI of #" + std::string(tag) + " that does not resolve"
                      : "a URI on #" + std::string(tag);
      }
      const auto routed = route(*target, *url, 0);
      if (!routed) return "a URI of #" + std::string(tag) + " outside the proxy";
      out.append(list.substr(copied, a->begin - copied));
      out.push_back('"');
      out += *routed;
      out.push_back('"');
      copied = a->end;
    }
    out.append(line.substr(colon + 1 + copied));
    return std::nullopt;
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

std::variant<std::string, PlaylistRefusal> rewrite_playlist(const HlsRewriteOptions& options,
                                                            std::string_view text,
                                                            const support::Url& playlist_url) {
  // The demuxer ends a line at a NUL and reads on after it; nothing real holds one.
  if (text.find('\0') != std::string_view::npos) return PlaylistRefusal{"a NUL byte"};
  if (text.size() > kMaxPlaylistBytes) {
    return PlaylistRefusal{"more than " + std::to_string(kMaxPlaylistBytes) + " bytes"};
  }
  std::size_t lines = 1;
  for (std::size_t at = 0; (at = text.find_first_of("\r\n", at)) != std::string_view::npos; ++at) {
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ++at;
    if (++lines > kMaxPlaylistLines) {
      return PlaylistRefusal{"more than " + std::to_string(kMaxPlaylistLines) + " lines"};
    }
  }
  std::string_view base = options.proxy_base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  Rewriter rw{options, playlist_url, std::string(base), std::string(base) + "/s/" + options.session_id};

  std::uint64_t sequence = 0;
  bool variant_pending = false;
  std::string out;
  out.reserve(text.size() + text.size() / 2);

  std::size_t pos = 0;
  for (std::size_t number = 1;; ++number) {
    const auto [line, end] = next_line(text, pos);
    const auto refuse = [&](const std::string& what) {
      return PlaylistRefusal{what + " on line " + std::to_string(number)};
    };

    std::string_view chomped = line;
    while (!chomped.empty() && is_space(chomped.back())) chomped.remove_suffix(1);
    if (chomped.empty()) {
      out.append(line);  // no line for the demuxer either: it leaves the variant pending
    } else if (line.front() == '#') {
      static constexpr std::string_view kSequence = "#EXT-X-MEDIA-SEQUENCE:";
      if (starts_with(line, kSequence)) {
        if (auto value = parse_u64(support::trim(line.substr(kSequence.size())))) sequence = *value;
      }
      // Only a URI line ends a variant for the demuxer, whatever tags come between: the URI it
      // reads as a playlist must be routed as one, so that its own URIs are rewritten too.
      if (starts_with(line, "#EXT-X-STREAM-INF")) variant_pending = true;
      if (auto refused = rw.rewrite_tag(line, out)) return refuse(*refused);
    } else {
      const std::string_view trimmed = support::trim(line);
      if (trimmed.empty()) {
        out.append(line);
      } else if (auto url = resolve(playlist_url, trimmed)) {
        const Target target = variant_pending           ? Target::Child
                              : options.proxy_segments ? Target::Segment
                                                       : Target::Absolute;
        const auto routed = rw.route(target, *url, sequence);
        if (!routed) return refuse("a URI outside the proxy");
        out += *routed;
        if (!variant_pending && sequence != std::numeric_limits<std::uint64_t>::max()) ++sequence;
      } else {
        return refuse("a URI that does not resolve");
      }
      variant_pending = false;
    }

    out.append(end);
    if (end.empty()) break;
  }
  return out;
}

bool is_master_playlist(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const Line line = next_line(text, pos);
    if (starts_with(support::trim_start(line.text), "#EXT-X-STREAM-INF")) return true;
  }
  return false;
}

}  // namespace zelvik::proxy

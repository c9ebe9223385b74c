// What the rewrite writes for a URL, to spell expected playlists with: the proxy routes of one
// session on port 8080, and the rewrite itself with its refusal as text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "zelvik/proxy/hls.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/support/url.hpp"

namespace zelvik::proxy::testing {

inline const std::string kBase = "http://127.0.0.1:8080/s/0123456789abcdef";

inline std::string enc(const std::string& url) {
  return support::base64_encode(url, support::Base64Alphabet::UrlSafe, false);
}
inline std::string seg(const std::string& url, std::uint64_t n) {
  return kBase + "/seg.ts?u=" + enc(url) + "&seq=" + std::to_string(n);
}
inline std::string child(const std::string& url) { return kBase + "/p.m3u8?u=" + enc(url); }
inline std::string key(const std::string& url) { return kBase + "/key.bin?u=" + enc(url); }

inline support::Url url(const std::string& text) { return std::get<support::Url>(support::Url::parse(text)); }

// The rewritten text, or "refused: " and the reason.
inline std::string rewrite(const std::string& text, bool keys = true, bool segments = true,
                           const std::string& at = "https://cdn.test/live/index.m3u8") {
  HlsRewriteOptions options{"http://127.0.0.1:8080//", "0123456789abcdef", keys, segments};
  auto out = rewrite_playlist(options, text, url(at));
  if (auto* refused = std::get_if<PlaylistRefusal>(&out)) return "refused: " + refused->reason;
  return std::get<std::string>(out);
}

}  // namespace zelvik::proxy::testing

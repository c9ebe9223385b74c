// HLS playlist rewriting: every URI of a playlist becomes a URL on the proxy (child playlists,
// segments, initialisation sections, keys), in one pass over the lines without a playlist model.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "zelvik/support/url.hpp"

namespace zelvik::proxy {

struct HlsRewriteOptions {
  // "http://127.0.0.1:" + port; trailing "/" characters are ignored.
  std::string proxy_base;
  std::string session_id;
  // #EXT-X-KEY URIs go through the proxy's key route; otherwise they become absolute URLs.
  bool proxy_keys = false;
  // Segment lines and #EXT-X-MAP URIs go through the segment route; otherwise absolute URLs.
  bool proxy_segments = false;
  // Every URI must already be one of the proxy's own URLs (written out absolute); any other URI
  // refuses the playlist. For playlists the proxy has no routes for: a body handed in whole, and
  // what a session without segment and key routes fetches, whose absolute URIs the player would
  // otherwise fetch past the address guard.
  bool proxy_urls_only = false;
};

// `base_and_session` is the proxy base without trailing "/" followed by "/s/" + session id.
std::string child_playlist_route(std::string_view base_and_session, const support::Url& url);
std::string segment_route(std::string_view base_and_session, const support::Url& url,
                          std::uint64_t sequence);

// Caps far above any real playlist (three hours in one-second segments is some 22000 lines): a
// larger one is refused before it is read whole, as its rewrite would cost many times its size.
inline constexpr std::size_t kMaxPlaylistBytes = 4 * 1024 * 1024;
inline constexpr std::size_t kMaxPlaylistLines = 65536;

// Why a playlist is not served: a URI the player would read that the rewrite cannot route.
struct PlaylistRefusal {
  std::string reason;
};

// Rewrites every URI against `playlist_url`; lines keep their order and their line ends. Lines and
// attributes are read as the player's demuxer reads them (lines end at "\n", "\r\n" or a lone
// "\r"; attribute names whole; quoted and bare values), so no URI reaches the player unrouted:
// a playlist holding a NUL, or a URI that does not resolve, is refused instead; so is one past
// the caps above.
std::variant<std::string, PlaylistRefusal> rewrite_playlist(const HlsRewriteOptions& options,
                                                            std::string_view text,
                                                            const support::Url& playlist_url);

// True when a line (after leading white space) begins with "#EXT-X-STREAM-INF".
bool is_master_playlist(std::string_view text);

}  // namespace zelvik::proxy

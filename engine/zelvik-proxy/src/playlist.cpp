// Playlist routes: "master.m3u8", "p.m3u8" and an upstream "rewritten.m3u8". The playlist comes
// from the warm cache or upstream, goes through the session's playlist decoder when it has one,
// and has every URI rewritten to the proxy's routes.
#include "handlers.hpp"
#include "upstream.hpp"
#include "zelvik/proxy/hls.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::proxy {
namespace {

// A playlist is fetched a few times a second at most: a player following playlists that point at
// each other would otherwise have them fetched and rewritten as fast as it asks.
constexpr unsigned kPlaylistFetchesPerSecond = 4;

bool admit_playlist_fetch(Session& session, const std::string& url) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(session.playlist_fetches_mu);
  auto& windows = session.playlist_fetches;
  std::erase_if(windows, [&](const auto& w) { return now - w.second.start >= std::chrono::seconds(1); });
  auto& window = windows.try_emplace(url, FetchWindow{now}).first->second;
  if (window.count >= kPlaylistFetchesPerSecond) return false;
  ++window.count;
  return true;
}

}  // namespace

asio::awaitable<RouteResult> handle_playlist(RequestCtx ctx, std::shared_ptr<Session> session,
                                             support::Url upstream, std::string path_key) {
  if (auto warm = warm_lookup(*session, {upstream.href(), path_key})) {
    co_return warm_response(*warm, warm->content_type.empty() ? kPlaylistType : warm->content_type);
  }
  if (!admit_playlist_fetch(*session, upstream.href())) {
    co_return ProxyError::upstream_failed("playlist fetched more than " +
                                          std::to_string(kPlaylistFetchesPerSecond) + " times a second");
  }
  // Capped below the other bodies: the rewrite costs a multiple of the playlist's size.
  auto fetched = co_await fetch_bytes(ctx, std::move(upstream), session, std::nullopt, kMaxPlaylistBytes);
  if (auto* error = std::get_if<ProxyError>(&fetched)) co_return std::move(*error);
  auto& f = std::get<Fetched>(fetched);
  if (f.status < 200 || f.status > 299) co_return passthrough(f.status, f.headers, f.body);

  const auto caps = decoder_caps(*ctx.inner, *session);
  Bytes body = f.body;
  if (session->decoder_id && (!caps || (*caps & 1u))) {
    auto decoded = co_await decode_playlist(ctx, session, body);
    if (auto* error = std::get_if<ProxyError>(&decoded)) {
      if (!is_capability_refusal(*error)) co_return std::move(*error);
    } else {
      body = std::get<Bytes>(decoded);
    }
  }

  HlsRewriteOptions options;
  options.proxy_base = "http://127.0.0.1:" + std::to_string(ctx.inner->port());
  options.session_id = session->id;
  // An HLS session's keys and segments always come through here, decoded or not: a URI left
  // absolute would be fetched by the player past the address guard.
  const bool hls = session->kind == SessionKind::Hls;
  if (caps) {
    options.proxy_keys = hls || (*caps & 2u) != 0;
    options.proxy_segments = hls || (*caps & 4u) != 0;
  } else {
    options.proxy_keys = options.proxy_segments = hls || session->decoder_id.has_value();
  }
  // Other kinds have no segment or key routes: what they fetch may name only the proxy's URLs.
  options.proxy_urls_only = !hls;
  // The URIs are relative to where the body finally came from, after redirects.
  auto base = support::Url::parse(f.final_url);
  auto* url = std::get_if<support::Url>(&base);
  if (url == nullptr) co_return ProxyError::upstream_failed("invalid final URL");
  auto rewritten = rewrite_playlist(options, support::utf8_lossy(*body), *url);
  if (auto* refused = std::get_if<PlaylistRefusal>(&rewritten)) {
    co_return ProxyError::upstream_failed("playlist refused: " + refused->reason);
  }
  co_return playlist_response(std::get<std::string>(std::move(rewritten)));
}

}  // namespace zelvik::proxy

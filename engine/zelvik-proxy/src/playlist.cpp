// Playlist routes: "master.m3u8", "p.m3u8" and an upstream "rewritten.m3u8". The playlist comes
// from the warm cache or upstream, goes through the session's playlist decoder when it has one,
// and has every URI rewritten to the proxy's routes.
#include "handlers.hpp"
#include "upstream.hpp"
#include "zelvik/proxy/hls.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::proxy {

asio::awaitable<RouteResult> handle_playlist(RequestCtx ctx, std::shared_ptr<Session> session,
                                             support::Url upstream, std::string path_key) {
  if (auto warm = warm_lookup(*session, {upstream.href(), path_key})) {
    co_return warm_response(*warm, warm->content_type.empty() ? kPlaylistType : warm->content_type);
  }
  auto fetched = co_await fetch_bytes(ctx, std::move(upstream), session);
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

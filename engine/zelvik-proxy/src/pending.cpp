// Guest decoding, playlist handling and MP4 streaming come with the decoder support. Until then
// a session's decoder cannot run, playlists are served as the origin sends them (or from the
// warm cache), and MP4 bodies are served whole.
#include "handlers.hpp"
#include "upstream.hpp"

namespace zelvik::proxy {

// The arguments are unnamed because none is read: whatever the session or bytes, the awaited
// result is the unknown-decoder error, never altered or partial data.
asio::awaitable<std::variant<Bytes, ProxyError>> decode_key(RequestCtx, std::shared_ptr<Session>,
                                                            Bytes) {
  co_return ProxyError::unknown_decoder();
}

asio::awaitable<std::variant<Bytes, ProxyError>> decode_segment(RequestCtx, std::shared_ptr<Session>,
                                                                Bytes, std::uint64_t) {
  co_return ProxyError::unknown_decoder();
}

// False for every error means a caller that tests for a refusal before falling back to the
// undecoded body returns the decoder's error instead.
bool is_capability_refusal(const ProxyError&) { return false; }

asio::awaitable<RouteResult> handle_playlist(RequestCtx ctx, std::shared_ptr<Session> session,
                                             support::Url upstream, std::string path_key) {
  if (auto warm = warm_lookup(*session, {upstream.href(), path_key})) {
    co_return full_response(200, warm->content_type.empty() ? kPlaylistType : warm->content_type,
                            warm->bytes, "no-store");
  }
  // The URL is moved away here, so the warm lookup above has to take its href() first.
  auto fetched = co_await fetch_bytes(ctx, std::move(upstream), session);
  if (auto* error = std::get_if<ProxyError>(&fetched)) co_return std::move(*error);
  auto& f = std::get<Fetched>(fetched);
  // A 404 goes back as a 404 with its own body, while a 206 falls inside the accepted range and is
  // answered below as 200.
  if (f.status < 200 || f.status > 299) co_return passthrough(f.status, f.headers, f.body);
  co_return full_response(200, kPlaylistType, f.body, "no-store");
}

asio::awaitable<RouteResult> handle_mp4(RequestCtx ctx, std::shared_ptr<Session> session,
                                        std::optional<std::string>, std::string path_key) {
  if (auto warm = warm_lookup(*session, {session->upstream_url.href(), path_key})) {
    co_return binary_response(warm->bytes, "video/mp4");
  }
  // Unlike the playlist URL, this one is not moved: it belongs to the shared session, and later
  // requests read it again.
  auto fetched = co_await fetch_bytes(ctx, session->upstream_url, session);
  if (auto* error = std::get_if<ProxyError>(&fetched)) co_return std::move(*error);
  auto& f = std::get<Fetched>(fetched);
  if (f.status < 200 || f.status > 299) co_return passthrough(f.status, f.headers, f.body);
  co_return binary_response(f.body, "video/mp4");
}

}  // namespace zelvik::proxy

/*
 * Carries the probes' HTTP traffic and finds the URL a variant should be timed on. open_upstream
 * sends a request, UpstreamStream reads its body piece by piece, and fetch_upstream_bytes joins
 * opening with a capped read of the whole body. resolve_probe_target_direct uses that fetch to
 * follow playlists down to a media URL and keeps the playlists it passes in a Prefetch. Client
 * errors leave as ProbeError, and a CancellationToken is turned into the client's own cancel
 * hooks.
 */
#include "upstream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>

#include "zelvik/support/text.hpp"

namespace zelvik_selector {

namespace zhttp = zelvik::http;
namespace support = zelvik::support;

// tls is made from the http_client member because the parameter has been moved from by then. So
// http_client must be declared before tls, and the client must not be null.
UpstreamContext::UpstreamContext(std::shared_ptr<const zhttp::ZelvikHttpClient> client,
                                 asio::any_io_executor blocking_executor)
    : http_client(std::move(client)),
      tls(zhttp::make_upstream_tls(http_client->policy().get())),
      blocking(std::move(blocking_executor)) {}

ProbeError to_probe_error(const zhttp::UpstreamError& error) {
  using Kind = zhttp::UpstreamError::Kind;
  switch (error.kind) {
    case Kind::Blocked:
    case Kind::BadLocation: return ProbeError::blocked(error.detail);
    case Kind::TimedOut: return ProbeError::network("operation timed out");
    case Kind::Cancelled: return ProbeError::cancelled();
    case Kind::TooManyRedirects:
      return ProbeError::network("too many redirects (max " + error.detail + ")");
    case Kind::NoLocation: return ProbeError::network("redirect without Location");
    case Kind::InvalidHeader:
      return ProbeError::network("invalid request header " + support::quoted(error.detail));
    // The detail has to start with a decimal number here, since stoull throws otherwise.
    case Kind::TooLarge: return ProbeError::too_large(std::stoull(error.detail));
    case Kind::Unresolved:
    case Kind::Network: break;
  }
  return ProbeError::network(error.detail);
}

// Gives the client a check it can poll and a hook that registers a stop callback. The handle
// returned by the hook owns the registration.
zhttp::UpstreamCancel upstream_cancel(const CancellationToken& token, asio::any_io_executor ex) {
  zhttp::UpstreamCancel cancel;
  cancel.given_up = [token] { return token.is_cancelled(); };
  // The token fires on any thread, under its lock: the stop is handed to the connection's
  // executor.
  cancel.on_give_up = [token, ex](std::function<void()> stop) -> std::shared_ptr<void> {
    return std::make_shared<CancellationToken::Registration>(
        token.on_cancel([ex, stop = std::move(stop)] { asio::post(ex, stop); }));
  };
  return cancel;
}

// response_ takes over the response after the headers and final URL were moved out of it. Members
// are initialised in declaration order, so response_ must be declared after the other three.
UpstreamStream::UpstreamStream(zhttp::UpstreamResponse response)
    : status(static_cast<std::uint16_t>(response.status)),
      headers(std::move(response.headers)),
      final_url(std::move(response.final_url)),
      response_(std::move(response)) {}

asio::awaitable<std::variant<std::size_t, ProbeError>> UpstreamStream::read_some(
    char* dst, std::size_t size, const CancellationToken& token) {
  const auto ex = co_await asio::this_coro::executor;
  // A named local lives in the coroutine frame, so the pointer passed below stays valid while the
  // read is suspended.
  const auto cancel = upstream_cancel(token, ex);
  auto got = co_await response_.read_some(dst, size, false, &cancel);
  if (auto* error = std::get_if<zhttp::UpstreamError>(&got)) co_return to_probe_error(*error);
  co_return std::get<std::size_t>(got);
}

asio::awaitable<std::variant<UpstreamStream, ProbeError>> open_upstream(
    const UpstreamContext& ctx, std::string url_text, HeaderPairs headers,
    std::optional<std::string> range, CancellationToken token) {
  // A URL that does not parse is reported as blocked before a request is built.
  auto parsed = support::Url::parse(url_text);
  if (auto* error = std::get_if<support::UrlError>(&parsed))
    co_return ProbeError::blocked(std::string(support::url_error_text(*error)));
  zhttp::UpstreamRequest request;
  request.url = std::get<support::Url>(std::move(parsed));
  request.origin = request.url;
  // The probe's own range is the only one sent.
  std::erase_if(headers, [](const auto& h) { return support::ascii_lower(h.first) == "range"; });
  request.headers = std::move(headers);
  request.range = std::move(range);
  request.first_hop_user_agent = kDefaultUserAgent;
  request.hand_back_unusable_redirect = true;
  request.hold_permit = true;
  // Named, not temporaries: GCC 12 mishandles temporaries in a co_await expression.
  // No pool: a probe times its own connection, handshake included, like a player's first fetch.
  zhttp::UpstreamEnv env{ctx.http_client, ctx.tls, ctx.blocking, nullptr};
  const auto ex = co_await asio::this_coro::executor;
  auto cancel = upstream_cancel(token, ex);
  auto opened = co_await zhttp::open_upstream(std::move(env), std::move(request), std::move(cancel));
  if (auto* error = std::get_if<zhttp::UpstreamError>(&opened)) co_return to_probe_error(*error);
  co_return UpstreamStream(std::get<zhttp::UpstreamResponse>(std::move(opened)));
}

// The status is passed on unjudged, so callers must check it before they use the body.
asio::awaitable<std::variant<FetchedBytes, ProbeError>> fetch_upstream_bytes(
    const UpstreamContext& ctx, std::string url, HeaderPairs headers, CancellationToken token) {
  auto opened = co_await open_upstream(ctx, std::move(url), std::move(headers), std::nullopt, token);
  if (auto* error = std::get_if<ProbeError>(&opened)) co_return std::move(*error);
  auto& stream = std::get<UpstreamStream>(opened);
  const auto ex = co_await asio::this_coro::executor;
  // The hooks made in open_upstream were moved into the client call there, so the body read gets
  // its own on the same token.
  const auto cancel = upstream_cancel(token, ex);
  auto body = co_await zhttp::read_body_capped(stream.response(),
                                               ctx.http_client->options().max_response_bytes, {},
                                               &cancel);
  if (auto* error = std::get_if<zhttp::UpstreamError>(&body)) co_return to_probe_error(*error);
  co_return FetchedBytes{stream.status, stream.final_url, std::move(std::get<std::string>(body))};
}

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

// Returns the URL to time. One without .mpd or .m3u8 anywhere in it, query included, comes back
// without a fetch. A manifest that cannot be fetched or names no entry yields its own URL, so a
// probe still has something to measure. For example, a master at depth 0 names a media playlist,
// depth 1 reads that and finds a .ts segment, and the segment's URL is returned.
asio::awaitable<std::variant<std::string, ProbeError>> resolve_probe_target_direct(
    const UpstreamContext& ctx, std::string url, HeaderPairs headers,
    std::optional<std::uint32_t> declared_height, CancellationToken token, Prefetch& prefetch,
    unsigned depth) {
  const std::string lower = support::ascii_lower(url);
  const bool is_mpd = contains(lower, ".mpd");
  if (!is_mpd && !contains(lower, ".m3u8")) co_return url;

  auto fetched = co_await fetch_upstream_bytes(ctx, url, headers, token);
  if (auto* error = std::get_if<ProbeError>(&fetched)) {
    // Cancellation is passed up, as falling back to the URL would let an abandoned probe carry on.
    if (error->kind() == ProbeError::Kind::Cancelled) co_return std::move(*error);
    co_return url;
  }
  auto& got = std::get<FetchedBytes>(fetched);
  if (got.status < 200 || got.status > 299) co_return url;
  std::string text = support::utf8_lossy(got.body);
  // Relative entries resolve against the address reached after redirects, which can differ from
  // url.
  const std::string& base = got.final_url;

  if (is_mpd) {
    auto media = parse_mpd_media_target(text);
    if (!media) co_return url;
    co_return resolve_against(base, *media);
  }

  std::optional<std::string> next;
  if (contains(text, "#EXT-X-STREAM-INF")) {
    // The search must come before the text is moved into prefetch, here and in the branch below,
    // or it would read a moved-from string.
    next = choose_rendition_uri(text, declared_height);
    prefetch.master_upstream_url = base;
    prefetch.master_playlist = std::move(text);
  } else {
    next = first_media_uri(text);
    prefetch.media_upstream_url = base;
    prefetch.media_playlist = std::move(text);
  }
  if (!next) co_return url;
  std::string resolved = resolve_against(base, *next);
  // Nested levels: at most three documents per target, and a nested manifest is not followed.
  if (depth >= 2 || !contains(support::ascii_lower(resolved), ".m3u8")) co_return resolved;
  // prefetch goes through the levels by reference and so gathers both the master and the media
  // playlist; it must outlive the whole chain.
  co_return co_await resolve_probe_target_direct(ctx, std::move(resolved), std::move(headers),
                                                 declared_height, std::move(token), prefetch,
                                                 depth + 1);
}

}  // namespace zelvik_selector

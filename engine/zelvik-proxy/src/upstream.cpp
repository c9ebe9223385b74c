/*
 * Turns a session's fetch into a request for the HTTP layer and that layer's errors into proxy
 * errors. fetch_stream copies the session's headers and rules into the request, ties the caller's
 * Abort to it and returns the response with its body unread; read_upstream_body then collects that
 * body up to a cap. Both pass failures through to_proxy_error, so their callers deal with one
 * error type.
 */
#include "upstream.hpp"

#include "zelvik/http/client.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::proxy {

ProxyError to_proxy_error(const http::UpstreamError& error) {
  using Kind = http::UpstreamError::Kind;
  switch (error.kind) {
    // Both kinds give the same answer, so a client cannot tell a blocked host from one that did
    // not resolve.
    case Kind::Blocked:
    case Kind::Unresolved: return ProxyError::blocked_upstream();
    case Kind::TimedOut: return ProxyError::upstream_failed("timed out");
    case Kind::Cancelled: return ProxyError::cancelled();
    case Kind::TooManyRedirects: return ProxyError::too_many_redirects();
    case Kind::NoLocation: return ProxyError::upstream_failed("redirect without Location");
    case Kind::BadLocation: return ProxyError::upstream_failed("invalid redirect Location");
    case Kind::InvalidHeader: return ProxyError::upstream_failed("invalid header in upstream request");
    // For this kind, detail must hold a decimal number; std::stoull throws when it finds no
    // digits.
    case Kind::TooLarge: return ProxyError::body_too_large(std::stoull(error.detail));
    // Leaves the switch for the return below, which passes on the error's own detail.
    case Kind::Network: break;
  }
  return ProxyError::upstream_failed(error.detail);
}

std::shared_ptr<UpstreamTls> make_upstream_tls(const Inner& inner) {
  // Without a client the policy is passed as null.
  return http::make_upstream_tls(inner.client ? inner.client->policy().get() : nullptr);
}

std::optional<std::string> header_value(const HeaderPairs& headers, std::string_view name) {
  const std::string lower = support::ascii_lower(name);
  for (const auto& [n, v] : headers) {
    if (support::ascii_lower(n) == lower) return v;
  }
  return std::nullopt;
}

asio::awaitable<std::variant<UpstreamResponse, ProxyError>> fetch_stream(
    RequestCtx ctx, support::Url url, std::shared_ptr<Session> session,
    std::optional<std::string> range, std::shared_ptr<Abort> abort) {
  http::UpstreamRequest request;
  request.url = std::move(url);
  // Copied, not moved: the session is shared and its later requests need the headers too.
  request.headers = session->headers;
  request.range = std::move(range);
  request.origin = session->upstream_url;
  request.keep_referer_on_redirect = session->keep_referer_on_redirect;
  request.allow_plain_http = session->allow_plain_http;
  // The abort fires on this request's worker, where the connection lives.
  http::UpstreamCancel cancel;
  // Both callbacks hold the Abort by value, so it lives as long as either of them does.
  cancel.given_up = [abort] { return abort->fired; };
  cancel.on_give_up = [abort](std::function<void()> stop) -> std::shared_ptr<void> {
    // Replaces any earlier hook, so one Abort can stop one request at a time.
    abort->hook = std::move(stop);
    return nullptr;
  };
  http::UpstreamEnv env{ctx.inner->client, ctx.rt->tls, ctx.rt->blocking.get_executor(),
                        ctx.rt->upstream_pool};
  auto opened = co_await http::open_upstream(std::move(env), std::move(request), std::move(cancel));
  if (auto* error = std::get_if<http::UpstreamError>(&opened)) co_return to_proxy_error(*error);
  co_return std::move(std::get<UpstreamResponse>(opened));
}

// The response is taken by reference and must outlive the await.
asio::awaitable<std::variant<std::string, ProxyError>> read_upstream_body(UpstreamResponse& response,
                                                                        std::size_t cap,
                                                                        std::string buffer) {
  auto body = co_await http::read_body_capped(response, cap, std::move(buffer));
  if (auto* error = std::get_if<http::UpstreamError>(&body)) co_return to_proxy_error(*error);
  co_return std::move(std::get<std::string>(body));
}

}  // namespace zelvik::proxy

// Upstream fetching over the engine's upstream hop layer, with the proxy's rules: a session's
// headers, origin and Referer rule, the per-host permit given back once the head has arrived,
// and the session's closing ending the wait.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime.hpp"
#include "zelvik/http/upstream.hpp"
#include "zelvik/support/url.hpp"

namespace zelvik::proxy {

using http::UpstreamResponse;

ProxyError to_proxy_error(const http::UpstreamError& error);

std::shared_ptr<UpstreamTls> make_upstream_tls(const Inner& inner);

// Follows redirects up to the client's limit and answers the last hop's response with its body
// unread. `range`, when given, is sent on every hop. Firing `abort` closes the connection, also
// while its body is read.
asio::awaitable<std::variant<UpstreamResponse, ProxyError>> fetch_stream(
    RequestCtx ctx, support::Url url, std::shared_ptr<Session> session,
    std::optional<std::string> range, std::shared_ptr<Abort> abort);

struct Fetched {
  unsigned status = 0;
  HeaderPairs headers;
  std::shared_ptr<const std::string> body;
  std::string final_url;
};

// The whole response under the client's body cap, or under `cap` when that is smaller; the
// session's closing ends the wait with "request cancelled".
asio::awaitable<std::variant<Fetched, ProxyError>> fetch_bytes(
    RequestCtx ctx, support::Url url, std::shared_ptr<Session> session,
    std::optional<std::string> range = std::nullopt,
    std::size_t cap = std::numeric_limits<std::size_t>::max());

// `buffer` only lends its memory (BodyPool); the body starts empty whatever it holds.
asio::awaitable<std::variant<std::string, ProxyError>> read_upstream_body(UpstreamResponse& response,
                                                                        std::size_t cap,
                                                                        std::string buffer = {});

// First value of a header, names compared ignoring ASCII case.
std::optional<std::string> header_value(const HeaderPairs& headers, std::string_view name);

}  // namespace zelvik::proxy

// Upstream fetching: hop by hop through the network policy and the address guard, pinned to
// the validated addresses, with the engine client's per-host limiter and limits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime.hpp"
#include "zelvik/support/url.hpp"

namespace zelvik::proxy {

// An upstream response whose body has not been read yet. Its connection closes with it.
class UpstreamResponse {
 public:
  struct Conn;
  UpstreamResponse();
  UpstreamResponse(UpstreamResponse&&) noexcept;
  UpstreamResponse& operator=(UpstreamResponse&&) noexcept;
  ~UpstreamResponse();

  unsigned status = 0;
  HeaderPairs headers;  // as received
  std::string final_url;

  // The body's length when the response announced one.
  std::optional<std::uint64_t> content_length() const;
  // Moves the time-out of the response's connection; a streamed body is bounded per read
  // instead of as a whole.
  void set_deadline(std::chrono::steady_clock::time_point deadline);
  // Reads up to `size` body bytes into `dst`; 0 at the end of the body. `fill` waits until
  // `size` bytes (or the rest of a body of known length) are there; without it, whatever has
  // arrived is returned, for bodies that are passed on as they come.
  asio::awaitable<std::variant<std::size_t, ProxyError>> read_some(char* dst, std::size_t size,
                                                                  bool fill = true);

  std::shared_ptr<Conn> conn;
};

std::shared_ptr<UpstreamTls> make_upstream_tls(const Inner& inner);

// Follows redirects up to the client's limit and answers the last hop's response with its body
// unread. `range`, when given, is sent on every hop.
asio::awaitable<std::variant<UpstreamResponse, ProxyError>> fetch_stream(
    RequestCtx ctx, support::Url url, std::shared_ptr<Session> session,
    std::optional<std::string> range, std::shared_ptr<Abort> abort);

struct Fetched {
  unsigned status = 0;
  HeaderPairs headers;
  std::shared_ptr<const std::string> body;
  std::string final_url;
};

// The whole response under the client's body cap; the session's closing ends the wait with
// "request cancelled".
asio::awaitable<std::variant<Fetched, ProxyError>> fetch_bytes(
    RequestCtx ctx, support::Url url, std::shared_ptr<Session> session,
    std::optional<std::string> range = std::nullopt);

// `buffer` only lends its memory (BodyPool); the body starts empty whatever it holds.
asio::awaitable<std::variant<std::string, ProxyError>> read_body_capped(UpstreamResponse& response,
                                                                        std::size_t cap,
                                                                        std::string buffer = {});

bool is_sensitive_header(std::string_view name) noexcept;
bool same_origin(const support::Url& a, const support::Url& b);
// First value of a header, names compared ignoring ASCII case.
std::optional<std::string> header_value(const HeaderPairs& headers, std::string_view name);

}  // namespace zelvik::proxy

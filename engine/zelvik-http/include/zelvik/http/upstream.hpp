// Streaming upstream requests, for the media proxy and the stream probes: one GET, hop by hop,
// each hop's URL and addresses checked by the address guard, the connection pinned to them, the
// certificate checked against the URL's host (https; plain http only where a request allows it),
// redirects followed here, under the engine client's per-host limiter, redirect limit and
// whole-hop time-out. A hop goes on a connection of its own, or, with a pool, on an idle https
// one left open by an earlier request to the same checked address and host. Asio shows here;
// Beast and OpenSSL stay in src/.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "zelvik/http/client.hpp"
#include "zelvik/support/url.hpp"

namespace zelvik::http {

namespace asio = boost::asio;

// TLS client settings of upstream hops, made once and shared by every request.
struct UpstreamTls;
// Trusts the policy's roots, or OpenSSL's built-in locations when it names none (the
// SSL_CERT_FILE and SSL_CERT_DIR variables add no trust).
std::shared_ptr<UpstreamTls> make_upstream_tls(const NetworkPolicy* policy);

// Idle connections of finished requests, each kept for the next request whose hop resolves and
// passes the address check to the address it is connected to, names the same host (TLS server
// name and certificate check) and runs on the same executor with the same TLS settings. The
// address check still runs on every hop; the pool only spares the connection and its handshake.
class UpstreamPool;
// Keeps up to `max_idle` connections, each for at most `max_age` idle.
std::shared_ptr<UpstreamPool> make_upstream_pool(
    std::size_t max_idle = 16, std::chrono::milliseconds max_age = std::chrono::seconds(30));
// Closes the idle connections and keeps none from now on: for when the executors they run on
// are about to go, while requests under way may still hold the pool.
void close_upstream_pool(UpstreamPool& pool);

struct UpstreamError {
  enum class Kind : std::uint8_t {
    Blocked,           // the guard refused the URL or an address; detail: why
    Unresolved,        // the name lookup failed or found nothing; detail: which
    Network,           // connecting, TLS, sending or reading failed, or the limiter refused
    TimedOut,          // the hop's time-out ran out
    Cancelled,         // the caller gave up
    TooManyRedirects,  // detail: the limit
    NoLocation,        // a redirect without a usable Location
    BadLocation,       // detail: the URL parser's description
    InvalidHeader,     // detail: the header's name
    TooLarge,          // detail: the cap
  };
  Kind kind;
  std::string detail;
};

// How a caller gives up on a request under way.
struct UpstreamCancel {
  // Whether it has given up; asked between the steps of a hop.
  std::function<bool()> given_up;
  // Arranges for `stop` to be called on the connection's executor when the caller gives up;
  // the result keeps the arrangement in place until it is dropped.
  std::function<std::shared_ptr<void>(std::function<void()> stop)> on_give_up;
};

// What one request sends, and the rules of its callers that differ.
struct UpstreamRequest {
  support::Url url;
  HeaderPairs headers;                // sent on every hop, but for the rules below
  std::optional<std::string> range;   // sent as Range on every hop
  support::Url origin;                // Cookie and Authorization go only to this origin
  bool keep_referer_on_redirect = true;
  // Sent on the first hop when `headers` have no User-Agent.
  std::optional<std::string> first_hop_user_agent;
  // A redirect without a usable Location is answered as it is, rather than failing.
  bool hand_back_unusable_redirect = false;
  // The per-host permit stays with the response until it is dropped, rather than going once
  // the head has arrived.
  bool hold_permit = false;
  // Plain http hops are allowed too, under the same address checks, but never after an https
  // hop: a redirect from https to http is refused.
  bool allow_plain_http = false;
};

// What requests run with.
struct UpstreamEnv {
  std::shared_ptr<const ZelvikHttpClient> client;
  std::shared_ptr<UpstreamTls> tls;
  asio::any_io_executor blocking;  // where name lookups run, off the asynchronous workers
  std::shared_ptr<UpstreamPool> pool;  // none: every hop opens a connection of its own
};

// A response whose body has not been read yet. Dropping it closes its connection, or gives the
// connection to the pool when the body was read to its end and the server keeps it open.
class UpstreamResponse {
 public:
  struct Conn;
  UpstreamResponse();
  explicit UpstreamResponse(std::shared_ptr<Conn> conn);
  UpstreamResponse(UpstreamResponse&&) noexcept;
  UpstreamResponse& operator=(UpstreamResponse&&) noexcept;
  ~UpstreamResponse();

  unsigned status = 0;
  HeaderPairs headers;  // as received
  std::string final_url;

  // The body's length when the response announced one.
  std::optional<std::uint64_t> content_length() const;
  // Moves the time-out of the connection, so that a long body is bounded per read instead of
  // as a whole.
  void set_deadline(std::chrono::steady_clock::time_point deadline);
  // Reads up to `size` body bytes into `dst`; 0 at the end of the body. `fill` waits until
  // `size` bytes (or the rest of a body of known length) are there; without it, whatever has
  // arrived is returned. `cancel`, when given, ends the wait with Cancelled when it gives up.
  asio::awaitable<std::variant<std::size_t, UpstreamError>> read_some(
      char* dst, std::size_t size, bool fill = true, const UpstreamCancel* cancel = nullptr);

 private:
  std::shared_ptr<Conn> conn_;
};

// Opens the request, following redirects up to the client's limit; the last hop's response
// with its body unread.
asio::awaitable<std::variant<UpstreamResponse, UpstreamError>> open_upstream(
    UpstreamEnv env, UpstreamRequest request, UpstreamCancel cancel);

// GET on the engine's own loopback server at `url`'s port: plain HTTP, no headers of its own,
// no guard, no redirects, no time-out.
asio::awaitable<std::variant<UpstreamResponse, UpstreamError>> open_loopback(
    support::Url url, UpstreamCancel cancel);

// The whole body, failing with TooLarge past `cap`. `buffer` only lends its memory: the body
// starts empty whatever it holds. `cancel` as for read_some.
asio::awaitable<std::variant<std::string, UpstreamError>> read_body_capped(
    UpstreamResponse& response, std::size_t cap, std::string buffer = {},
    const UpstreamCancel* cancel = nullptr);

}  // namespace zelvik::http

// Probe requests to streaming sites over the engine's upstream hop layer, with the probes'
// rules: a default User-Agent on the first hop, a redirect without a usable Location handed
// back to the caller, and a per-host permit of the engine client's limiter held while the
// response is open. Asio stays in this private header; Beast stays in the hop layer.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "zelvik/http/client.hpp"
#include "zelvik/http/upstream.hpp"
#include "zelvik/selector/cancel.hpp"
#include "zelvik/selector/probe.hpp"

namespace zelvik_selector {

namespace asio = boost::asio;

inline constexpr const char* kDefaultUserAgent = "zelvik-engine/0.1";

// What probe requests need of a selection run.
struct UpstreamContext {
  // The engine client: its limiter, redirect limit, body cap, time-out and network policy.
  std::shared_ptr<const zelvik::http::ZelvikHttpClient> http_client;
  std::shared_ptr<zelvik::http::UpstreamTls> tls;  // made once per selection run
  // Where blocking name lookups run, off the asynchronous workers.
  asio::any_io_executor blocking;

  UpstreamContext(std::shared_ptr<const zelvik::http::ZelvikHttpClient> client,
                  asio::any_io_executor blocking_executor);
};

// An open response whose body has not been read, upstream or from the proxy. Dropping it
// closes the connection and releases the per-host permit.
class UpstreamStream {
 public:
  explicit UpstreamStream(zelvik::http::UpstreamResponse response);

  std::uint16_t status = 0;
  zelvik::http::HeaderPairs headers;  // as received
  std::string final_url;

  // The next piece of the body into `dst`: its size, 0 at the end of the body, or Network.
  // The token is raced against the wait: Cancelled when it fires first.
  asio::awaitable<std::variant<std::size_t, ProbeError>> read_some(char* dst, std::size_t size,
                                                                    const CancellationToken& token);
  zelvik::http::UpstreamResponse& response() { return response_; }

 private:
  zelvik::http::UpstreamResponse response_;
};

ProbeError to_probe_error(const zelvik::http::UpstreamError& error);
// The hop layer's view of `token`: giving up closes connections on `ex`, where they live.
zelvik::http::UpstreamCancel upstream_cancel(const CancellationToken& token,
                                             asio::any_io_executor ex);

// Opens `url` with GET; `range`, when given, is sent as the Range header on every hop.
asio::awaitable<std::variant<UpstreamStream, ProbeError>> open_upstream(
    const UpstreamContext& ctx, std::string url, HeaderPairs headers,
    std::optional<std::string> range, CancellationToken token);

struct FetchedBytes {
  std::uint16_t status = 0;
  std::string final_url;
  std::string body;
};

// The whole response, capped at the engine client's body limit.
asio::awaitable<std::variant<FetchedBytes, ProbeError>> fetch_upstream_bytes(
    const UpstreamContext& ctx, std::string url, HeaderPairs headers, CancellationToken token);

// The URL whose bytes a direct probe times: a master playlist is followed to the rendition that
// suits `declared_height`, a media playlist to its first entry, a DASH manifest to its first
// media segment. Only cancellation fails; anything else makes the URL given the target.
asio::awaitable<std::variant<std::string, ProbeError>> resolve_probe_target_direct(
    const UpstreamContext& ctx, std::string url, HeaderPairs headers,
    std::optional<std::uint32_t> declared_height, CancellationToken token, Prefetch& prefetch,
    unsigned depth);

}  // namespace zelvik_selector

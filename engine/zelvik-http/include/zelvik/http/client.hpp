// ZelvikHttpClient: the engine's one outbound HTTP client. Every hop is checked by the address
// guard, resolved by the client itself, and connected only to the addresses that passed; the
// client follows redirects itself, caps response bodies and flags bot-challenge pages.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelvik/http/error.hpp"
#include "zelvik/http/limits.hpp"
#include "zelvik/http/network_policy.hpp"
#include "zelvik/support/url.hpp"

namespace zelvik::http {

namespace detail {
class TrustRoots;
}

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct HttpClientOptions {
  std::size_t max_redirects = 5;
  std::size_t max_per_host = 6;
  std::size_t max_response_bytes = 16 * 1024 * 1024;
  // Bounds each hop as a whole: connecting, TLS, sending and reading.
  std::chrono::milliseconds timeout{30'000};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderPairs headers;
  std::optional<std::string> body;
  std::optional<std::string> referer;
  bool forward_referer = false;

  static HttpRequest get(std::string url);
  HttpRequest& header(std::string name, std::string value) &;
  HttpRequest&& header(std::string name, std::string value) &&;
  // Sets the Referer and asks for it to be sent.
  HttpRequest& with_referer(std::string value) &;
  HttpRequest&& with_referer(std::string value) &&;
};

enum class CloudSignal : std::uint8_t { None = 0, CfMitigated = 1, Challenge = 2 };

// "none", "cf-mitigated", "challenge".
std::string_view to_string(CloudSignal signal) noexcept;

struct HttpResponse {
  std::uint16_t status = 0;
  // One pair per value, names lower-cased; a value with anything but visible ASCII and tabs
  // is reported as the empty text.
  HeaderPairs headers;
  std::string body;
  std::string final_url;
  bool cloud_blocked = false;
  CloudSignal cloud_signal = CloudSignal::None;

  // First value whose name equals `name` ignoring ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// One hop's validated target: the connection may go only to `addrs`.
struct PinnedHop {
  support::Url url;
  std::vector<SocketAddress> addrs;
};

// Headers that carry secrets and are dropped when a redirect leaves the origin.
bool is_sensitive_header(std::string_view name) noexcept;

CloudSignal detect_cloudflare(const HeaderPairs& headers, std::string_view body);

class ZelvikHttpClient {
 public:
  ZelvikHttpClient();
  explicit ZelvikHttpClient(HttpClientOptions options,
                            std::shared_ptr<const NetworkPolicy> policy = system_network_policy());
  static ZelvikHttpClient with_options(HttpClientOptions options);

  // Blocking; callable from any thread. One call spends one budget unit, however many hops.
  std::variant<HttpResponse, HttpError> execute(
      const HttpRequest& request, const std::optional<RequestBudget>& budget = std::nullopt) const;

  // One hop's checks: the guard, name resolution and every resolved address.
  std::variant<PinnedHop, HttpError> resolve_and_validate(const support::Url& url) const;

  const HttpClientOptions& options() const noexcept { return options_; }
  // The limiter that also bounds the proxy's and the probes' upstream requests.
  const PerHostLimiter& limiter() const noexcept { return limiter_; }
  const std::shared_ptr<const NetworkPolicy>& policy() const noexcept { return policy_; }

 private:
  HttpClientOptions options_;
  PerHostLimiter limiter_;
  std::shared_ptr<const NetworkPolicy> policy_;
  std::shared_ptr<const detail::TrustRoots> roots_;
};

}  // namespace zelvik::http

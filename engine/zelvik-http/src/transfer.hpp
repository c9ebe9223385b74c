// One hop over libcurl: a fresh easy handle bound to the hop's validated addresses.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelvik/http/client.hpp"

namespace zelvik::http::detail {

// The trusted roots as one certificate store, parsed once per client and shared by every hop's
// TLS context (loading the system bundle for each connection would cost more than the
// handshake).
class TrustRoots;
std::shared_ptr<const TrustRoots> load_trust_roots(const std::optional<std::string>& pem);

struct HopRequest {
  const PinnedHop* hop = nullptr;
  std::string method;
  // Complete list in sending order (Referer and User-Agent already added).
  HeaderPairs headers;
  const std::string* body = nullptr;
  std::chrono::milliseconds timeout{0};
  std::size_t max_body = 0;
  const NetworkPolicy* policy = nullptr;
  const TrustRoots* roots = nullptr;
};

struct HopResponse {
  std::uint16_t status = 0;
  HeaderPairs headers;  // already in the response form: lower-case names, sanitised values
  std::string body;
  // A redirect with a Location: the transfer was stopped after the head.
  bool redirect = false;
};

bool is_redirect_status(unsigned status) noexcept;

// Sends one request and reads its response: up to the head for a redirect with a Location,
// else the whole body, failing with ResponseTooLarge past `max_body` bytes.
std::variant<HopResponse, HttpError> run_hop(const HopRequest& request);

// True when `text` is a non-empty HTTP token (method or header name).
bool is_token(std::string_view text) noexcept;

void ensure_curl_initialised();

}  // namespace zelvik::http::detail

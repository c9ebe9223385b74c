// The health library's blocking HTTP client on libcurl: one POST at a time with a total time-out,
// a body cap, no redirects and no proxy from the environment; curl is handed the address as our
// URL parser serialises it. Its failures carry only a kind, so no address, header or token can
// reach an error text.
#pragma once

#include <chrono>
#include <initializer_list>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelvik/health/hrana.hpp"

namespace zelvik::health::detail {

struct HttpReply {
  std::uint16_t status = 0;
  std::string body;
  // The head arrived but the body broke off (or passed the cap); `body` holds what came.
  bool body_failed = false;
};

class BlockingHttp {
 public:
  // Roots: the system's, or only the certificates of `trust_pem` when given.
  BlockingHttp(std::chrono::milliseconds timeout, std::optional<std::string> trust_pem,
               std::size_t max_body = std::size_t{64} << 20);

  std::variant<HttpReply, HttpFailure> post(const std::string& url,
                                            const std::vector<std::pair<std::string, std::string>>& headers,
                                            std::string_view body) const;

 private:
  std::chrono::milliseconds timeout_;
  std::optional<std::string> trust_pem_;
  std::size_t max_body_;
};

// True for an https address, or an http one whose host is a loopback address or "localhost":
// the only places a credential may be sent.
bool is_credential_safe_url(std::string_view url);

// Scheme, host and port of an address, or nothing when it does not parse.
std::optional<std::string> origin_of(std::string_view url);

// The text with every occurrence of each non-empty secret replaced by "<redacted>".
std::string redact(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace zelvik::health::detail

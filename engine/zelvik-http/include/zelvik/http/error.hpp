// HttpError: a failed outbound request, with fixed display texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "zelvik/security/error.hpp"

namespace zelvik::http {

class HttpError {
 public:
  enum class Kind : std::uint8_t {
    Security,
    BudgetExhausted,
    TooManyRedirects,
    PerHostLimit,
    ResponseTooLarge,
    Network,
    InvalidRequest,
  };

  static HttpError security(security::SecurityError error) {
    HttpError e{Kind::Security, {}};
    e.security_ = std::move(error);
    return e;
  }
  static HttpError too_many_redirects(std::size_t limit) {
    return {Kind::TooManyRedirects, std::to_string(limit)};
  }
  static HttpError response_too_large(std::size_t cap) {
    return {Kind::ResponseTooLarge, std::to_string(cap)};
  }
  static HttpError network(std::string text) { return {Kind::Network, std::move(text)}; }
  static HttpError invalid_request(std::string text) {
    return {Kind::InvalidRequest, std::move(text)};
  }
  static HttpError budget_exhausted() { return {Kind::BudgetExhausted, {}}; }
  static HttpError per_host_limit(std::string host_key) {
    return {Kind::PerHostLimit, std::move(host_key)};
  }

  Kind kind() const noexcept { return kind_; }
  // The carried text (the host key of PerHostLimit, the limit or cap in decimal, the network or
  // request text); empty for kinds that carry none.
  const std::string& detail() const noexcept { return detail_; }
  // The guard's error of a Security error.
  const std::optional<security::SecurityError>& security_error() const noexcept { return security_; }
  // The display text, e.g. "request budget exhausted".
  std::string message() const;

  friend bool operator==(const HttpError&, const HttpError&) = default;

 private:
  HttpError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
  std::optional<security::SecurityError> security_;
};

}  // namespace zelvik::http

// HttpError: a failed outbound request, with fixed display texts.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zelvik::http {

class HttpError {
 public:
  enum class Kind : std::uint8_t {
    BudgetExhausted,
    PerHostLimit,
  };

  static HttpError budget_exhausted() { return {Kind::BudgetExhausted, {}}; }
  static HttpError per_host_limit(std::string host_key) {
    return {Kind::PerHostLimit, std::move(host_key)};
  }

  Kind kind() const noexcept { return kind_; }
  // The carried text (the host key of PerHostLimit); empty for kinds that carry none.
  const std::string& detail() const noexcept { return detail_; }
  // The display text, e.g. "request budget exhausted".
  std::string message() const;

  friend bool operator==(const HttpError&, const HttpError&) = default;

 private:
  HttpError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace zelvik::http

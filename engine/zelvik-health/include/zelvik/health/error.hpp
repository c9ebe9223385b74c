// HealthError: the one error of every operation of the health library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "zelvik/support/result.hpp"

namespace zelvik::health {

class HealthError {
 public:
  enum class Kind : std::uint8_t { MissingConfig, HttpStatus, Statement, Request, Invalid };

  // "missing config: " + key
  static HealthError missing_config(std::string key) { return {Kind::MissingConfig, std::move(key)}; }
  // "Turso HTTP " + status, then ": " + message when the message is not empty
  static HealthError http_status(std::uint16_t status, std::string message) {
    HealthError e{Kind::HttpStatus, std::move(message)};
    e.status_ = status;
    return e;
  }
  // "Turso request failed: " + message; the code is kept but never shown
  static HealthError statement(std::string message, std::optional<std::string> code) {
    HealthError e{Kind::Statement, std::move(message)};
    e.code_ = std::move(code);
    return e;
  }
  // "Turso request failed: " + text
  static HealthError request(std::string text) { return {Kind::Request, std::move(text)}; }
  // the text alone
  static HealthError invalid(std::string text) { return {Kind::Invalid, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  // The key, message or text the variant carries.
  const std::string& text() const noexcept { return text_; }
  // The HTTP status of HttpStatus; 0 for the other variants.
  std::uint16_t status() const noexcept { return status_; }
  // The database's error code of Statement.
  const std::optional<std::string>& code() const noexcept { return code_; }
  // The display text.
  std::string message() const;

  friend bool operator==(const HealthError&, const HealthError&) = default;

 private:
  HealthError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::uint16_t status_ = 0;
  std::optional<std::string> code_;
};

template <class T>
using Result = support::Result<T, HealthError>;

}  // namespace zelvik::health

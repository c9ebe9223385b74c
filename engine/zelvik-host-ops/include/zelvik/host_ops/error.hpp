// The one error of every host operation, and the result type the operations return.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zelvik/support/result.hpp"

namespace zelvik::host_ops {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, for the operations that take bytes.
inline ByteView bytes_of(std::string_view text) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class HostOpError {
 public:
  enum class Kind {
    CorruptInput,     // text
    OutputTooLarge,   // limit
    InvalidKeyIv,     // text
    DecryptFailed,    // -
    NotFound,         // text
    InvalidPattern,   // text
    InvalidSelector,  // text
    InvalidMode,      // mode
    EmptyKey,         // -
    PngError,         // text
  };

  static HostOpError corrupt_input(std::string text) { return {Kind::CorruptInput, std::move(text)}; }
  static HostOpError output_too_large(std::uint64_t limit) { return {Kind::OutputTooLarge, {}, limit}; }
  static HostOpError invalid_key_iv(std::string text) { return {Kind::InvalidKeyIv, std::move(text)}; }
  static HostOpError decrypt_failed() { return {Kind::DecryptFailed, {}}; }
  static HostOpError not_found(std::string text) { return {Kind::NotFound, std::move(text)}; }
  static HostOpError invalid_pattern(std::string text) { return {Kind::InvalidPattern, std::move(text)}; }
  static HostOpError invalid_selector(std::string text) { return {Kind::InvalidSelector, std::move(text)}; }
  static HostOpError invalid_mode(std::uint8_t mode) { return {Kind::InvalidMode, {}, mode}; }
  static HostOpError empty_key() { return {Kind::EmptyKey, {}}; }
  static HostOpError png_error(std::string text) { return {Kind::PngError, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  // The text value of the kinds that carry one; empty for the others.
  const std::string& text() const noexcept { return text_; }
  // The limit of OutputTooLarge or the mode of InvalidMode; 0 for the others.
  std::uint64_t number() const noexcept { return number_; }

  // The display text, e.g. "output exceeds max_output=10".
  std::string message() const;

  friend bool operator==(const HostOpError&, const HostOpError&) = default;

 private:
  HostOpError(Kind kind, std::string text, std::uint64_t number = 0)
      : kind_(kind), text_(std::move(text)), number_(number) {}

  Kind kind_;
  std::string text_;
  std::uint64_t number_;
};

// A value or the error that replaced it.
template <class T>
using Result = support::Result<T, HostOpError>;

}  // namespace zelvik::host_ops

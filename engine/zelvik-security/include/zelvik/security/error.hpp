// The one error type of the address guard and the digest and signature checks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zelvik::security {

// The constructor is private and each factory fixes one kind, so the kinds whose factories take no
// argument always start with an empty detail_. A new kind needs an enumerator, a factory and a
// case in message().
class SecurityError {
 public:
  enum class Kind : std::uint8_t {
    InvalidUrl,
    InsecureScheme,
    BlockedHost,
    NonPublicIp,
    SignatureInvalid,
    PublicKeyInvalid,
    KeyEncodingInvalid,
    Sha256Mismatch,
    Sha256HexInvalid,
  };

  static SecurityError invalid_url(std::string text) { return {Kind::InvalidUrl, std::move(text)}; }
  static SecurityError insecure_scheme(std::string text) {
    return {Kind::InsecureScheme, std::move(text)};
  }
  static SecurityError blocked_host(std::string text) { return {Kind::BlockedHost, std::move(text)}; }
  static SecurityError non_public_ip(std::string address) {
    return {Kind::NonPublicIp, std::move(address)};
  }
  // Takes no text because the verifier reports every failed signature alike; a wrong length and a
  // wrong value give equal errors.
  static SecurityError signature_invalid() { return {Kind::SignatureInvalid, {}}; }
  static SecurityError public_key_invalid() { return {Kind::PublicKeyInvalid, {}}; }
  static SecurityError key_encoding_invalid(std::string text) {
    return {Kind::KeyEncodingInvalid, std::move(text)};
  }
  static SecurityError sha256_mismatch() { return {Kind::Sha256Mismatch, {}}; }
  static SecurityError sha256_hex_invalid(std::string text) {
    return {Kind::Sha256HexInvalid, std::move(text)};
  }

  Kind kind() const noexcept { return kind_; }
  // The carried text; empty for the kinds that carry nothing.
  const std::string& detail() const noexcept { return detail_; }
  // The display text, e.g. "blocked host: localhost".
  std::string message() const;

  // Compares kind_ and detail_ together, so two BlockedHost errors naming different hosts are
  // unequal. Compare kind() when only the category matters.
  friend bool operator==(const SecurityError&, const SecurityError&) = default;

 private:
  // Must stay non-explicit: the factories return a braced pair, which an explicit constructor
  // would reject.
  SecurityError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace zelvik::security

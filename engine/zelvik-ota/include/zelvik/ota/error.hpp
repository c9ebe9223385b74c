// The one error of the signed resolver store, and the result types its operations return.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "zelvik/http/error.hpp"
#include "zelvik/security/error.hpp"

namespace zelvik::ota {

// An error is a kind plus one text, with extra fields that just a few kinds fill. The constructor
// is private, so errors are built through the static factories, which pair each kind with its
// data. Check kind() before using a detail accessor: io_code(), the revisions and http_status()
// stay at zero for the other kinds, and the two optionals stay empty.
class OtaError {
 public:
  // In display order of the store's error table; the numeric values are stable.
  enum class Kind : std::uint8_t {
    Security,
    Http,
    Io,
    InvalidJson,
    InvalidBase64,
    InvalidEnvelope,
    KeyIdNotPinned,
    InvalidSigningKey,
    SigningKeyMismatch,
    InvalidManifest,
    AntiReplay,
    Sha256Mismatch,
    InvalidModuleBytes,
    PublicFieldLeak,
    FetchStatus,
    InvalidPath,
  };

  // The text is taken from the wrapped error before that error is moved into security_; after the
  // move its message could no longer be relied on. http() keeps the same order.
  static OtaError security(security::SecurityError wrapped) {
    OtaError e{Kind::Security, wrapped.message()};
    e.security_ = std::move(wrapped);
    return e;
  }
  static OtaError http(http::HttpError wrapped) {
    OtaError e{Kind::Http, wrapped.message()};
    e.http_ = std::move(wrapped);
    return e;
  }
  // The description is separate from the code, so a caller can add context while io_code() still
  // gives the raw cause.
  static OtaError io(std::error_code code, std::string description) {
    OtaError e{Kind::Io, std::move(description)};
    e.io_code_ = code;
    return e;
  }
  static OtaError io(std::error_code code) { return io(code, code.message()); }
  static OtaError invalid_json(std::string t) { return {Kind::InvalidJson, std::move(t)}; }
  static OtaError invalid_base64(std::string t) { return {Kind::InvalidBase64, std::move(t)}; }
  static OtaError invalid_envelope(std::string t) { return {Kind::InvalidEnvelope, std::move(t)}; }
  static OtaError key_id_not_pinned(std::string key_id) { return {Kind::KeyIdNotPinned, std::move(key_id)}; }
  static OtaError invalid_signing_key(std::string t) { return {Kind::InvalidSigningKey, std::move(t)}; }
  static OtaError signing_key_mismatch(std::string t) { return {Kind::SigningKeyMismatch, std::move(t)}; }
  static OtaError invalid_manifest(std::string t) { return {Kind::InvalidManifest, std::move(t)}; }
  // text_ stays empty; to_string() builds the message from the two numbers. Both arguments have
  // the same type, so swapping them would compile and report the revisions the wrong way round.
  static OtaError anti_replay(std::uint64_t incoming, std::uint64_t stored) {
    OtaError e{Kind::AntiReplay, {}};
    e.incoming_ = incoming;
    e.stored_ = stored;
    return e;
  }
  static OtaError sha256_mismatch(std::string file) { return {Kind::Sha256Mismatch, std::move(file)}; }
  static OtaError invalid_module_bytes(std::string t) { return {Kind::InvalidModuleBytes, std::move(t)}; }
  static OtaError public_field_leak(std::string t) { return {Kind::PublicFieldLeak, std::move(t)}; }
  // text_ holds the URL alone, and the status stays a number so that callers can branch on it
  // without parsing the message.
  static OtaError fetch_status(std::string url, std::uint16_t status) {
    OtaError e{Kind::FetchStatus, std::move(url)};
    e.status_ = status;
    return e;
  }
  static OtaError invalid_path(std::string t) { return {Kind::InvalidPath, std::move(t)}; }

  Kind kind() const noexcept { return kind_; }
  // What the variant carries: its text, key id, file name, URL or wrapped error's text.
  const std::string& text() const noexcept { return text_; }
  std::error_code io_code() const noexcept { return io_code_; }
  std::uint64_t incoming_revision() const noexcept { return incoming_; }
  std::uint64_t stored_revision() const noexcept { return stored_; }
  std::uint16_t http_status() const noexcept { return status_; }
  const std::optional<security::SecurityError>& security_error() const noexcept { return security_; }
  const std::optional<http::HttpError>& http_error() const noexcept { return http_; }

  // The display text.
  std::string to_string() const;

 private:
  // Not explicit, so that the factories can return a braced pair of kind and text.
  OtaError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  Kind kind_;
  std::string text_;
  std::error_code io_code_;
  std::uint64_t incoming_ = 0;
  std::uint64_t stored_ = 0;
  std::uint16_t status_ = 0;
  std::optional<security::SecurityError> security_;
  std::optional<http::HttpError> http_;
};

// A value or the first failure.
template <class T>
class OtaResult {
 public:
  // Both constructors are implicit, so a function can return either a plain value or an OtaError.
  // The alternative is chosen by index, and ok() depends on the value being index 0.
  OtaResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  OtaResult(OtaError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const noexcept { return v_.index() == 0; }
  // True means success here, the reverse of OtaStatus, where a set optional is the failure.
  explicit operator bool() const noexcept { return ok(); }
  // std::get throws std::bad_variant_access when an error is held, so check ok() first. The same
  // holds for operator-> and operator*, and for error() on a success.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const OtaError& error() const& { return std::get<1>(v_); }
  OtaError&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, OtaError> v_;
};

// Success (nullopt) or the first failure.
using OtaStatus = std::optional<OtaError>;

}  // namespace zelvik::ota

// ProxyError: the error of every proxy operation and of every failed proxy request.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace zelvik::proxy {

class ProxyError {
 public:
  enum class Kind : std::uint8_t {
    NotStarted,
    InvalidConfig,
    UnknownSession,
    UnknownDecoder,
    BlockedUpstream,
    UpstreamFailed,
    TooManyRedirects,
    Cancelled,
    BindFailed,
    SpawnFailed,
    BodyTooLarge,
    DecoderFailed,
  };

  static ProxyError not_started() { return {Kind::NotStarted, {}}; }
  static ProxyError invalid_config(std::string detail) { return {Kind::InvalidConfig, std::move(detail)}; }
  static ProxyError unknown_session() { return {Kind::UnknownSession, {}}; }
  static ProxyError unknown_decoder() { return {Kind::UnknownDecoder, {}}; }
  static ProxyError blocked_upstream() { return {Kind::BlockedUpstream, {}}; }
  static ProxyError upstream_failed(std::string reason) { return {Kind::UpstreamFailed, std::move(reason)}; }
  static ProxyError too_many_redirects() { return {Kind::TooManyRedirects, {}}; }
  static ProxyError cancelled() { return {Kind::Cancelled, {}}; }
  static ProxyError bind_failed(std::string reason) { return {Kind::BindFailed, std::move(reason)}; }
  static ProxyError spawn_failed(std::string reason) { return {Kind::SpawnFailed, std::move(reason)}; }
  static ProxyError body_too_large(std::uint64_t cap) { return {Kind::BodyTooLarge, std::to_string(cap)}; }
  // `wasm_error` is the guest runtime error's display text.
  static ProxyError decoder_failed(std::string wasm_error) { return {Kind::DecoderFailed, std::move(wasm_error)}; }

  Kind kind() const noexcept { return kind_; }
  // The variant's payload as text (detail, reason, cap in decimal, guest error); may be empty.
  const std::string& detail() const noexcept { return detail_; }
  // The display text, e.g. "upstream request failed: " + reason.
  std::string message() const;
  // The HTTP status a request failing with this error answers.
  unsigned http_status() const noexcept;

  friend bool operator==(const ProxyError&, const ProxyError&) = default;

 private:
  ProxyError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

  Kind kind_;
  std::string detail_;
};

}  // namespace zelvik::proxy

// WasmError: every failure of the guest module runtime, with fixed display texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "zelvik/support/result.hpp"

namespace zelvik::wasm {

class WasmError {
 public:
  enum class Kind : std::uint8_t {
    ShaMismatch,            // expected, computed
    InvalidExpectedSha,     // text
    InvalidInput,           // text
    CompileFailed,          // text
    ImportRejected,         // text
    AbiMismatch,            // expected, got
    MissingExport,          // export name
    ModuleNotLoaded,        // module id
    CapabilityNotDeclared,  // capability, capabilities
    DecoderRejected,        // guest code
    GuestError,             // guest code
    FuelExhausted,          // -
    Trapped,                // text
  };

  static WasmError sha_mismatch(std::string expected, std::string computed) {
    return {Kind::ShaMismatch, std::move(expected), std::move(computed)};
  }
  static WasmError invalid_expected_sha(std::string text) {
    return {Kind::InvalidExpectedSha, std::move(text)};
  }
  static WasmError invalid_input(std::string text) { return {Kind::InvalidInput, std::move(text)}; }
  static WasmError compile_failed(std::string text) { return {Kind::CompileFailed, std::move(text)}; }
  static WasmError import_rejected(std::string text) {
    return {Kind::ImportRejected, std::move(text)};
  }
  static WasmError abi_mismatch(std::uint32_t expected, std::uint32_t got) {
    return {Kind::AbiMismatch, {}, {}, expected, got};
  }
  static WasmError missing_export(std::string name) { return {Kind::MissingExport, std::move(name)}; }
  static WasmError module_not_loaded(std::string id) {
    return {Kind::ModuleNotLoaded, std::move(id)};
  }
  static WasmError capability_not_declared(std::uint32_t capability, std::uint32_t capabilities) {
    return {Kind::CapabilityNotDeclared, {}, {}, capability, capabilities};
  }
  static WasmError decoder_rejected(std::int32_t code) {
    return {Kind::DecoderRejected, {}, {}, static_cast<std::uint32_t>(code)};
  }
  static WasmError guest_error(std::int32_t code) {
    return {Kind::GuestError, {}, {}, static_cast<std::uint32_t>(code)};
  }
  static WasmError fuel_exhausted() { return {Kind::FuelExhausted, {}}; }
  static WasmError trapped(std::string text) { return {Kind::Trapped, std::move(text)}; }

  Kind kind() const noexcept { return kind_; }
  // The carried text: the expected digest of ShaMismatch, the export name, the module id, ...
  const std::string& text() const noexcept { return text_; }
  // The computed digest of ShaMismatch.
  const std::string& computed() const noexcept { return computed_; }
  // AbiMismatch: expected and got; CapabilityNotDeclared: capability and capabilities.
  std::uint32_t first() const noexcept { return a_; }
  std::uint32_t second() const noexcept { return b_; }
  // The guest's code of DecoderRejected and GuestError.
  std::int32_t code() const noexcept { return static_cast<std::int32_t>(a_); }

  // The display text, e.g. "module not loaded: x".
  std::string message() const;

  friend bool operator==(const WasmError&, const WasmError&) = default;

 private:
  WasmError(Kind kind, std::string text, std::string computed = {}, std::uint32_t a = 0,
            std::uint32_t b = 0)
      : kind_(kind), text_(std::move(text)), computed_(std::move(computed)), a_(a), b_(b) {}

  Kind kind_;
  std::string text_;
  std::string computed_;
  std::uint32_t a_;
  std::uint32_t b_;
};

// A value or the error that replaced it.
template <class T>
using Result = support::Result<T, WasmError>;

}  // namespace zelvik::wasm

/*
 * Turns a stored error into one line of text chosen by its kind; text_, computed_, a_ and b_ are
 * shared fields whose meaning depends on that kind.
 */
#include "zelvik/wasm/error.hpp"

namespace zelvik::wasm {

std::string WasmError::message() const {
  switch (kind_) {
    case Kind::ShaMismatch:
      return "SHA-256 mismatch: expected " + text_ + ", got " + computed_;
    case Kind::InvalidExpectedSha: return "invalid expected SHA-256: " + text_;
    case Kind::InvalidInput: return "invalid input: " + text_;
    case Kind::CompileFailed: return "module compile failed: " + text_;
    case Kind::ImportRejected: return "import rejected: " + text_;
    // Here a_ is the expected version and b_ the one found: 1 and 2 give "expected 1, got 2". For
    // an undeclared capability they hold its number and the declared set.
    case Kind::AbiMismatch:
      return "ABI version mismatch: expected " + std::to_string(a_) + ", got " + std::to_string(b_);
    case Kind::MissingExport: return "missing export: " + text_;
    case Kind::ModuleNotLoaded: return "module not loaded: " + text_;
    case Kind::CapabilityNotDeclared:
      return "capability " + std::to_string(a_) + " not declared (capabilities=" +
             std::to_string(b_) + ")";
    case Kind::DecoderRejected:
      return "decoder rejected input (guest error " + std::to_string(code()) + ")";
    case Kind::GuestError: return "guest error " + std::to_string(code());
    case Kind::FuelExhausted: return "fuel exhausted";
    case Kind::Trapped: return "guest trapped: " + text_;
  }
  // Reached only when kind_ matches no case above.
  return text_;
}

}  // namespace zelvik::wasm

// The shared frame of the C interface: reading requests, the result envelope and redaction.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "zelvik/support/json.hpp"
#include "zelvik/support/redact.hpp"

namespace zelvik::ffi {

using support::Json;

// The body of a text-returning function gives either a value or an error text.
struct CallError {
  std::string message;
};
using Outcome = std::variant<Json, CallError>;

inline CallError fail(std::string message) { return CallError{std::move(message)}; }

// Reads a request text: NULL or non-UTF-8 bytes give "invalid argument", anything that is not
// exactly one JSON value gives "invalid JSON request". Any value is accepted, not only objects.
std::variant<Json, CallError> parse_request(const char* request);

// The reply text of an outcome: an object gets "ok": true, another value is wrapped under
// "value", an error becomes {"error": text, "ok": false}. NULL only if the text held a NUL byte.
char* envelope(const Outcome& outcome);
char* json_error(std::string_view message);

using support::redact_error_text;

// A component error's display text, redacted for leaving the engine.
inline std::string err_text(std::string_view display_text) { return redact_error_text(display_text); }

// Copies a text into an allocation that zelvik_engine_free_string releases.
char* into_reply(const std::string& text);

}  // namespace zelvik::ffi

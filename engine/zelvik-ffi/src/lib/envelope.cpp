/*
 * Frames both ends of a C call: request text is checked and parsed into one JSON value, and a
 * call's outcome is written back as malloc'd text. Success and failure replies both leave through
 * into_reply.
 */
#include "envelope.hpp"

#include <cstdlib>
#include <cstring>

#include "zelvik/support/text.hpp"

namespace zelvik::ffi {

std::variant<Json, CallError> parse_request(const char* request) {
  if (request == nullptr) return fail("invalid argument");
  const std::string_view text(request);
  if (!support::is_valid_utf8(text)) return fail("invalid argument");
  auto value = support::parse_json(text);
  if (!value) return fail("invalid JSON request");
  return std::move(*value);
}

char* into_reply(const std::string& text) {
  // A C reader would stop at an inner NUL and see a cut-off reply, so the whole text is refused.
  if (std::memchr(text.data(), '\0', text.size()) != nullptr) return nullptr;
  char* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

char* envelope(const Outcome& outcome) {
  if (const auto* error = std::get_if<CallError>(&outcome)) return json_error(error->message);
  const Json& value = std::get<Json>(outcome);
  Json reply;
  if (value.is_object()) {
    reply = value;
  } else {
    reply = Json::object();
    reply["value"] = value;
  }
  // Set last, so an "ok" inside the result is overwritten: {"a":1,"ok":false} leaves as
  // {"a":1,"ok":true}.
  reply["ok"] = true;
  return into_reply(support::write_json(reply));
}

char* json_error(std::string_view message) {
  Json reply = Json::object();
  reply["error"] = support::utf8_lossy(message);
  reply["ok"] = false;
  return into_reply(support::write_json(reply));
}

}  // namespace zelvik::ffi

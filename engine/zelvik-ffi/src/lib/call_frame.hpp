// The frame shared by the JSON exports: read the request, then take the engine.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "engine_slot.hpp"
#include "envelope.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::ffi {

inline constexpr char kNoEngine[] = "engine not initialized";

// A request that cannot be read reports its fault even when no engine runs; the engine handle
// lives until the work returns.
template <class Work>
Outcome with_request(const char* request, Work&& work) {
  auto parsed = parse_request(request);
  if (auto* error = std::get_if<CallError>(&parsed)) return *error;
  auto engine = take_engine();
  if (!engine) return fail(kNoEngine);
  return std::forward<Work>(work)(*engine, std::get<Json>(parsed));
}

inline bool is_text_argument(const char* text) {
  return text != nullptr && support::is_valid_utf8(std::string_view(text));
}

// The member of an object request, or null (also when the request is not an object).
inline const Json* member(const Json& request, const char* key) {
  if (!request.is_object()) return nullptr;
  auto it = request.find(key);
  return it == request.end() ? nullptr : &*it;
}

// A string member's text; none when absent or of another type.
inline std::optional<std::string_view> string_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

// A string member of at least one byte.
inline std::optional<std::string_view> non_empty_string(const Json& object, const char* key) {
  auto value = string_member(object, key);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace zelvik::ffi

// JSON values of the engine: objects are maps ordered by key in ascending byte order.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zelvik::support {

using Json = nlohmann::json;

// Nesting limit of arrays and objects in one document; the next level is refused.
inline constexpr int kJsonMaxDepth = 127;

// Reads exactly one JSON value (white space around it allowed). A repeated key keeps its last
// value. Gives nullopt for anything else: bad syntax, trailing characters, invalid UTF-8,
// nesting past kJsonMaxDepth. `error`, when given, receives the reader's description.
std::optional<Json> parse_json(std::string_view text, std::string* error = nullptr);

// Compact JSON: no white space, keys in ascending byte order, floats in their shortest
// round-trip form (1.0, 1e16, 1.5e-7), non-finite floats as null, control characters escaped.
std::string write_json(const Json& value);
void write_json(const Json& value, std::string& out);

// The JSON string literal of a text, with the writer's escaping.
std::string json_string_literal(std::string_view text);

// Writes a double the way write_json does.
void append_json_double(std::string& out, double value);

}  // namespace zelvik::support

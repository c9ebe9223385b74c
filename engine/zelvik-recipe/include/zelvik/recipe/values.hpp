// The scope of a recipe run and the small operations over it: templates, paths, and the
// conversions between JSON values, text and bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelvik/recipe/error.hpp"
#include "zelvik/support/json.hpp"

namespace zelvik::recipe {

using Json = support::Json;
using Bytes = std::vector<std::uint8_t>;

// Named JSON values, ordered by name. Values are immutable and shared, so copying a scope (one
// per ForEach item) copies no page bodies.
class Scope {
 public:
  using Value = std::shared_ptr<const Json>;

  Scope() = default;
  // The members of a JSON object; anything else gives an empty scope.
  static Scope from_json(const Json& object);

  void insert(std::string name, Json value);
  void insert(std::string name, Value value);
  // Nothing when the name is not bound.
  Value get(std::string_view name) const;
  bool contains(std::string_view name) const { return vars_.find(name) != vars_.end(); }
  std::size_t size() const noexcept { return vars_.size(); }

  // The whole scope as a JSON object.
  Json to_json() const;

 private:
  std::map<std::string, Value, std::less<>> vars_;
};

// Fills every "{{path}}" or "{{path|urlencode}}" with the value's text.
Result<std::string> render_template(std::string_view tmpl, const Scope& scope);
// Renders every string inside the value; keys, numbers, booleans and null stay as they are.
Result<Json> render_value_templates(Json value, const Scope& scope);

// "name.key.0": a variable, then object keys and array indexes. Nothing when any part is
// missing or of the wrong type.
std::optional<Json> lookup_path(const Scope& scope, std::string_view path);
// The same without copying: the value reached, sharing ownership with its variable.
Scope::Value find_path(const Scope& scope, std::string_view path);

// A step's input: a name holding "{{" is rendered as a template; any other is a path, and a
// missing one fails as InvalidStepInput for `kind`.
Result<Json> resolve_input(const Scope& scope, const std::optional<std::string>& input,
                           std::string_view default_name, std::string_view kind);

std::string value_to_text(const Json& value);
// A string's bytes, an array of byte numbers as those bytes, or the bytes of the value's text.
Bytes value_to_bytes(const Json& value);
// A string when the bytes are UTF-8, else an array of byte numbers.
Json bytes_to_value(Bytes bytes);

// Base64 in either alphabet, padded or not, with white space anywhere; the codec's failure text.
std::variant<Bytes, std::string> base64_decode_flexible(std::string_view text);

}  // namespace zelvik::recipe

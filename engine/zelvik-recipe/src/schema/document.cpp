/*
 * Reads recipe documents from JSON text into the schema types, without building a JSON tree for
 * the whole document first. Each record reader has a field table, and the loop switches on the
 * index that the record reader returns, so the table order and the case numbers must agree. The
 * nested readers share one JsonReader and each consumes exactly its own value, which leaves the
 * reader at the next member. The two public functions return either the parsed result or the error
 * as text.
 */
#include <string>
#include <utility>

#include "schema/step_reader.hpp"
#include "zelvik/recipe/schema.hpp"
#include "zelvik/support/json_reader.hpp"

namespace zelvik::recipe {
namespace {

using support::JsonField;
using support::JsonReader;
using support::JsonRecordReader;
using support::JsonToken;

// An entry's position is cast straight to RecipeKind, so the order must match the enumerators.
constexpr std::string_view kKinds[] = {"video", "html", "board"};
constexpr std::string_view kKindExpectation = "enum RecipeKind";

// Null reads like a missing field, so a mode with null headers keeps the spec's.
std::optional<HeaderMap> read_headers(JsonReader& r) {
  if (r.read_null()) return std::nullopt;
  return r.read_string_map();
}

// A string naming the kind, or an object whose single member names it with a null value.
RecipeKind read_kind(JsonReader& r) {
  const JsonToken token = r.peek();
  if (token == JsonToken::String) {
    return static_cast<RecipeKind>(r.read_variant(kKinds, kKindExpectation));
  }
  if (token != JsonToken::Object) r.invalid_type(kKindExpectation);
  // The offset is taken before the object is entered, so a wrong number of members is reported at
  // the object's start and not at the point where reading stopped.
  const std::size_t start = r.offset();
  const std::string malformed = support::json_invalid_type("map", kKindExpectation);
  r.begin_object();
  std::string key;
  // An empty object names no kind. With {"html": null} the search stops at index 1, the null is
  // accepted, and the check for a second key ends the object.
  if (!r.next_key(key)) r.fail_at(start, malformed);
  std::size_t index = 0;
  while (index < std::size(kKinds) && key != kKinds[index]) ++index;
  if (index == std::size(kKinds)) r.fail(support::json_unknown_variant(key, kKinds));
  if (!r.read_null()) r.invalid_type("unit variant");
  if (r.next_key(key)) r.fail_at(start, malformed);
  r.end_object();
  return static_cast<RecipeKind>(index);
}

RecipeDefaults read_defaults(JsonReader& r) {
  static constexpr JsonField kFields[] = {{"baseUrl"}, {"headers"}};
  RecipeDefaults d;
  JsonRecordReader rec(r, "RecipeDefaults", kFields);
  while (auto field = rec.next()) {
    if (*field == 0) d.base_url = r.read_optional_string();
    else d.headers = read_headers(r);
  }
  rec.finish();
  return d;
}

// Any mix of fields is accepted here. Which one takes effect, and whether there is one at all, is
// decided when the output is built.
OutputTemplate read_output(JsonReader& r) {
  static constexpr JsonField kFields[] = {{"url"}, {"headers"}, {"proxy"}, {"template"}, {"value"}};
  OutputTemplate o;
  JsonRecordReader rec(r, "OutputTemplate", kFields);
  while (auto field = rec.next()) {
    switch (*field) {
      case 0: o.url = r.read_optional_string(); break;
      case 1: o.headers = read_headers(r); break;
      case 2:
        // Null clears the field instead of being stored as a JSON null, which would otherwise
        // count as a proxy and appear in the output.
        if (r.read_null()) o.proxy.reset();
        else o.proxy = r.read_value();
        break;
      case 3: o.template_ = r.read_optional_string(); break;
      default: o.value = r.read_optional_string(); break;
    }
  }
  rec.finish();
  return o;
}

RecipeMode read_mode(JsonReader& r) {
  static constexpr JsonField kFields[] = {{"defaults"}, {"steps"}, {"output"}};
  RecipeMode m;
  JsonRecordReader rec(r, "RecipeMode", kFields);
  while (auto field = rec.next()) {
    switch (*field) {
      case 0: m.defaults = read_defaults(r); break;
      case 1: m.steps = schema::read_step_list(r); break;
      default: m.output = read_output(r); break;
    }
  }
  rec.finish();
  return m;
}

// When a mode name occurs twice the later definition replaces the earlier one. The map keeps names
// sorted, which is also the order in which an unknown-mode error lists them.
std::map<std::string, RecipeMode> read_modes(JsonReader& r) {
  std::map<std::string, RecipeMode> modes;
  std::string name;
  r.begin_object("a map");
  while (r.next_key(name)) modes.insert_or_assign(name, read_mode(r));
  r.end_object();
  return modes;
}

// The last field is handled by the default case, so a field appended to the table needs a case of
// its own, or it would be read as "modes".
RecipeSpec read_spec(JsonReader& r) {
  static constexpr JsonField kFields[] = {
      {"schemaVersion", true}, {"id", true},    {"kind", true},   {"defaults"},
      {"canResolvePattern"},   {"steps"},       {"output", true}, {"modes"}};
  RecipeSpec spec;
  JsonRecordReader rec(r, "RecipeSpec", kFields);
  while (auto field = rec.next()) {
    switch (*field) {
      // The number is only read here; RecipeEngine::execute is what rejects versions other than 1,
      // so such a document can still be loaded.
      case 0: spec.schema_version = r.read_integer<std::uint8_t>(); break;
      case 1: spec.id = r.read_string(); break;
      case 2: spec.kind = read_kind(r); break;
      case 3: spec.defaults = read_defaults(r); break;
      case 4: spec.can_resolve_pattern = r.read_optional_string(); break;
      case 5: spec.steps = schema::read_step_list(r); break;
      case 6: spec.output = read_output(r); break;
      default: spec.modes = read_modes(r); break;
    }
  }
  rec.finish();
  return spec;
}

// The error is picked by position, and a successful value is moved out, so a parsed spec is not
// copied.
template <class T>
std::variant<T, std::string> text_or_error(std::variant<T, support::JsonReadError> result) {
  if (auto* error = std::get_if<1>(&result)) return error->text();
  return std::move(std::get<0>(result));
}

}  // namespace

// Relies on kRecipeStepKinds listing the names in the order of the variant's alternatives.
std::string_view RecipeStep::kind_name() const noexcept { return kRecipeStepKinds[kind.index()]; }

std::variant<RecipeSpec, std::string> read_recipe_spec(std::string_view text) {
  return text_or_error(support::read_json_text(text, read_spec));
}

// Reads a bare list of steps with the same reader that handles "steps" inside a spec, so both
// accept the same step syntax.
std::variant<std::vector<RecipeStep>, std::string> read_recipe_steps(std::string_view text) {
  return text_or_error(support::read_json_text(text, schema::read_step_list));
}

}  // namespace zelvik::recipe

// Recipe documents: a declarative resolver read from a signed JSON artifact. The records hold
// what the document says; what can actually run is checked by the evaluator.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelvik/support/json.hpp"

namespace zelvik::recipe {

using Json = support::Json;
using HeaderMap = std::map<std::string, std::string>;

// One step of a pipeline, tagged by "op". Absent optional members stay absent: the evaluator
// gives each kind its own defaults.
struct RecipeStep {
  struct Fetch {
    std::string url;
    std::optional<std::string> method;
    std::optional<HeaderMap> headers;
    std::optional<std::string> body;
    std::optional<std::string> into;
  };
  struct JsonPath {
    std::optional<std::string> input;
    std::string path;
    std::optional<std::string> into;
  };
  struct Regex {
    std::optional<std::string> input;
    std::string pattern;
    std::optional<std::uint64_t> group;
    std::optional<std::string> into;
  };
  struct HtmlSelect {
    std::optional<std::string> input;
    std::string selector;
    std::optional<std::string> attr;
    std::optional<std::string> into;
  };
  struct Base64Decode {
    std::optional<std::string> input;
    std::optional<std::string> into;
  };
  struct UrlDecode {
    std::optional<std::string> input;
    std::optional<std::string> into;
  };
  struct Xor {
    std::optional<std::string> input;
    std::string key;
    bool key_base64 = false;
    std::optional<std::string> into;
  };
  struct Template {
    std::string template_;
    std::optional<std::string> into;
  };
  struct ForEach {
    std::optional<std::string> input;
    std::string as;
    std::optional<std::string> template_;
    std::vector<RecipeStep> steps;
    std::optional<std::string> into;
  };

  // Alternatives in the kinds' index order.
  using Kind = std::variant<Fetch, JsonPath, Regex, HtmlSelect, Base64Decode, UrlDecode, Xor,
                            Template, ForEach>;
  Kind kind;

  // "Fetch", "JsonPath", ...
  std::string_view kind_name() const noexcept;
};

enum class RecipeKind : std::uint8_t { Video, Html, Board };

struct RecipeDefaults {
  std::optional<std::string> base_url;
  std::optional<HeaderMap> headers;
};

struct OutputTemplate {
  std::optional<std::string> url;
  std::optional<HeaderMap> headers;
  std::optional<Json> proxy;
  std::optional<std::string> template_;
  std::optional<std::string> value;

  bool is_empty() const noexcept {
    return !url && !headers && !proxy && !template_ && !value;
  }
};

struct RecipeMode {
  RecipeDefaults defaults;
  std::vector<RecipeStep> steps;
  OutputTemplate output;
};

struct RecipeSpec {
  std::uint8_t schema_version = 0;
  std::string id;
  RecipeKind kind = RecipeKind::Video;
  RecipeDefaults defaults;
  std::optional<std::string> can_resolve_pattern;
  std::vector<RecipeStep> steps;
  OutputTemplate output;
  std::map<std::string, RecipeMode> modes;
};

// The names of the step kinds in index order.
inline constexpr std::string_view kRecipeStepKinds[] = {
    "Fetch", "JsonPath", "Regex", "HtmlSelect", "Base64Decode", "UrlDecode", "Xor", "Template",
    "ForEach"};

// A whole recipe document, or the first fault as a text ending in " at line L column C".
std::variant<RecipeSpec, std::string> read_recipe_spec(std::string_view text);

// A JSON array of steps (the form of every "steps" member), read the way a document reads its
// own step lists.
std::variant<std::vector<RecipeStep>, std::string> read_recipe_steps(std::string_view text);

}  // namespace zelvik::recipe

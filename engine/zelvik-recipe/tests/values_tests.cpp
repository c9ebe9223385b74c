/*
 * Checks the value layer that recipe steps rest on, without any network or document reading.
 * Templates and dotted paths are evaluated against a Scope of JSON values, values are converted to
 * text and bytes and back, and Base64 text is decoded leniently. Most tests are tables of input
 * and exact result, with errors folded into the same column as text in angle brackets. The last
 * test covers how copies of a Scope share their values.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "zelvik/recipe/values.hpp"

namespace zelvik::recipe {
namespace {

// The object lists b before a to show that rendering sorts keys, and the entry with an empty name
// is what the path "." finds.
Scope sample_scope() {
  return Scope::from_json(Json::parse(R"({
    "n": 3, "t": true, "z": null, "f": 1.5, "neg": -4, "s": "a b/é-._~",
    "o": {"b": 2, "a": [1, "x"]}, "list": [10, 20, 30], "": "empty name", "e": ""
  })"));
}

// Puts the error message in angle brackets so that one table column can hold both results and
// failures.
std::string rendered(std::string_view tmpl, const Scope& scope) {
  auto r = render_template(tmpl, scope);
  if (!r) return "<" + r.error().message() + ">";
  return *r;
}

TEST(RecipeTemplate, Renders) {
  const Scope scope = sample_scope();
  struct Case {
    std::string_view tmpl;
    std::string_view out;
  };
  // A template opens at the first "{{" and closes at the next "}}", so "{{{n}}" asks for a
  // variable called "{n", and closing braces without an opening are plain text. Null renders as
  // nothing. The filter encodes UTF-8 bytes, turning é into %C3%A9, and leaves -._~ alone.
  const Case cases[] = {
      {"plain }} text { here", "plain }} text { here"},
      {"", ""},
      {"{{n}}|{{t}}|{{z}}|{{f}}|{{neg}}", "3|true||1.5|-4"},
      {"{{ o }}", R"({"a":[1,"x"],"b":2})"},
      {"{{o.a.1}}{{list.+2}}", "x30"},
      {"{{s|urlencode}}", "a%20b%2F%C3%A9-._~"},
      {"{{ s | urlencode }}!", "a%20b%2F%C3%A9-._~!"},
      {"{{n}}{{n}}}}", "33}}"},
      {"{{{n}}", "<missing template variable: {n>"},
      // Rendered text is not scanned again.
      {"{{s}}", "a b/é-._~"},
      {"a {{ missing.path }}", "<missing template variable: missing.path>"},
      {"x {{n", "<invalid recipe: unterminated template in \"x {{n\">"},
      {"{{   }}", "<invalid recipe: empty {{}} template>"},
      {"{{|urlencode}}", "<invalid recipe: empty {{}} template>"},
      {"{{ a|b|c }}", "<invalid recipe: unsupported template expression \"a|b|c\" (at most one filter)>"},
      {"{{n|}}", "<invalid recipe: unsupported template filter \"\">"},
      {"{{n|URLENCODE}}", "<invalid recipe: unsupported template filter \"URLENCODE\">"},
      // The variable is looked up before the filter is checked.
      {"{{nope|lower}}", "<missing template variable: nope>"},
  };
  for (const Case& c : cases) EXPECT_EQ(rendered(c.tmpl, scope), c.out) << c.tmpl;
}

TEST(RecipeTemplate, RendersInsideValues) {
  const Scope scope = sample_scope();
  // Only string values are rendered: the key "{{n}}" stays as written, and the rendered 3 is the
  // string "3", not a number.
  auto r = render_value_templates(
      Json::parse(R"({"{{n}}": ["{{n}}", 1, null, {"k": "v{{t}}"}], "b": false})"), scope);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json::parse(R"({"{{n}}": ["3", 1, null, {"k": "vtrue"}], "b": false})"));
  // One failing string fails the whole value; the good element before it is not returned.
  auto bad = render_value_templates(Json::parse(R"(["ok", "{{gone}}"])"), scope);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "missing template variable: gone");
}

TEST(RecipePath, Lookups) {
  const Scope scope = sample_scope();
  struct Case {
    std::string_view path;
    std::optional<Json> found;
  };
  // Whitespace is trimmed around the whole path, not around segments, so "o. b" looks for " b".
  // Empty segments after the first are skipped, which makes "o..b." equal to "o.b". The first is
  // looked up even when empty, so "." finds the entry named "", while a blank path finds nothing.
  const Case cases[] = {
      {" n ", Json(3)},
      {"o.a.0", Json(1)},
      {"o..b.", Json(2)},
      {"list.+1", Json(20)},
      {"list.3", std::nullopt},
      {"list.-1", std::nullopt},
      {"list.1.5", std::nullopt},
      {"list.1", Json(20)},
      {"list.99999999999999999999", std::nullopt},
      {"s.0", std::nullopt},
      {"o.c", std::nullopt},
      {".", Json("empty name")},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"n .x", std::nullopt},
      {"o. b", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup_path(scope, c.path), c.found) << c.path;
}

TEST(RecipePath, ResolveInput) {
  const Scope scope = sample_scope();
  // Without an input, the fallback path is used. A plain input is a path and keeps the JSON type,
  // but one containing a template is rendered and becomes a string.
  EXPECT_EQ(*resolve_input(scope, std::nullopt, "o.b", "Regex"), Json(2));
  EXPECT_EQ(*resolve_input(scope, std::string("n"), "other", "Regex"), Json(3));
  EXPECT_EQ(*resolve_input(scope, std::string("{{n}}-{{t}}"), "other", "Regex"), Json("3-true"));
  auto missing = resolve_input(scope, std::string("o.\"q\""), "x", "JsonPath");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "invalid input for JsonPath: input variable \"o.\\\"q\\\"\" not found");
  auto bad_template = resolve_input(scope, std::string("{{gone}}"), "x", "JsonPath");
  ASSERT_FALSE(bad_template);
  EXPECT_EQ(bad_template.error().message(), "missing template variable: gone");
}

TEST(RecipeValues, Conversions) {
  EXPECT_EQ(value_to_text(Json::parse(R"({"b":[1,2.5],"a":"\""})")), R"({"a":"\"","b":[1,2.5]})");
  // The largest u64 must print exactly; going through a double would lose digits.
  EXPECT_EQ(value_to_text(Json::parse("18446744073709551615")), "18446744073709551615");
  EXPECT_EQ(value_to_text(Json(false)), "false");

  EXPECT_EQ(value_to_bytes(Json("hé")), (Bytes{'h', 0xC3, 0xA9}));
  // An array becomes raw bytes only if every element is an integer from 0 to 255. A single misfit
  // such as 256, 1.0 or -1 turns the whole array into its JSON text.
  EXPECT_EQ(value_to_bytes(Json::parse("[0, 255, 7]")), (Bytes{0, 255, 7}));
  EXPECT_EQ(value_to_bytes(Json::array()), Bytes{});
  EXPECT_EQ(value_to_bytes(Json::parse("[1, 256]")), (Bytes{'[', '1', ',', '2', '5', '6', ']'}));
  EXPECT_EQ(value_to_bytes(Json::parse("[1.0]")), (Bytes{'[', '1', '.', '0', ']'}));
  EXPECT_EQ(value_to_bytes(Json::parse("[-1]")), (Bytes{'[', '-', '1', ']'}));
  EXPECT_EQ(value_to_bytes(Json(nullptr)), Bytes{});
  EXPECT_EQ(value_to_bytes(Json(12)), (Bytes{'1', '2'}));

  // 0xFF cannot occur in UTF-8, so these bytes become an array of numbers, while valid UTF-8
  // becomes a string.
  EXPECT_EQ(bytes_to_value(Bytes{0xFF, 0x00}), Json::parse("[255, 0]"));
  EXPECT_EQ(bytes_to_value(Bytes{'o', 'k'}), Json("ok"));
  EXPECT_EQ(bytes_to_value(Bytes{}), Json(""));
  // Bytes that round-trip through a value.
  EXPECT_EQ(value_to_bytes(bytes_to_value(Bytes{0xC3, 0x28, 1})), (Bytes{0xC3, 0x28, 1}));
}

TEST(RecipeValues, FlexibleBase64) {
  auto text = [](std::string_view in) -> std::string {
    auto r = base64_decode_flexible(in);
    if (r.index() == 1) return "<" + std::get<1>(r) + ">";
    const Bytes& b = std::get<0>(r);
    return std::string(b.begin(), b.end());
  };
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Symbols in the messages are character codes: 61 is "=", 33 is "!" and 57 is "9". In "aGVsbG9="
  // seven symbols carry 42 bits for 40 bits of data, and "9" leaves a nonzero bit in the two spare
  // ones, so it is refused where "8" is accepted.
  const Case cases[] = {
      {"aGVsbG8=", "hello"},
      {"aGVs\nbG8=\r\n", "hello"},
      {" aG\u3000VsbG8 ", "hello"},
      {"aGVsbG8", "hello"},           // no padding, no + or /: the URL-safe unpadded decoder
      {"-_8=", "\xfb\xff"},             // URL-safe, padded
      {"-_8", "\xfb\xff"},              // URL-safe, unpadded
      {"+/8", "\xfb\xff"},              // standard without padding: padded at the second round
      {"", ""},
      {"aGVsbG8h=", "<Invalid symbol 61, offset 8.>"},  // padded to 12 at the second round,
      {"abcde", "<Invalid symbol 61, offset 5.>"},
      {"aGVsbG9=", "<Invalid last symbol 57, offset 6.>"},
      {"aG!s", "<Invalid symbol 33, offset 2.>"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.in), c.out) << c.in;
}

TEST(RecipeScope, CopiesShareValues) {
  Scope scope;
  scope.insert("big", Json(std::string(1 << 20, 'x')));
  Scope copy = scope;
  // Comparing the raw pointers shows that copying a Scope does not duplicate the 1 MiB string.
  EXPECT_EQ(copy.get("big").get(), scope.get("big").get());
  // Inserting into the copy replaces only the copy's entry; the original must still hold the long
  // string.
  copy.insert("big", Json(1));
  EXPECT_EQ(*scope.get("big"), Json(std::string(1 << 20, 'x')));
  EXPECT_EQ(scope.to_json().size(), 1u);
}

}  // namespace
}  // namespace zelvik::recipe

/*
 * Checks how recipe documents and step lists are read from JSON text, in both the object form and
 * the positional array form. The two readers return a variant holding the parsed value at index 0
 * or a fault message at index 1. Small helpers unwrap that variant: some expect success and hand
 * back the value, others expect a fault and strip its position so that tables can compare exact
 * wording. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>

#include "zelvik/recipe/schema.hpp"

namespace zelvik::recipe {
namespace {

// The fault's message without the " at line L column C" that follows it.
std::string fault_of(const std::variant<RecipeSpec, std::string>& r) {
  // The marker differs from the expected faults, so a document that is wrongly accepted shows up
  // as a plain mismatch instead of a bad variant access.
  if (r.index() == 0) return "<accepted>";
  const std::string& text = std::get<1>(r);
  // Searching from the end matters because a fault can quote input text. With no position suffix,
  // rfind gives npos and substr keeps the whole message.
  return text.substr(0, text.rfind(" at line "));
}

// Reads a document that must be valid. A failure is recorded without stopping the test, and the
// caller then gets a default RecipeSpec.
RecipeSpec accept(std::string_view text) {
  auto r = read_recipe_spec(text);
  // The streamed std::get runs only when the expectation fails, so it does not throw on a
  // successful read.
  EXPECT_EQ(r.index(), 0u) << text << " -> " << std::get<std::string>(r);
  return r.index() == 0 ? std::get<0>(std::move(r)) : RecipeSpec{};
}

// A document around one step list.
std::string with_steps(std::string_view steps) {
  // The argument is the complete JSON array, brackets included, since it is placed directly after
  // the "steps" key.
  return R"({"schemaVersion":1,"id":"r","kind":"video","output":{},"steps":)" + std::string(steps) +
         "}";
}

TEST(RecipeDocument, SmallestDocumentHoldsNothingOptional) {
  // These four members are the required ones. An empty id is accepted: the field must be present,
  // but its text may be empty.
  const RecipeSpec spec = accept(R"({"schemaVersion":1,"id":"","kind":"html","output":{}})");
  EXPECT_EQ(spec.schema_version, 1);
  EXPECT_EQ(spec.id, "");
  EXPECT_EQ(spec.kind, RecipeKind::Html);
  EXPECT_FALSE(spec.defaults.base_url);
  EXPECT_FALSE(spec.defaults.headers);
  EXPECT_FALSE(spec.can_resolve_pattern);
  EXPECT_TRUE(spec.steps.empty());
  EXPECT_TRUE(spec.output.is_empty());
  EXPECT_TRUE(spec.modes.empty());
}

TEST(RecipeDocument, FullObjectForm) {
  // One document gathers the lenient cases: 255 as the largest u8, a kind written as an object
  // with a null value, null for optional fields, repeated names inside headers and modes, and an
  // unknown member whose content is skipped even though it contains an "op" of the wrong type.
  const RecipeSpec spec = accept(R"({
    "schemaVersion": 255, "id": "site", "kind": {"board": null},
    "defaults": {"baseUrl": "https://a.test/", "headers": {"X": "1", "A": "2", "X": "3"}},
    "canResolvePattern": null,
    "steps": [{"op": "Template", "template": "t"}],
    "output": {"url": "{{u}}", "headers": null, "proxy": {"decoderId": "d", "extra": [1, {"k": null}]},
               "template": null, "value": "v"},
    "modes": {"b": {}, "a": {"defaults": {"baseUrl": null}, "steps": [], "output": {"value": "x"}},
              "b": {"output": {"template": "2"}}},
    "unknown": {"deep": [1, 2, {"op": 5}]}
  })");
  EXPECT_EQ(spec.schema_version, 255);
  EXPECT_EQ(spec.kind, RecipeKind::Board);
  EXPECT_EQ(*spec.defaults.base_url, "https://a.test/");
  // X appears twice in the headers and the later value, 3, wins. Repeated names are fine in a map,
  // while a repeated struct field such as id is refused.
  EXPECT_EQ(*spec.defaults.headers, (HeaderMap{{"A", "2"}, {"X", "3"}}));
  ASSERT_EQ(spec.steps.size(), 1u);
  EXPECT_EQ(spec.steps[0].kind_name(), "Template");
  EXPECT_EQ(*spec.output.url, "{{u}}");
  EXPECT_FALSE(spec.output.headers);
  // Null makes a field absent only at the level of the field itself; the null nested inside proxy
  // is kept as data.
  EXPECT_EQ(*spec.output.proxy, Json::parse(R"({"decoderId":"d","extra":[1,{"k":null}]})"));
  EXPECT_FALSE(spec.output.template_);
  EXPECT_EQ(*spec.output.value, "v");
  // Three modes are written, but b is repeated, so two remain.
  ASSERT_EQ(spec.modes.size(), 2u);
  EXPECT_FALSE(spec.modes.at("a").defaults.base_url);
  EXPECT_EQ(*spec.modes.at("a").output.value, "x");
  EXPECT_EQ(*spec.modes.at("b").output.template_, "2");  // the later mode of a name wins
}

TEST(RecipeDocument, ProxyNullIsAbsent) {
  // A proxy can hold arbitrary JSON, so null could have been stored as a value. It has to count as
  // absent, or is_empty would see an output with content.
  const RecipeSpec spec =
      accept(R"({"schemaVersion":1,"id":"r","kind":"video","output":{"proxy":null}})");
  EXPECT_FALSE(spec.output.proxy);
  EXPECT_TRUE(spec.output.is_empty());
}

TEST(RecipeDocument, ArrayForms) {
  // Positions stand for fields: version, id, kind, defaults, canResolvePattern, steps, output,
  // modes. The nested structs work the same way: output starts with url, headers, proxy and may
  // stop early, and its fifth element is value, which is where the mode's "p" lands. A mode lists
  // defaults, steps, output.
  const RecipeSpec spec = accept(
      R"([1, "r", "video", ["https://b.test", {"H": "v"}], "^https://", [["Base64Decode"]],
          ["{{a}}", null, {"decoderId": "x"}], {"m": [[], [], [null, null, null, null, "p"]]}])");
  EXPECT_EQ(*spec.defaults.base_url, "https://b.test");
  EXPECT_EQ(spec.defaults.headers->at("H"), "v");
  EXPECT_EQ(*spec.can_resolve_pattern, "^https://");
  EXPECT_EQ(spec.steps.size(), 1u);
  EXPECT_EQ(*spec.output.url, "{{a}}");
  EXPECT_EQ(spec.output.proxy->at("decoderId"), "x");
  EXPECT_EQ(*spec.modes.at("m").output.value, "p");
  // "modes" may be left out of the array form.
  EXPECT_TRUE(accept(R"([1, "r", "video", [], null, [], {}])").modes.empty());
}

TEST(RecipeDocument, Refusals) {
  // Each row pairs a whole document with the exact fault, without its position.
  struct Case {
    std::string_view text;
    std::string_view fault;
  };
  // When several fields are missing, the first in declaration order is named: {"kind":"video"}
  // also lacks id and output but reports schemaVersion. For arrays, the reported length is the
  // index of the first required element that is absent, not the element count. [1, "r", "video",
  // {}] has four elements, yet reports 6, because canResolvePattern and steps may be left out and
  // output sits at index 6.
  const Case cases[] = {
      {R"({"schemaVersion":1,"id":"r","kind":"video"})", "missing field `output`"},
      {R"({"schemaVersion":1,"kind":"video","modes":{"m":{"output":{"url":"x"}}}})",
       "missing field `id`"},
      {R"({"kind":"video"})", "missing field `schemaVersion`"},
      {R"({"schemaVersion":1,"id":"r","output":{}})", "missing field `kind`"},
      {R"({"schemaVersion":256,"id":"r","kind":"video","output":{}})",
       "invalid value: integer `256`, expected u8"},
      {R"({"schemaVersion":-1,"id":"r","kind":"video","output":{}})",
       "invalid value: integer `-1`, expected u8"},
      {R"({"schemaVersion":1.0,"id":"r","kind":"video","output":{}})",
       "invalid type: floating point `1.0`, expected u8"},
      {R"({"schemaVersion":"1","id":"r","kind":"video","output":{}})",
       "invalid type: string \"1\", expected u8"},
      {R"({"schemaVersion":1,"id":"r","kind":"Video","output":{}})",
       "unknown variant `Video`, expected one of `video`, `html`, `board`"},
      {R"({"schemaVersion":1,"id":"r","kind":1,"output":{}})",
       "invalid type: integer `1`, expected enum RecipeKind"},
      {R"({"schemaVersion":1,"id":"r","kind":{"board":1},"output":{}})",
       "invalid type: integer `1`, expected unit variant"},
      {R"({"schemaVersion":1,"id":"r","kind":{},"output":{}})",
       "invalid type: map, expected enum RecipeKind"},
      {R"({"schemaVersion":1,"id":"r","kind":{"video":null,"html":null},"output":{}})",
       "invalid type: map, expected enum RecipeKind"},
      {R"({"schemaVersion":1,"id":"r","kind":"video","output":{},"defaults":null})",
       "invalid type: null, expected struct RecipeDefaults"},
      {R"({"schemaVersion":1,"id":"r","kind":"video","output":{},"modes":null})",
       "invalid type: null, expected a map"},
      {R"({"schemaVersion":1,"id":"r","kind":"video","output":{},"steps":null})",
       "invalid type: null, expected a sequence"},
      {R"({"schemaVersion":1,"id":"r","kind":"video","output":{},"modes":{"m":"x"}})",
       "invalid type: string \"x\", expected struct RecipeMode"},
      {R"({"schemaVersion":1,"id":"r","kind":"video","output":null})",
       "invalid type: null, expected struct OutputTemplate"},
      {R"({"schemaVersion":1,"id":"r","id":"s","kind":"video","output":{}})",
       "duplicate field `id`"},
      {R"({"schemaVersion":1,"id":"r","kind":"video","output":{"headers":{"A":1}}})",
       "invalid type: integer `1`, expected a string"},
      {R"({"schemaVersion":1,"id":"r","kind":"video","output":{"headers":[]}})",
       "invalid type: sequence, expected a map"},
      {R"({"schemaVersion":1,"id":"r","kind":"video","output":{}} {})", "trailing characters"},
      {R"("recipe")", "invalid type: string \"recipe\", expected struct RecipeSpec"},
      {R"([1, "r", "video", {}])", "invalid length 6, expected struct RecipeSpec with 8 elements"},
      {R"([1])", "invalid length 1, expected struct RecipeSpec with 8 elements"},
      {R"([1, "r", "video", {}, null, [], {}, {}, 0])", "trailing characters"},
      {R"([1, "r", "video", null, null, [], {}])", "invalid type: null, expected struct RecipeDefaults"},
      {R"({"schemaVersion":1,"id":"r","kind":"video","output":[null,null,null,null,null,null]})",
       "trailing characters"},
      {R"({"schemaVersion":1,"id":"r","kind":"video","output":{},"steps":[{"op":"fetch","url":"u"}]})",
       "unknown variant `fetch`, expected one of `Fetch`, `JsonPath`, `Regex`, `HtmlSelect`, "
       "`Base64Decode`, `UrlDecode`, `Xor`, `Template`, `ForEach`"},
  };
  // The document is streamed so that a failing row can be identified.
  for (const Case& c : cases) EXPECT_EQ(fault_of(read_recipe_spec(c.text)), c.fault) << c.text;
}

TEST(RecipeDocument, NestingLimit) {
  // Builds a document nested exactly the given number of levels deep: the document object is one,
  // and the arrays under "x" supply the other levels - 1.
  auto nested = [](int levels) {
    std::string unknown(levels - 1, '[');
    unknown += std::string(levels - 1, ']');
    return R"({"schemaVersion":1,"id":"r","kind":"video","output":{},"x":)" + unknown + "}";
  };
  // 126 arrays plus the object make 127 levels, the deepest accepted; one more is refused. The
  // arrays belong to an unknown field, so the limit also covers content that is otherwise ignored.
  accept(nested(127));
  EXPECT_EQ(fault_of(read_recipe_spec(nested(128))), "recursion limit exceeded");
}

TEST(RecipeDocument, FaultsCarryTheirPosition) {
  // The second id begins the third line, and its key "id" with quotes fills columns 1 to 4. The
  // reported position is therefore the key's closing quote, not its start or its value.
  const auto r = read_recipe_spec("{\"schemaVersion\":1,\n\"id\":\"r\",\"kind\":\"video\",\"output\":{},\n\"id\":\"s\"}");
  EXPECT_EQ(std::get<std::string>(r), "duplicate field `id` at line 3 column 4");
}

// ---- steps

std::vector<RecipeStep> steps_of(std::string_view list) {
  // Same contract as accept, for a bare step list: failure is recorded and an empty list returned,
  // which one_step then reports as well.
  auto r = read_recipe_steps(list);
  EXPECT_EQ(r.index(), 0u) << list << " -> " << std::get<std::string>(r);
  return r.index() == 0 ? std::get<0>(std::move(r)) : std::vector<RecipeStep>{};
}

// Expects exactly one step of kind K and returns a copy of it, since the list it came from is
// local. On a mismatch it records a failure and returns an empty K.
template <class K>
K one_step(std::string_view list) {
  auto steps = steps_of(list);
  // The size is tested first, so steps[0] is not touched when the list is empty.
  if (steps.size() != 1 || !std::holds_alternative<K>(steps[0].kind)) {
    ADD_FAILURE() << list;
    return K{};
  }
  return std::get<K>(steps[0].kind);
}

// Counterpart of fault_of for step lists, whose reader returns a different variant type.
std::string step_fault(std::string_view list) {
  const auto r = read_recipe_steps(list);
  if (r.index() == 0) return "<accepted>";
  const std::string& text = std::get<1>(r);
  return text.substr(0, text.rfind(" at line "));
}

TEST(RecipeStepReader, EveryKindInObjectForm) {
  // The tag may follow other members, as url does here. Fetch has no input field, so "input" is
  // skipped as unknown, and names are case-sensitive: "Into" with a number is skipped too and does
  // not clash with into.
  const auto fetch = one_step<RecipeStep::Fetch>(
      R"([{"url":"u","op":"Fetch","method":"post","headers":{"A":"1","A":"2"},"body":"b","into":"r",
          "input":"ignored","Into":5}])");
  EXPECT_EQ(fetch.url, "u");
  EXPECT_EQ(*fetch.method, "post");
  EXPECT_EQ(*fetch.headers, (HeaderMap{{"A", "2"}}));
  EXPECT_EQ(*fetch.body, "b");
  EXPECT_EQ(*fetch.into, "r");

  // "from" is another name for input, so both fill the same field.
  const auto json = one_step<RecipeStep::JsonPath>(R"([{"op":"JsonPath","from":"x","path":"a.b"}])");
  EXPECT_EQ(*json.input, "x");
  EXPECT_EQ(json.path, "a.b");
  EXPECT_FALSE(json.into);

  // An empty pattern passes the reader. A null group reads the same as a missing one.
  const auto regex = one_step<RecipeStep::Regex>(R"([{"op":"Regex","pattern":"","group":1}])");
  EXPECT_EQ(regex.pattern, "");
  EXPECT_EQ(*regex.group, 1u);
  EXPECT_FALSE(one_step<RecipeStep::Regex>(R"([{"op":"Regex","pattern":"p","group":null}])").group);

  const auto html = one_step<RecipeStep::HtmlSelect>(R"([{"op":"HtmlSelect","selector":"a","attr":"href"}])");
  EXPECT_EQ(*html.attr, "href");

  one_step<RecipeStep::Base64Decode>(R"([{"op":"Base64Decode"}])");
  EXPECT_EQ(*one_step<RecipeStep::UrlDecode>(R"([{"op":"UrlDecode","input":"{{x}}"}])").input, "{{x}}");

  // A missing keyBase64 means false. Unlike group, it does not take null; the refusals below cover
  // that.
  const auto x = one_step<RecipeStep::Xor>(R"([{"op":"Xor","key":"k"}])");
  EXPECT_FALSE(x.key_base64);
  EXPECT_TRUE(one_step<RecipeStep::Xor>(R"([{"op":"Xor","key":"k","keyBase64":true}])").key_base64);

  // Template has no input, so "from" is an unknown member here and is ignored.
  EXPECT_EQ(one_step<RecipeStep::Template>(R"([{"op":"Template","template":"t","from":"x"}])").template_, "t");

  // Steps inside a ForEach may use an integer tag, the kind's index counted from 0: 0 is Fetch, 7
  // is Template and 8 is ForEach. The array [8,null,"z"] therefore means a ForEach with no input
  // and the item name "z". The loop's own "template" member is unknown to it and skipped, and a
  // blank name such as " " is accepted.
  const auto each = one_step<RecipeStep::ForEach>(
      R"([{"op":"ForEach","as":" ","template":"{{x}}","steps":[{"op":7,"template":"n"},[0,"u"],
          {"op":"ForEach","as":"y","steps":[[8,null,"z"]]}]}])");
  EXPECT_EQ(each.as, " ");
  ASSERT_EQ(each.steps.size(), 3u);
  EXPECT_EQ(std::get<RecipeStep::Template>(each.steps[0].kind).template_, "n");
  EXPECT_EQ(std::get<RecipeStep::Fetch>(each.steps[1].kind).url, "u");
  const auto& inner = std::get<RecipeStep::ForEach>(each.steps[2].kind);
  EXPECT_EQ(std::get<RecipeStep::ForEach>(inner.steps[0].kind).as, "z");
  // Leaving out steps gives an empty loop body, although a null there is refused.
  EXPECT_TRUE(one_step<RecipeStep::ForEach>(R"([{"op":"ForEach","as":"i"}])").steps.empty());
}

TEST(RecipeStepReader, ArrayForm) {
  // After the tag come the fields in order, here input then path. The optional into at the end may
  // be left off, while an unused optional field in the middle needs null to hold its place.
  EXPECT_EQ(one_step<RecipeStep::JsonPath>(R"([["JsonPath", null, "p"]])").path, "p");
  // The order for Xor is input, key, keyBase64, into.
  const auto x = one_step<RecipeStep::Xor>(R"([["Xor", "in", "k", true, "out"]])");
  EXPECT_EQ(*x.input, "in");
  EXPECT_EQ(*x.into, "out");
  EXPECT_TRUE(x.key_base64);
  one_step<RecipeStep::UrlDecode>(R"([["UrlDecode", "a", "b"]])");
  EXPECT_EQ(one_step<RecipeStep::Fetch>(R"([["Fetch", "u", null, null, null, null]])").url, "u");
}

TEST(RecipeStepReader, Refusals) {
  // Each row pairs a step list with the exact fault, without its position.
  struct Case {
    std::string_view list;
    std::string_view fault;
  };
  // Lengths in array faults leave out the tag, so ["Fetch"] has length 0 and ["Regex", "in"]
  // length 1. Giving both from and input is a duplicate of input, because they are one field.
  // Inside a ForEach, 9 is a well-formed index that is out of range, while -1 is not an index at
  // all, hence the two different messages. At the top level even a valid index such as 7 is
  // refused.
  const Case cases[] = {
      {R"(["Fetch"])", "invalid type: string \"Fetch\", expected a recipe step"},
      {R"([null])", "invalid type: null, expected a recipe step"},
      {R"([true])", "invalid type: boolean `true`, expected a recipe step"},
      {R"([{"url":"u"}])", "missing field `op`"},
      {R"([[]])", "missing field `op`"},
      {R"([{"op":"Fetch","url":"u","op":"Fetch"}])", "duplicate field `op`"},
      {R"([{"op":"Fetch"}])", "missing field `url`"},
      {R"([{"op":"ForEach"}])", "missing field `as`"},
      {R"([{"op":7,"template":"t"}])", "invalid type: integer `7`, expected variant identifier"},
      {R"([{"op":"ForEach","as":"i","steps":[{"op":9}]}])",
       "invalid value: integer `9`, expected variant index 0 <= i < 9"},
      {R"([{"op":"ForEach","as":"i","steps":[{"op":-1}]}])",
       "invalid type: integer `-1`, expected variant identifier"},
      {R"([{"op":"ForEach","as":"i","steps":null}])", "invalid type: null, expected a sequence"},
      {R"([{"op":"ForEach","as":"i","steps":[{"op":"Xor"}]}])", "missing field `key`"},
      {R"([{"op":"JsonPath","from":"a","input":"b","path":"p"}])", "duplicate field `input`"},
      {R"([{"op":"JsonPath","path":"p","path":"q"}])", "duplicate field `path`"},
      {R"([{"op":"Regex","pattern":"p","group":"1"}])", "invalid type: string \"1\", expected u64"},
      {R"([{"op":"Regex","pattern":"p","group":1.5}])", "invalid type: floating point `1.5`, expected u64"},
      {R"([{"op":"Regex","pattern":"p","group":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"op":"Xor","key":"k","keyBase64":"true"}])",
       "invalid type: string \"true\", expected a boolean"},
      {R"([{"op":"Xor","key":"k","keyBase64":null}])", "invalid type: null, expected a boolean"},
      {R"([{"op":"Fetch","url":"u","headers":{"A":1}}])", "invalid type: integer `1`, expected a string"},
      {R"([{"op":"Fetch","url":"u","headers":"A"}])", "invalid type: string \"A\", expected a map"},
      {R"([{"op":"Fetch","url":"u","body":{}}])", "invalid type: map, expected a string"},
      {R"([{"op":"Fetch","url":null}])", "invalid type: null, expected a string"},
      {R"([["Fetch"]])", "invalid length 0, expected struct variant RecipeStep::Fetch with 5 elements"},
      {R"([["Regex", "in"]])", "invalid length 1, expected struct variant RecipeStep::Regex with 4 elements"},
      {R"([["Template", "a", "b", "c"]])", "invalid length 3, expected 2 elements in sequence"},
      {R"([["Base64Decode", 1]])", "invalid type: integer `1`, expected a string"},
      {R"([["Xor", null, "k", null]])", "invalid type: null, expected a boolean"},
      {R"([[7, "t"]])", "invalid type: integer `7`, expected variant identifier"},
  };
  for (const Case& c : cases) EXPECT_EQ(step_fault(c.list), c.fault) << c.list;
  // Integer tags are taken inside a ForEach only, in both forms.
  EXPECT_EQ(one_step<RecipeStep::ForEach>(R"([{"op":"ForEach","as":"i","steps":[[7,"t"]]}])").steps.size(), 1u);
}

TEST(RecipeStepReader, StepFaultsEndTheDocument) {
  // A step's fault becomes the document's fault with its wording unchanged, both for the main
  // steps and for steps inside a mode.
  EXPECT_EQ(fault_of(read_recipe_spec(with_steps(R"([{"op":"Template"}])"))), "missing field `template`");
  EXPECT_EQ(fault_of(read_recipe_spec(
                R"({"schemaVersion":1,"id":"r","kind":"video","output":{},"modes":{"m":{"steps":[{"op":"X"}]}}})")),
            "unknown variant `X`, expected one of `Fetch`, `JsonPath`, `Regex`, `HtmlSelect`, "
            "`Base64Decode`, `UrlDecode`, `Xor`, `Template`, `ForEach`");
}

TEST(RecipeStepReader, NestedForEachCostsTwoLevels) {
  // The document object and the top-level "steps" array take two levels; every ForEach adds
  // its step and its "steps" array.
  auto doc = [](int depth) {
    // Opens the given number of loops around a single Template step, then closes each with its
    // array and object.
    std::string s;
    for (int i = 0; i < depth; ++i) s += R"({"op":"ForEach","as":"i","steps":[)";
    s += R"({"op":"Template","template":"t"})";
    for (int i = 0; i < depth; ++i) s += "]}";
    return with_steps("[" + s + "]");
  };
  // The innermost Template object takes one level as well: 2 + 62 * 2 + 1 = 127 just fits the
  // limit, while 63 loops need 129.
  accept(doc(62));
  EXPECT_EQ(fault_of(read_recipe_spec(doc(63))), "recursion limit exceeded");
}

}  // namespace
}  // namespace zelvik::recipe

// The evaluator with Fetch requests answered by a stub: control flow, every step kind, the
// output, and how Fetch builds its request.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "zelvik/http/client.hpp"
#include "zelvik/recipe/eval.hpp"

namespace zelvik::recipe {
namespace {

using http::HttpError;
using http::HttpRequest;
using http::HttpResponse;
using http::RequestBudget;

// Answers every request from a handler and keeps the requests it saw.
class StubTransport : public FetchTransport {
 public:
  using Handler = std::function<std::variant<HttpResponse, HttpError>(const HttpRequest&)>;
  // The handler runs while the stub's mutex is held, so it must not call send() or requests() on
  // the same stub, which would lock that mutex a second time.
  explicit StubTransport(Handler handler) : handler_(std::move(handler)) {}

  std::variant<HttpResponse, HttpError> send(const HttpRequest& request,
                                             const RequestBudget& budget) const override {
    // The budget is charged first. A request it refuses is neither recorded nor answered, so
    // requests() counts just those that got through.
    if (auto e = budget.consume()) return *e;
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return handler_(request);
  }

  // Returns a copy, so a caller can keep the list while further requests are recorded.
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  Handler handler_;
  // Mutable, like the list below, because send() is const in the transport interface yet has to
  // record.
  mutable std::mutex mutex_;
  mutable std::vector<HttpRequest> requests_;
};

HttpResponse reply(std::string body, std::uint16_t status = 200) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class EvalTest : public ::testing::Test {
 protected:
  // Pages by URL; anything else answers 404.
  std::map<std::string, HttpResponse> pages;
  // The handler looks pages up by exact URL at the time of each request, so a test may add or
  // clear entries between runs.
  std::shared_ptr<StubTransport> stub = std::make_shared<StubTransport>([this](const HttpRequest& r) {
    const auto it = pages.find(r.url);
    return it == pages.end() ? reply("missing", 404) : it->second;
  });
  // Declared after stub because its initialiser uses it; members are initialised in declaration
  // order.
  RecipeEngine engine{nullptr, stub};

  RecipeSpec spec(std::string_view text) {
    auto r = read_recipe_spec(text);
    if (r.index() != 0) {
      // Records the failure and goes on with an empty spec, so a mistake in a test's own JSON
      // shows up with the parser's message.
      ADD_FAILURE() << std::get<std::string>(r);
      return {};
    }
    return std::get<RecipeSpec>(std::move(r));
  }

  // A version-1 recipe from its remaining members.
  RecipeSpec recipe(std::string_view members) {
    // The members follow a comma, so the text passed in must hold at least one.
    return spec(R"({"schemaVersion":1,"id":"r","kind":"video",)" + std::string(members) + "}");
  }

  // The last argument is the number of requests the run may send; 16 is ample for tests that are
  // not about the budget.
  Result<Json> run(const RecipeSpec& s, const Json& params = Json::object(),
                   const Json& cfg = Json::object(), std::size_t budget = 16) {
    return engine.execute(s, params, cfg, RequestBudget(budget));
  }

  // Runs a recipe that should succeed. On an error it records a test failure as well as returning
  // null, so a test that expects null cannot pass by accident.
  Json ok(std::string_view members, const Json& params = Json::object(), const Json& cfg = Json::object()) {
    auto r = run(recipe(members), params, cfg);
    if (!r) {
      ADD_FAILURE() << members << " -> " << r.error().message();
      return nullptr;
    }
    return *r;
  }

  // Returns the message of a recipe that should fail. An unexpected success comes back as "<ok
  // ...>", which matches no expected message and shows the output in the report.
  std::string failure(std::string_view members, const Json& params = Json::object()) {
    auto r = run(recipe(members), params);
    if (r) return "<ok " + support::write_json(*r) + ">";
    return r.error().message();
  }
};

TEST_F(EvalTest, DocumentChecksComeFirst) {
  auto v2 = run(spec(R"({"schemaVersion":2,"id":"r","kind":"video","output":{"url":"x"}})"));
  ASSERT_FALSE(v2);
  ASSERT_TRUE(v2.error().get<RecipeError::UnsupportedSchemaVersion>());
  // The version is refused though the rest of the document would run.
  EXPECT_EQ(v2.error().message(), "unsupported recipe schemaVersion 2");
  // A blank id is refused before the mode is looked at.
  auto blank = run(spec(R"({"schemaVersion":1,"id":"  ","kind":"video","output":{}})"),
                   Json{{"mode", nullptr}});
  EXPECT_EQ(blank.error().message(), "invalid recipe: empty id");
}

// The "bad" mode holds a Fetch with a blank url, yet the other modes run: just the chosen mode's
// steps are checked. "none" is a real mode name here, which matters when reading the messages
// below.
TEST_F(EvalTest, ModeSelection) {
  const std::string modes = R"(
    "defaults": {"baseUrl": "https://top.test", "headers": {"X-Top": "1"}},
    "steps": [{"op": "Template", "template": "top"}],
    "output": {"template": "{{result}}|{{defaults}}"},
    "modes": {
      "hdr": {"defaults": {"headers": {"X-Mode": "{{params.v}}"}}, "steps": [{"op": "Template", "template": "hdr"}]},
      "none": {"output": {"value": "params.v"}},
      "bad": {"steps": [{"op": "Fetch", "url": " "}]}
    })";
  // No mode given, so the document's own steps and defaults apply. An object placed in a template
  // is written as compact JSON.
  EXPECT_EQ(ok(modes), R"(top|{"baseUrl":"https://top.test","headers":{"X-Top":"1"}})");
  // A mode's headers replace the document's whole; its missing baseUrl falls back; its empty
  // output falls back to the document's.
  EXPECT_EQ(ok(modes, {{"mode", "hdr"}, {"v", 7}}),
            R"(hdr|{"baseUrl":"https://top.test","headers":{"X-Mode":"7"}})");
  // The mode's own (empty) steps are used, not the document's.
  EXPECT_EQ(ok(modes, {{"mode", "none"}, {"v", 7}}), 7);

  struct Case {
    Json params;
    std::string_view message;
  };
  // A present mode must be a string, null included. Blank text counts as empty, but a name is
  // otherwise matched as written: " hdr" does not find "hdr". The available names are listed
  // sorted, not in document order.
  const Case cases[] = {
      {{{"mode", nullptr}}, "invalid recipe: params.mode must be a string"},
      {{{"mode", 1}}, "invalid recipe: params.mode must be a string"},
      {{{"mode", " \t"}}, "invalid recipe: empty mode"},
      {{{"mode", " hdr"}}, "invalid recipe: unknown mode \" hdr\" (available: bad, hdr, none)"},
      {{{"mode", "bad"}}, "invalid recipe: Fetch with empty url"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure(modes, c.params), c.message) << c.params;
  // Here "none" in the message says that the document has no modes at all.
  EXPECT_EQ(failure(R"("output":{"url":"x"})", {{"mode", "m"}}),
            "invalid recipe: unknown mode \"m\" (available: none)");
  // Parameters that are not an object name no mode.
  EXPECT_EQ(*run(recipe(R"("output":{"value":"params"})"), Json::array({1})), Json::array({1}));
}

TEST_F(EvalTest, InitialScope) {
  // Both numbers are rendered as text and joined, giving the string "12" and not a sum.
  EXPECT_EQ(ok(R"("output":{"template":"{{params.a}}{{cfg.b}}"})", {{"a", 1}}, {{"b", 2}}), "12");
  // Without chosen defaults there is no "defaults" variable.
  EXPECT_EQ(failure(R"("output":{"value":"defaults"})"), "missing template variable: defaults");
  // An empty headers object is kept, and no baseUrl entry is made up for the one that is absent.
  EXPECT_EQ(ok(R"("defaults":{"headers":{}},"output":{"value":"defaults"})"),
            Json::parse(R"({"headers":{}})"));
  // The variable shows the baseUrl as rendered, with its trailing slash; slashes are dealt with
  // when a Fetch joins the URL.
  EXPECT_EQ(ok(R"("defaults":{"baseUrl":"https://{{cfg.host}}/"},"output":{"value":"defaults"})",
               Json::object(), {{"host", "h.test"}}),
            Json::parse(R"({"baseUrl":"https://h.test/"})"));
  // Defaults are rendered before the run gets going, so a missing variable in them fails even a
  // recipe that never uses them.
  EXPECT_EQ(failure(R"("defaults":{"baseUrl":"{{cfg.none}}"},"output":{"url":"x"})"),
            "missing template variable: cfg.none");
}

TEST_F(EvalTest, Validation) {
  struct Case {
    std::string_view steps;
    std::string_view message;
  };
  // Fetch, HtmlSelect and ForEach refuse text of blanks, while Regex and Xor refuse just the empty
  // string. The nested case shows that checks go into a ForEach's steps without needing an input
  // to loop over.
  const Case cases[] = {
      {R"([{"op":"Fetch","url":" \n"}])", "invalid recipe: Fetch with empty url"},
      {R"([{"op":"Regex","pattern":""}])", "invalid recipe: Regex with empty pattern"},
      {R"([{"op":"HtmlSelect","selector":"  "}])", "invalid recipe: HtmlSelect with empty selector"},
      {R"([{"op":"Xor","key":""}])", "invalid recipe: Xor with empty key"},
      {R"([{"op":"ForEach","as":" "}])", "invalid recipe: ForEach with empty `as`"},
      {R"([{"op":"ForEach","as":"i","steps":[{"op":"Regex","pattern":""}]}])",
       "invalid recipe: Regex with empty pattern"},
      // Checks run before any step: the Template's missing variable is never reached.
      {R"([{"op":"Template","template":"{{x}}"},{"op":"Xor","key":""}])", "invalid recipe: Xor with empty key"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure(R"("output":{"url":"x"},"steps":)" + std::string(c.steps)), c.message) << c.steps;
  }
  // A pattern of spaces passes.
  auto steps = read_recipe_steps(R"([{"op":"Regex","pattern":" "},{"op":"Xor","key":" "}])");
  // A false result means that no problem was found. The Xor key of one space passes as well.
  EXPECT_FALSE(validate_steps(std::get<0>(steps)));
}

TEST_F(EvalTest, StepsStoreUnderIntoOrTheirDefault) {
  // The second step overwrites "a" under x with "b"; the third names no place, so "c" goes to
  // Template's default, "result". Hence "bc".
  EXPECT_EQ(ok(R"("steps":[{"op":"Template","template":"a","into":"x"},{"op":"Template","template":"b","into":"x"},
                          {"op":"Template","template":"c"}],
                 "output":{"template":"{{x}}{{result}}"})"),
            "bc");
  Scope scope;
  // No default headers, no base URL and a budget of one request; with no steps to run, none of it
  // is used.
  const ExecState state{std::nullopt, std::nullopt, nullptr, RequestBudget(1), stub};
  auto none = execute_steps({}, scope, state);
  ASSERT_TRUE(none);
  // Running no steps yields null, and the scope stays as empty as it was.
  EXPECT_EQ(*none, nullptr);
  EXPECT_EQ(scope.size(), 0u);
}

TEST_F(EvalTest, ExtractionSteps) {
  pages["https://s.test/page"] = reply(R"(<html><body>
      <a class="ep" href="/e/1">One</a><a class="ep" href="">Two</a><a class="ep">Three</a>
      <script>var cfg = {"file": "https:\/\/cdn.test\/v.m3u8", "n": [5, 6]};</script></body></html>)");
  // The J delimiter is needed because a pattern below contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  const Json out = ok(R"J(
    "defaults": {"baseUrl": "https://s.test"},
    "steps": [
      {"op": "Fetch", "url": "/page"},
      {"op": "HtmlSelect", "selector": "a.ep"},
      {"op": "HtmlSelect", "selector": "a.ep", "attr": "href", "into": "hrefs"},
      {"op": "HtmlSelect", "selector": "a.ep", "attr": "", "into": "texts"},
      {"op": "Regex", "pattern": "cfg = (\\{.*\\});", "into": "raw"},
      {"op": "JsonPath", "input": "raw", "path": "n.1", "into": "n"},
      {"op": "JsonPath", "input": "raw", "path": "file"},
      {"op": "Regex", "input": "json", "pattern": "cdn\\.(\\w+)", "group": 0, "into": "host"}
    ],
    "output": {"template": "{{items}}|{{hrefs}}|{{texts}}|{{n}}|{{json}}|{{host}}"})J");
  // Without "into" the link texts go to "items". The hrefs skip the link that has no such
  // attribute but keep the empty one, and an empty attr means the text. The Regex without "group"
  // stores its first group, which JsonPath parses: n.1 is 6. Group 0 is the whole match, so host
  // is "cdn.test" and not "test".
  EXPECT_EQ(out, R"(["One","Two","Three"]|["/e/1",""]|["One","Two","Three"]|6|https://cdn.test/v.m3u8|cdn.test)");
  // The selectors and the first Regex all work on the stored response, so one request serves the
  // recipe.
  EXPECT_EQ(stub->requests().size(), 1u);

  // Host operation failures carry their own text.
  EXPECT_EQ(failure(R"J("steps":[{"op":"Template","template":"abc"},{"op":"Regex","input":"result","pattern":"(x)"}],
                       "output":{"url":"x"})J"),
            "host op error: not found: (x)");
}

// A step, or a list of steps, with the message expected from it; shared by the two tests that
// follow.
struct Failure {
  std::string_view step;
  std::string_view message;
};

TEST_F(EvalTest, DecodingSteps) {
  struct Case {
    std::string_view steps;
    Json value;  // of the last step
  };
  // Base64 input may contain whitespace and lack padding. UrlDecode turns "+" into a space and
  // leaves malformed escapes such as %zz and a cut-off %4 as they are. Decoded bytes that are not
  // valid UTF-8 come back as an array of numbers, as with [255]. An input may be a variable path
  // or a template.
  const Case cases[] = {
      {R"([{"op":"Template","template":"  aGVs\nbG8  "},{"op":"Base64Decode","input":"result"}])", "hello"},
      {R"([{"op":"Base64Decode","input":"{{params.b}}"}])", Json::parse("[255, 0]")},
      {R"([{"op":"UrlDecode","input":"{{params.u}}"}])", "a/b c%zz%4"},
      {R"([{"op":"UrlDecode","input":"params.bad"}])", Json::parse("[255]")},
      // Xor over text, then back: the key is rendered, and may be Base64.
      {R"([{"op":"Xor","input":"params.x","key":"{{params.k}}"}])", "hello"},
      {R"([{"op":"Xor","input":"params.x","key":" AQ== ","keyBase64":true}])", "hello"},
      {R"([{"op":"Xor","input":"params.bytes","key":"\u0001"}])", "ab"},
      {R"([{"op":"Template","template":"{{params.n}}-{{params.x}}"}])", "3-idmmn"},
  };
  // Xor flips the lowest bit of each byte with key byte 1: "i" (105) becomes "h" (104), and the
  // bytes 96 and 99 become 97 and 98, the text "ab".
  const Json params = {{"b", "/w A"}, {"u", "a%2Fb+c%zz%4"}, {"bad", "%FF"}, {"x", "idmmn"},
                       {"k", "\x01"}, {"bytes", Json::parse("[96, 99]")}, {"n", 3}};
  for (const Case& c : cases) {
    // The last closing brace in the list belongs to the last step, so replacing it adds an "into"
    // to that step. Each case can then be read from "last", whatever the kind's default name is.
    EXPECT_EQ(ok(R"("output":{"value":"last"},"steps":)" + std::string(c.steps).replace(
                     std::string(c.steps).rfind('}'), 1, R"(,"into":"last"})"),
                 params),
              c.value)
        << c.steps;
  }
  // The numbers are the byte value and its position: in "a%2Fb..." the "%" is 37 at offset 1, and
  // "!" is 33 at offset 0. Base64Decode without an input reads "response", which nothing has set
  // here.
  const Failure failures[] = {
      {R"([{"op":"Base64Decode","input":"params.u"}])", "invalid input for Base64Decode: Invalid symbol 37, offset 1."},
      {R"([{"op":"Base64Decode"}])", "invalid input for Base64Decode: input variable \"response\" not found"},
      {R"([{"op":"Xor","input":"params.x","key":"!","keyBase64":true}])",
       "invalid input for Xor: key base64: Invalid symbol 33, offset 0."},
      // A key that renders empty reaches the host operation, which refuses it.
      {R"([{"op":"Xor","input":"params.x","key":"{{params.empty}}"}])", "host op error: empty key"},
      {R"([{"op":"Xor","input":"params.x","key":"{{params.none}}"}])", "missing template variable: params.none"},
  };
  // A copy with one more entry, kept apart from the values used by the cases that succeed.
  Json with_empty = params;
  with_empty["empty"] = "";
  for (const Failure& f : failures) {
    auto r = run(recipe(R"("output":{"url":"x"},"steps":)" + std::string(f.step)), with_empty);
    ASSERT_FALSE(r) << f.step;
    EXPECT_EQ(r.error().message(), f.message) << f.step;
  }
}

TEST_F(EvalTest, ForEach) {
  // One parameter for each sort of input: a real array, an array written as text with blanks
  // around it, text that parses to an object, text that does not parse, and a plain number.
  const Json params = {{"list", Json::parse(R"([{"id":1},{"id":2}])")},
                       {"text", " [1,2] "},
                       {"obj", "{}"},
                       {"junk", "[1,"},
                       {"num", 5}};
  struct Case {
    std::string_view step;
    Json value;
  };
  // With "as" set to "ep" each round sees the item as ep and its zero-based position as both index
  // and epIndex. The second item, with id 2, therefore renders "2@1/1".
  const Case cases[] = {
      // No nested steps and no template: the items themselves.
      {R"({"op":"ForEach","input":"params.list","as":"ep"})", params["list"]},
      {R"({"op":"ForEach","input":"params.list","as":"ep","template":"{{ep.id}}@{{index}}/{{epIndex}}"})",
       Json::parse(R"(["1@0/0","2@1/1"])")},
      // The last nested value; nested stores stay inside the item.
      {R"({"op":"ForEach","input":"params.text","as":"n","steps":[
            {"op":"Template","template":"<{{n}}>","into":"inner"},{"op":"Template","template":"{{inner}}!"}]})",
       Json::parse(R"(["<1>!","<2>!"])")},
      // "index" as the name sees the position, inserted after the item.
      {R"({"op":"ForEach","input":"params.list","as":"index","template":"{{index}}:{{indexIndex}}"})",
       Json::parse(R"(["0:0","1:1"])")},
  };
  for (const Case& c : cases) {
    // As in the decoding test, the last brace closes the ForEach itself, even when steps are
    // nested inside it, so the result can be read from "out".
    const std::string members = R"("output":{"value":"out"},"steps":[)" +
                                std::string(c.step).replace(std::string(c.step).rfind('}'), 1,
                                                            R"(,"into":"out"})") +
                                "]";
    EXPECT_EQ(ok(members, params), c.value) << c.step;
  }
  // Nothing a nested step stores reaches the outer scope; the default "into" replaces "items".
  EXPECT_EQ(failure(R"("steps":[{"op":"Template","template":"[7]","into":"items"},
                                {"op":"ForEach","as":"i","steps":[{"op":"Template","template":"x","into":"leak"}]}],
                      "output":{"template":"{{items}}{{leak}}"})"),
            "missing template variable: leak");
  // ForEach reads "items" when no input is named and writes its result there too, so the text
  // "[7]" is replaced by the parsed array.
  EXPECT_EQ(ok(R"("steps":[{"op":"Template","template":"[7]","into":"items"},{"op":"ForEach","as":"i"}],
                  "output":{"value":"items"})"),
            Json::parse("[7]"));

  // Text is parsed first, so "{}" fails for not being an array while "[1," fails for not being
  // JSON.
  const Failure failures[] = {
      {R"({"op":"ForEach","input":"params.obj","as":"i"})", "invalid input for ForEach: ForEach input is not an array"},
      {R"({"op":"ForEach","input":"params.num","as":"i"})", "invalid input for ForEach: ForEach input is not an array"},
      {R"({"op":"ForEach","input":"params.junk","as":"i"})",
       "invalid input for ForEach: ForEach input is a string, not a JSON array: "},
      {R"({"op":"ForEach","as":"i"})", "invalid input for ForEach: input variable \"items\" not found"},
      {R"({"op":"ForEach","input":"params.list","as":"i","steps":[{"op":"Template","template":"{{nope}}"}]})",
       "missing template variable: nope"},
  };
  for (const Failure& f : failures) {
    const std::string got = failure(R"("output":{"url":"x"},"steps":[)" + std::string(f.step) + "]", params);
    // Just the start of the message is compared, because the parser's own detail follows the
    // expected text for input that does not parse.
    EXPECT_EQ(got.substr(0, f.message.size()), f.message) << f.step;
  }
}

TEST_F(EvalTest, ForEachCap) {
  // Loops over the numbers 0 to n-1 with one Fetch for each. The budget of 1000 is well above the
  // cap, so the cap decides the outcome.
  auto over = [&](std::size_t n) {
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back(i);
    return run(recipe(R"("steps":[{"op":"ForEach","input":"params.l","as":"i","steps":[{"op":"Fetch","url":"https://s.test/{{i}}"}]}],
                         "output":{"url":"x"})"),
               {{"l", list}}, Json::object(), 1000);
  };
  // One item above the cap. The count is checked before the loop starts, as the empty request list
  // below confirms.
  auto r = over(201);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().get<RecipeError::ForEachOverCap>());
  EXPECT_EQ(r.error().message(), "ForEach count 201 exceeds cap 200");
  EXPECT_TRUE(stub->requests().empty());  // no item was processed
  // Every URL needs a page, since a 404 would fail the nested Fetch and with it the whole run.
  for (int i = 0; i < 200; ++i) pages["https://s.test/" + std::to_string(i)] = reply("ok");
  EXPECT_TRUE(over(200));
  // The refused run sent nothing, so all 200 requests come from the run exactly at the cap.
  EXPECT_EQ(stub->requests().size(), 200u);
}

TEST_F(EvalTest, Output) {
  struct Case {
    std::string_view output;
    Json value;
  };
  const Json params = {{"u", "https://v.test/a b"}, {"h", "X-Key"}, {"nested", {{"k", 1}}}};
  // After "template" comes "value", which wins over url and is trimmed before lookup. Otherwise
  // the result is an object of the url, headers and proxy given. Header names are rendered too,
  // and so are strings at any depth in proxy, while numbers and null stay as they are.
  const Case cases[] = {
      // "template" wins over everything else.
      {R"({"template":"t={{params.u|urlencode}}","value":"params","url":"x"})", "t=https%3A%2F%2Fv.test%2Fa%20b"},
      {R"({"value":" params.nested ","url":"x"})", Json{{"k", 1}}},
      {R"({"url":"{{params.u}}","headers":{"{{params.h}}":"v{{params.nested.k}}"},
           "proxy":{"decoderId":"d-{{params.nested.k}}","n":1,"l":["{{params.h}}",null]}})",
       Json::parse(R"({"url":"https://v.test/a b","headers":{"X-Key":"v1"},
                       "proxy":{"decoderId":"d-1","n":1,"l":["X-Key",null]}})")},
      {R"({"headers":{}})", Json::parse(R"({"headers":{}})")},
      {R"({"proxy":false})", Json::parse(R"({"proxy":false})")},
  };
  for (const Case& c : cases) {
    // The output refers to parameters alone, so these recipes need no steps.
    EXPECT_EQ(ok(R"("output":)" + std::string(c.output), params), c.value) << c.output;
  }
  // What counts is presence, not content: empty headers or a proxy of false passed above, while an
  // object with none of the five is refused.
  EXPECT_EQ(failure(R"("output":{})"), "invalid recipe: output has no template, value, url, headers, or proxy");
  // A path with an empty segment finds nothing, and the message repeats it as written.
  EXPECT_EQ(failure(R"("output":{"value":"params.a..b"})"), "missing template variable: params.a..b");
  EXPECT_EQ(failure(R"("output":{"url":"x","proxy":{"k":"{{nope}}"}})"), "missing template variable: nope");
}

TEST_F(EvalTest, CanResolve) {
  // Without a pattern the recipe accepts any text.
  EXPECT_TRUE(engine.can_resolve(recipe(R"("output":{})"), "anything"));
  const RecipeSpec s = recipe(R"("output":{},"canResolvePattern":"v\\.test/e/\\d+")");
  // The pattern is searched for within the text and need not cover it: the scheme before the match
  // and "?x" after it do no harm.
  EXPECT_TRUE(engine.can_resolve(s, "https://v.test/e/12?x"));
  EXPECT_FALSE(engine.can_resolve(s, "https://v.test/e/x"));
  // A pattern that does not compile yields false, not an error, even for text equal to the
  // pattern.
  EXPECT_FALSE(engine.can_resolve(recipe(R"("output":{},"canResolvePattern":"(")"), "("));
}

// ---- Fetch

class FetchTest : public EvalTest {
 protected:
  // Runs steps that send exactly one request and returns that request. The params must contain
  // "a", since the default header A is rendered from it.
  HttpRequest sent(std::string_view steps, const Json& params = Json::object()) {
    // With no pages the Fetch is answered 404 and the run fails, which does not matter here: the
    // request has been recorded by then.
    pages.clear();
    // The stub keeps requests from earlier calls in the same test, so the check below looks for
    // one more than before.
    const std::size_t before = stub->requests().size();
    auto r = run(recipe(R"("defaults":{"baseUrl":"https://b.test//","headers":{"A":"{{params.a}}","Z":"z"}},
                         "output":{"url":"x"},"steps":)" + std::string(steps)),
                 params);
    const auto requests = stub->requests();
    if (requests.size() != before + 1) {
      ADD_FAILURE() << steps << (r ? "" : " -> " + r.error().message());
      return {};
    }
    return requests.back();
  }
};

TEST_F(FetchTest, BuildsTheRequest) {
  const Json params = {{"a", "1"}, {"p", "/x?q"}};
  struct Case {
    std::string_view step;
    std::string_view url;
  };
  const Case urls[] = {
      {R"({"op":"Fetch","url":" HTTPS://Up.test/p "})", "HTTPS://Up.test/p"},
      {R"({"op":"Fetch","url":"http://a.test"})", "http://a.test"},
      {R"({"op":"Fetch","url":"/path"})", "https://b.test/path"},
      {R"({"op":"Fetch","url":"//path"})", "https://b.test//path"},
      {R"({"op":"Fetch","url":"{{params.p}}"})", "https://b.test/x?q"},
      {R"({"op":"Fetch","url":"httpx://a"})", "https://b.test/httpx://a"},
  };
  for (const Case& c : urls) EXPECT_EQ(sent("[" + std::string(c.step) + "]", params).url, c.url) << c.step;

  HttpRequest plain = sent(R"([{"op":"Fetch","url":"/"}])", params);
  // With no method given the request is a GET without a body, carrying the rendered defaults:
  // params.a supplies the "1".
  EXPECT_EQ(plain.method, "GET");
  EXPECT_FALSE(plain.body);
  EXPECT_EQ(plain.headers, (http::HeaderPairs{{"A", "1"}, {"Z", "z"}}));
  EXPECT_FALSE(plain.referer);
  EXPECT_FALSE(plain.forward_referer);

  // Step headers override defaults of the exact same name; names are rendered too.
  HttpRequest post = sent(R"([{"op":"Fetch","url":"/","method":" post ","body":"q={{params.a|urlencode}}&é",
                               "headers":{"A":"step","a":"lower","{{params.a}}-H":"v"}}])",
                          params);
  // The method is trimmed and put in upper case. The body is sent as rendered, so just the part
  // piped through urlencode is escaped and "é" stays.
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(*post.body, "q=1&é");
  // "A" from the step replaces the default "1", while "a" is a separate name and is kept beside
  // it. The pairs come out sorted by byte, capitals before small letters.
  EXPECT_EQ(post.headers, (http::HeaderPairs{{"1-H", "v"}, {"A", "step"}, {"Z", "z"}, {"a", "lower"}}));
}

TEST_F(FetchTest, DefaultHeadersSeeTheCurrentScope) {
  // Default headers are rendered once up front (for "defaults") and again at every Fetch, so a
  // step that replaces a variable they use changes the next request.
  pages["https://b.test/1"] = reply(R"({"t":"tok-1"})");
  pages["https://b.test/2"] = reply("ok");
  // The empty JsonPath selects the whole parsed response, so storing it under "params" replaces
  // the parameters and params.t changes from "none" to "tok-1".
  auto r = run(recipe(R"("defaults":{"baseUrl":"https://b.test","headers":{"X-Token":"{{params.t}}"}},
                        "steps":[{"op":"Fetch","url":"/1"},{"op":"JsonPath","path":"","into":"params"},
                                 {"op":"Fetch","url":"/2"}],
                        "output":{"template":"{{response}} {{defaults.headers.X-Token}}"})"),
               {{"t", "none"}});
  ASSERT_TRUE(r) << r.error().message();
  // The "defaults" variable keeps the value rendered at the start, even though the second request
  // used the new token.
  EXPECT_EQ(*r, "ok none");
  const auto requests = stub->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers, (http::HeaderPairs{{"X-Token", "none"}}));
  EXPECT_EQ(requests[1].headers, (http::HeaderPairs{{"X-Token", "tok-1"}}));
}

TEST_F(FetchTest, Failures) {
  pages["https://b.test/blocked"] = reply("challenge", 200);
  // The status is 200, so it is this flag alone that makes the fetch fail.
  pages["https://b.test/blocked"].cloud_blocked = true;
  pages["https://b.test/gone"] = reply("gone", 404);
  pages["https://b.test/redirect"] = reply("", 302);
  // The literal is split because a "b" straight after \xFF would be read as part of the hex
  // escape. The length is the three bytes a, 0xFF and b.
  pages["https://b.test/bytes"] = reply(std::string("a\xFF" "b", 3));
  // Gives the error message or, on success, the response written as JSON, which is why the
  // expected text for /bytes has quotes around it.
  auto message = [&](std::string_view members) {
    auto r = run(recipe(R"("output":{"value":"response"},)" + std::string(members)));
    return r ? support::write_json(*r) : r.error().message();
  };
  // Ends in a comma so that the steps can be appended directly.
  const std::string base = R"("defaults":{"baseUrl":"https://b.test"},)";
  EXPECT_EQ(message(base + R"("steps":[{"op":"Fetch","url":"{{params.e}}"}])"), "missing template variable: params.e");
  // The header's missing variable is not reported: the rendered URL is checked for blanks before
  // the headers are rendered. Validation lets the step pass because "{{e}}" itself is not blank.
  EXPECT_EQ(message(R"("steps":[{"op":"Template","template":" ","into":"e"},{"op":"Fetch","url":"{{e}}","headers":{"A":"{{nope}}"}}])"),
            "invalid recipe: Fetch URL renders empty");
  // The JSON escape puts a real tab in the URL, and the message shows it escaped again.
  EXPECT_EQ(message(R"("steps":[{"op":"Fetch","url":"page\t1"}])"),
            "invalid recipe: relative Fetch URL \"page\\t1\" with no defaults.baseUrl");
  EXPECT_EQ(message(base + R"("steps":[{"op":"Fetch","url":"/blocked"}])"), "fetch blocked by Cloudflare");
  EXPECT_EQ(message(base + R"("steps":[{"op":"Fetch","url":"/gone"}])"), "fetch failed with HTTP 404");
  // A redirect status that reaches the step is a failure just like a 404.
  EXPECT_EQ(message(base + R"("steps":[{"op":"Fetch","url":"/redirect"}])"), "fetch failed with HTTP 302");
  // The byte that is not valid UTF-8 is replaced by U+FFFD, and the fetch still succeeds.
  EXPECT_EQ(message(base + R"("steps":[{"op":"Fetch","url":"/bytes"}])"), "\"a\uFFFDb\"");
  EXPECT_EQ(stub->requests().size(), 4u);  // nothing was sent for the first three

  // Two fetches on a budget of one: the first succeeds and the second is refused by the budget,
  // which surfaces as an Http error. It calls run() directly because it needs its own budget.
  auto r = run(recipe(base + R"("steps":[{"op":"Fetch","url":"/bytes"},{"op":"Fetch","url":"/bytes"}],"output":{"url":"x"})"),
               Json::object(), Json::object(), 1);
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().get<RecipeError::Http>());
  EXPECT_EQ(r.error().message(), "http error: request budget exhausted");
}

TEST_F(FetchTest, FetchStepDirectly) {
  pages["https://b.test/a"] = reply("body");
  Scope scope;
  scope.insert("p", Json("a"));
  // Calls the step without an engine, so the base URL and the budget are set by hand; the url
  // "/{{p}}" renders to "/a" and is joined to the base.
  const ExecState state{std::nullopt, "https://b.test", nullptr, RequestBudget(2), stub};
  auto r = fetch_step("/{{p}}", std::nullopt, std::nullopt, std::nullopt, scope, state);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "body");
}

}  // namespace
}  // namespace zelvik::recipe

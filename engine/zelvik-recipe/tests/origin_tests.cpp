// Whole recipes against the fake origin over TLS, through the engine's HTTP client and the test
// network: pages fetched, values extracted, items looped over, failures reported.
#include <gtest/gtest.h>

#include <string>

#include "zelvik/http/client.hpp"
#include "zelvik/recipe/eval.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

namespace zelvik::recipe {
namespace {

using testkit::FakeOrigin;
using testkit::Reply;

// Members are built in declaration order, and each later one uses the earlier: the origin takes
// the CA, the network takes the CA and the origin's port, and the engine's client takes the
// network's policy. Reordering them would read members that are not yet constructed. GoogleTest
// builds a new fixture for each test, so routes and the request log do not carry over.
class OriginTest : public ::testing::Test {
 protected:
  testkit::TestCa ca;
  FakeOrigin origin{ca, {"origin.test", "other.test"}};
  testkit::TestNetwork net{ca, origin.port()};
  RecipeEngine engine = RecipeEngine::with_http_client(http::ZelvikHttpClient({}, net.policy()));

  // Wraps the given members in a fixed document opening and a closing brace, so the caller passes
  // comma-separated members without outer braces. The third argument to execute supplies what
  // recipes read as cfg, here a region of "eu".
  Result<Json> run(std::string_view members, const Json& params = Json::object(), std::size_t budget = 16) {
    auto spec = read_recipe_spec(R"({"schemaVersion":1,"id":"site","kind":"video",)" +
                                 std::string(members) + "}");
    // An unreadable document is a mistake in the test itself, so it records a failure with the
    // reader's message. It still returns an error, because a Result has to reach the caller.
    if (spec.index() != 0) {
      ADD_FAILURE() << std::get<std::string>(spec);
      return RecipeError(RecipeError::InvalidRecipe{"unreadable"});
    }
    return engine.execute(std::get<RecipeSpec>(spec), params, Json{{"region", "eu"}},
                          http::RequestBudget(budget));
  }
};

TEST_F(OriginTest, ResolvesThroughPagesAndItems) {
  origin.route("/show/42", Reply::text(R"(<ul>
      <li><a class="ep" href="/ep/1">Pilot</a></li>
      <li><a class="ep" href="/ep/2">Second</a></li></ul>)",
                                       200, "text/html"));
  origin.route("/ep/1", Reply::text(R"(<script>player.setup({"src":"https://cdn.test/1.m3u8"})</script>)"));
  origin.route("/ep/2", Reply::text(R"(<script>player.setup({"src":"https://cdn.test/2.m3u8"})</script>)"));
  origin.route("/api/key", Reply::text(R"({"data":{"key":"c2VjcmV0","ttl":60}})", 200, "application/json"));

  // The id 42 turns "show/{{params.id|urlencode}}" into "show/42", resolved against baseUrl. The
  // selector yields two hrefs, and the loop fetches each, cuts the setup argument out with the
  // regex and reads its src, which leaves two addresses in streams. The key reply then goes
  // through JsonPath and Base64Decode into key, which the output uses.
  auto r = run(R"J(
    "defaults": {"baseUrl": "https://origin.test/", "headers": {"Referer": "https://origin.test/{{params.id}}",
                                                                "X-Region": "{{cfg.region}}"}},
    "steps": [
      {"op": "Fetch", "url": "show/{{params.id|urlencode}}"},
      {"op": "HtmlSelect", "selector": "a.ep", "attr": "href", "into": "links"},
      {"op": "ForEach", "input": "links", "as": "link", "into": "streams", "steps": [
        {"op": "Fetch", "url": "{{link}}"},
        {"op": "Regex", "pattern": "setup\\((\\{.*?\\})\\)"},
        {"op": "JsonPath", "input": "match", "path": "src"}
      ]},
      {"op": "Fetch", "url": "https://origin.test/api/key", "method": "post", "body": "{\"ep\":{{params.id}}}",
       "headers": {"Content-Type": "application/json"}},
      {"op": "JsonPath", "path": "data.key"},
      {"op": "Base64Decode", "input": "json", "into": "key"}
    ],
    "output": {"url": "{{streams.1}}", "headers": {"X-Key": "{{key}}"}, "proxy": {"decoderId": "dec-{{cfg.region}}"}}
  )J",
               {{"id", 42}});
  ASSERT_TRUE(r) << r.error().message();
  // List indexes in templates start at 0, so streams.1 is the second episode's address.
  EXPECT_EQ(*r, Json::parse(R"({"url":"https://cdn.test/2.m3u8","headers":{"X-Key":"secret"},
                                "proxy":{"decoderId":"dec-eu"}})"));

  const auto requests = origin.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/show/42");
  EXPECT_EQ(requests[1].target, "/ep/1");
  EXPECT_EQ(requests[2].target, "/ep/2");
  // The default headers go out on all four requests. The last one sets a Content-Type of its own,
  // so this also checks that step headers add to the defaults instead of replacing them.
  for (const auto& req : requests) {
    EXPECT_EQ(req.header("X-Region"), "eu");
    EXPECT_EQ(req.header("Referer"), "https://origin.test/42");
  }
  // The step spells the method "post"; the origin must see it in upper case.
  EXPECT_EQ(requests[3].method, "POST");
  // In {"ep":{{params.id}}} the first two closing braces end the template and the third stays as
  // JSON text.
  EXPECT_EQ(requests[3].body, R"({"ep":42})");
  EXPECT_EQ(requests[3].header("Content-Type"), "application/json");
}

TEST_F(OriginTest, ChallengePagesAreBlocked) {
  origin.route("/interstitial", Reply::challenge_page());
  origin.route("/mitigated", Reply::cf_mitigated());
  for (const char* path : {"/interstitial", "/mitigated"}) {
    auto r = run(std::string(R"("steps":[{"op":"Fetch","url":"https://origin.test)") + path +
                 R"("}],"output":{"value":"response"})");
    // The path is streamed because both replies run through the same loop body.
    ASSERT_FALSE(r) << path;
    EXPECT_TRUE(r.error().get<RecipeError::FetchBlocked>()) << r.error().message();
  }
}

TEST_F(OriginTest, StatusOutsideSuccessFails) {
  origin.route("/teapot", Reply::text("no", 418));
  auto r = run(R"("steps":[{"op":"Fetch","url":"https://origin.test/teapot"}],"output":{"value":"response"})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "fetch failed with HTTP 418");
  // No route exists for this path, and the origin answers 404. The status is read from the typed
  // error here, where the case above checks the message.
  auto missing = run(R"("steps":[{"op":"Fetch","url":"https://origin.test/nowhere"}],"output":{"value":"response"})");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().get<RecipeError::FetchStatus>());
  EXPECT_EQ(missing.error().get<RecipeError::FetchStatus>()->status, 404);
}

TEST_F(OriginTest, BudgetBoundsTheWholeRun) {
  origin.route("/item", Reply::text("x"));
  const std::string loop = R"("steps":[{"op":"ForEach","input":"params.items","as":"i",
      "steps":[{"op":"Fetch","url":"https://origin.test/item?n={{i}}"}]}],"output":{"value":"items"})";
  Json items = Json::array();
  for (int i = 0; i < 5; ++i) items.push_back(i);
  // Five items need five fetches, so a budget equal to the number of requests is enough.
  EXPECT_TRUE(run(loop, {{"items", items}}, 5));
  // The first run left five requests in the log; without clearing it, the count below would be
  // eight instead of three.
  origin.clear_log();
  auto r = run(loop, {{"items", items}}, 3);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "http error: request budget exhausted");
  // The fourth fetch is refused before it is sent, so the origin sees exactly the three that the
  // budget allowed.
  EXPECT_EQ(origin.requests().size(), 3u);
}

TEST_F(OriginTest, ClientRefusalsBecomeHttpErrors) {
  // A name that resolves to a private address never gets a connection.
  auto r = run(R"("steps":[{"op":"Fetch","url":"https://private.test/"}],"output":{"value":"response"})");
  ASSERT_FALSE(r);
  ASSERT_TRUE(r.error().get<RecipeError::Http>());
  // rfind with position 0 can match only at the start, which makes this a prefix check that leaves
  // the rest of the message open.
  EXPECT_EQ(r.error().message().rfind("http error: ", 0), 0u) << r.error().message();
  EXPECT_EQ(origin.connections(), 0u);
}

}  // namespace
}  // namespace zelvik::recipe

// http_fetch through the engine's client against the fake origin on the test network, and a
// resolver that fetches and names a stream.
#include <gtest/gtest.h>

#include "host_probe.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/support/json.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

using namespace zelvik::wasm;
using namespace zelvik::wasm::testing;
using namespace zelvik::testkit;
using zelvik::http::RequestBudget;
using zelvik::support::Json;

namespace {

// Sends guest fetches through a real client to a local fake origin, then checks both the reply the
// guest sees and the request the origin recorded. The members build on one another: the origin
// needs the CA, the network needs the CA and the origin's port, the runtime needs the network's
// policy, and the probe needs the runtime and the budget, so their order must stay. The probe's
// budget and the fixture's share one count, which lets a test read what a guest call has spent.
// Requests lie at 1000 in guest memory and replies at 20000, so a reply has to be read before the
// next fetch.
class HttpFetchTest : public ::testing::Test {
 protected:
  TestCa ca;
  FakeOrigin origin{ca, {"origin.test"}};
  TestNetwork net{ca, origin.port()};
  WasmRuntime rt{std::make_shared<const zelvik::http::ZelvikHttpClient>(
      zelvik::http::HttpClientOptions{}, net.policy())};
  RequestBudget budget{16};
  Probe probe{rt, budget};

  void SetUp() override {
    origin.route("/echo", [](const RecordedRequest&) { return Reply::text("pong"); });
  }

  // Calls http_fetch with the request text and a room of out_cap bytes at 20000.
  std::int32_t fetch(std::string_view request, std::uint32_t out_cap = 40000) {
    std::uint32_t req = probe.put(1000, request);
    // The default room ends at 60000, inside the 65536 bytes of memory. A request longer than
    // 19000 bytes would run into the reply area.
    return probe.call("http_fetch", {req, static_cast<std::uint32_t>(request.size()), 20000, out_cap});
  }
  // Takes the result of the latest fetch as n. A result of zero or less fails the test but still
  // gives an empty Json, so the caller carries on.
  Json reply(std::int32_t n) {
    EXPECT_GT(n, 0);
    auto json = zelvik::support::parse_json(probe.get(20000, n > 0 ? n : 0));
    EXPECT_TRUE(json);
    return json ? *json : Json();
  }
  RecordedRequest last() {
    auto log = origin.requests();
    EXPECT_FALSE(log.empty());
    return log.empty() ? RecordedRequest{} : log.back();
  }
  std::vector<std::string> header_names(const RecordedRequest& r) {
    std::vector<std::string> names;
    for (const auto& [n, v] : r.headers) names.push_back(n);
    return names;
  }
};

TEST_F(HttpFetchTest, ReplyObject) {
  Reply r = Reply::text("pong");
  r.headers.emplace_back("X-Two", "1");
  r.headers.emplace_back("X-Two", "2");
  origin.route("/hop", Reply::redirect(302, "/reply"));
  origin.route("/reply", r);
  std::int32_t n = fetch(R"({"url":"https://origin.test/hop"})");
  std::string text = probe.get(20000, n > 0 ? n : 0);
  // The body is "pong" in base64, and finalUrl is the address after the redirect, not the one
  // asked for. The headers between the two checked ends are left open, since the test sets only
  // some of them.
  EXPECT_TRUE(text.starts_with(R"({"bodyB64":"cG9uZw==","cloudBlocked":false,"cloudSignal":"none","finalUrl":"https://origin.test/reply","headers":[)"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(],"status":200})")) << text;
  Json headers = reply(n)["headers"];
  std::vector<std::string> twos;
  for (const Json& pair : headers)
    if (pair[0] == "x-two") twos.push_back(pair[1]);
  EXPECT_EQ(twos, (std::vector<std::string>{"1", "2"}));

  origin.route("/challenge", Reply::challenge_page());
  // A 403 is still a successful fetch with a reply object; the cloud members tell the guest that
  // it met a challenge.
  Json challenged = reply(fetch(R"({"url":"https://origin.test/challenge"})"));
  EXPECT_EQ(challenged["status"], 403);
  EXPECT_EQ(challenged["cloudSignal"], "challenge");
  EXPECT_EQ(challenged["cloudBlocked"], true);
}

TEST_F(HttpFetchTest, RequestMembers) {
  EXPECT_EQ(fetch(R"({"url":5})"), -1);
  EXPECT_EQ(fetch(R"(["https://origin.test/echo"])"), -1);
  EXPECT_EQ(fetch("not json"), -1);
  // The malformed requests are refused before anything is sent.
  EXPECT_TRUE(origin.requests().empty());

  // Nothing but a URL: a GET without body or headers of the guest's.
  ASSERT_GT(fetch(R"({"url":"https://origin.test/echo"})"), 0);
  RecordedRequest plain = last();
  EXPECT_EQ(plain.method, "GET");
  EXPECT_EQ(plain.body, "");
  EXPECT_FALSE(plain.header("referer"));

  // The method is written in upper case before it goes out.
  ASSERT_GT(fetch(R"({"url":"https://origin.test/echo","method":"post","body":"x"})"), 0);
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(last().body, "x");

  // Object headers go out in key order, a non-text member as the empty text.
  ASSERT_GT(fetch(R"({"url":"https://origin.test/echo","headers":{"x-b":"2","x-a":1}})"), 0);
  RecordedRequest h = last();
  auto names = header_names(h);
  auto a = std::find(names.begin(), names.end(), "x-a"), b = std::find(names.begin(), names.end(), "x-b");
  ASSERT_NE(a, names.end());
  ASSERT_NE(b, names.end());
  EXPECT_LT(a, b);
  EXPECT_EQ(h.header("x-a"), "");
  EXPECT_EQ(h.header("x-b"), "2");
  // The pair form can repeat a name, which an object cannot express reliably.
  ASSERT_GT(fetch(R"({"url":"https://origin.test/echo","headers":[["x-c","3"],["x-c","4"]]})"), 0);
  EXPECT_EQ(last().header_values("x-c"), (std::vector<std::string>{"3", "4"}));

  const std::size_t before = origin.requests().size();
  // A value that is not text is refused in the pair form, though the object form above sends it as
  // empty text. A bodyB64 of the wrong type is refused too, with no fallback to body.
  for (const char* bad : {
           R"({"url":"https://origin.test/echo","headers":[["x-c"]]})",
           R"({"url":"https://origin.test/echo","headers":[["x-c",1]]})",
           R"({"url":"https://origin.test/echo","headers":null})",
           R"({"url":"https://origin.test/echo","headers":"x-c: 3"})",
           R"({"url":"https://origin.test/echo","bodyB64":7,"body":"x"})",
           R"({"url":"https://origin.test/echo","bodyB64":"!!"})",
       })
    EXPECT_EQ(fetch(bad), -1) << bad;
  EXPECT_EQ(origin.requests().size(), before);
}

TEST_F(HttpFetchTest, Bodies) {
  struct Case {
    const char* request;
    std::string body;
  };
  // A null bodyB64 counts as absent, so body is used; a text one wins over body. "eHl6" is already
  // complete for "xyz", and the surplus padding after it is accepted. A body that is not text goes
  // out empty.
  const std::vector<Case> cases = {
      {R"({"url":"https://origin.test/echo","method":"PUT","bodyB64":null,"body":"x"})", "x"},
      {R"({"url":"https://origin.test/echo","method":"PUT","bodyB64":"eHl6","body":"x"})", "xyz"},
      {R"({"url":"https://origin.test/echo","method":"PUT","bodyB64":"eHl6=="})", "xyz"},
      {R"({"url":"https://origin.test/echo","method":"PUT","bodyB64":"eHk="})", "xy"},
      {R"({"url":"https://origin.test/echo","method":"PUT","body":7})", ""},
  };
  for (const Case& c : cases) {
    ASSERT_GT(fetch(c.request), 0) << c.request;
    EXPECT_EQ(last().body, c.body) << c.request;
  }
}

TEST_F(HttpFetchTest, Referer) {
  // The referer is sent only on a boolean true. When both spellings are present, forwardReferer
  // decides, so its "yes" blocks the referer despite the other member being true.
  ASSERT_GT(fetch(R"({"url":"https://origin.test/echo","referer":"https://r.test/",)"
                  R"("forwardReferer":"yes","forward_referer":true})"), 0);
  EXPECT_FALSE(last().header("referer"));
  ASSERT_GT(fetch(R"({"url":"https://origin.test/echo","referer":"https://r.test/","forward_referer":true})"), 0);
  EXPECT_EQ(last().header("referer"), "https://r.test/");
  ASSERT_GT(fetch(R"({"url":"https://origin.test/echo","referer":"https://r.test/","forwardReferer":true})"), 0);
  EXPECT_EQ(last().header("referer"), "https://r.test/");
}

TEST_F(HttpFetchTest, TooSmallRoomAfterTheRequestWasCounted) {
  // The size of the reply is known only after the exchange, so the -2 has already cost one
  // request: the origin saw it and the budget fell from 16 to 15.
  EXPECT_EQ(fetch(R"({"url":"https://origin.test/echo"})", 16), -2);
  EXPECT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(budget.remaining(), 15u);
  // Output room past the end of memory.
  std::uint32_t req = probe.put(1000, R"({"url":"https://origin.test/echo"})");
  EXPECT_EQ(probe.call("http_fetch", {req, 34, Probe::kMemory - 10, 1000}), -1);
}

TEST_F(HttpFetchTest, BudgetRunsOut) {
  RequestBudget two(2);
  // This probe has its own budget of two, so the fixture's 16 stay untouched.
  Probe limited(rt, two);
  std::uint32_t req = limited.put(1000, R"({"url":"https://origin.test/echo"})");
  EXPECT_GT(limited.call("http_fetch", {req, 34, 20000, 40000}), 0);
  EXPECT_GT(limited.call("http_fetch", {req, 34, 20000, 40000}), 0);
  EXPECT_EQ(limited.call("http_fetch", {req, 34, 20000, 40000}), -1);
  // The third call failed before it reached the origin.
  EXPECT_EQ(origin.requests().size(), 2u);
  // Refused addresses fail the same way.
  std::uint32_t priv = limited.put(1000, R"({"url":"https://10.0.0.1/"})");
  EXPECT_EQ(limited.call("http_fetch", {priv, 26, 20000, 40000}), -1);
}

TEST_F(HttpFetchTest, ResolverFetchesAndNamesAStream) {
  origin.route("/start", Reply::redirect(302, "/live/master.m3u8"));
  origin.route("/live/master.m3u8", Reply::text("#EXTM3U\n"));
  const ModuleKey key = ModuleKey::resolver("vod", "res");
  load(rt, key, "resolver");
  const std::string cfg = R"({"url":"https://origin.test/start","headers":{"x-token":"t"}})";

  // The guest fetches cfg, takes finalUrl from the reply as quoted JSON text and puts it into its
  // answer unchanged, which is why it adds no quotes itself.
  auto out = rt.invoke_resolver(key, "stream", "{}", cfg, budget);
  ASSERT_TRUE(out.ok()) << error_text(out);
  EXPECT_EQ(*out, R"({"url":"https://origin.test/live/master.m3u8","proxy":{"decoderId":"xor"}})");
  EXPECT_EQ(origin.requests("/start").at(0).header("x-token"), "t");
  // Following the redirect did not cost a second unit.
  EXPECT_EQ(budget.remaining(), 15u);

  // A reply that does not fit is fetched again with a larger room: two requests.
  auto retry = rt.invoke_resolver(key, "fetch_retry", "{}", cfg, budget);
  ASSERT_TRUE(retry.ok()) << error_text(retry);
  EXPECT_EQ(budget.remaining(), 13u);

  RequestBudget none(0);
  // With nothing left to spend, http_fetch gives the guest -1, and the guest passes it on with
  // fail(n).
  EXPECT_EQ(error_text(rt.invoke_resolver(key, "fetch", "{}", cfg, none)), "guest error -1");
  // A room of 16 bytes cannot hold the reply object, so the guest reports -2 without trying again.
  EXPECT_EQ(error_text(rt.invoke_resolver(key, "fetch_small", "{}", cfg, budget)), "guest error -2");
}

}  // namespace

// Resolve and invoke against the fake origin over TLS, through the engine's own clients under the
// test network policy, with a tree signed at test time.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.hpp"
#include "lib/calls.hpp"
#include "lib/engine_slot.hpp"
#include "lib/sources.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

namespace zelvik::ffi {
namespace {

using testing::SignedTree;
using testkit::Reply;

// Served as is for the direct wasm source and masked for the two decoded ones.
// DecodedStreamsPlayThroughAProxySession looks for its first line and its target duration in what
// the proxy hands out, so a change to either tag must be made there too.
const std::string kPlaylist =
    "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:4\n#EXTINF:4.0,\nseg0.ts\n#EXT-X-ENDLIST\n";

// XOR with one fixed byte undoes itself, so a decoder applies the same operation to get the text
// back. The leading '#' (0x23) goes out as 0x79, 'y', so the served body no longer starts like a
// playlist. The text is taken by value, which leaves kPlaylist as it was.
std::string obfuscated(std::string text) {
  for (char& c : text) c = static_cast<char>(c ^ 0x5A);
  return text;
}

// The reply as the envelope would carry it: the value, or {"error": text}.
Json reply_of(const Outcome& outcome) {
  if (const auto* error = std::get_if<CallError>(&outcome)) return Json{{"error", error->message}};
  return std::get<Json>(outcome);
}

// A success becomes a text no error case expects, so a call that should have failed shows its
// value in the EXPECT_EQ output instead of throwing from std::get.
std::string error_of(const Outcome& outcome) {
  const auto* error = std::get_if<CallError>(&outcome);
  return error ? error->message : "<success: " + support::write_json(std::get<Json>(outcome)) + ">";
}

// Recipes made for the error cases: they play what the params name.
ota::ManifestSigner with_echo_sources(ota::ManifestSigner s) {
  // One entry serves three recipes, since what differs between them is the artifact. The signer
  // comes in by value and goes back extended, ready to be published.
  auto echo = testing::entry("movie", "recipe", {"movie"});
  // Both the URL and the header come from the request's params, so one recipe covers the empty "u"
  // (no URL) and the "h" that is one byte too long.
  s.resolvers.push_back({"echo", echo, R"({"schemaVersion":1,"id":"echo","kind":"video",
      "output":{"url":"{{params.u}}","headers":{"X-Echo":"{{params.h}}"}}})"});
  // Takes the decoder's id from the request, so a case can name an empty, an unknown or a real
  // decoder.
  s.resolvers.push_back({"echo-decoder", echo, R"({"schemaVersion":1,"id":"echo-decoder","kind":"video",
      "output":{"url":"{{params.u}}","proxy":{"decoderId":"{{params.d}}"}}})"});
  // The step's op is one that the engine is expected to reject, as "invalid recipe artifact".
  s.resolvers.push_back({"bad-recipe", echo, R"({"schemaVersion":1,"id":"bad-recipe","kind":"video",
      "steps":[{"op":"Teleport"}]})"});
  // Its runtime name is what the error texts quote: resolve calls it unsupported, while invoke
  // says that a generic invoke does not cover it.
  s.resolvers.push_back({"odd-runtime", testing::entry("movie", "wasm32", {"movie"}),
                         R"({"schemaVersion":1,"id":"odd-runtime","kind":"video"})"});
  // A working guest module with its config pointed at a loopback name, so that the failure comes
  // from the fetch and not from the module.
  auto blocked = testing::entry("movie", "wasm", {"movie"});
  blocked.config = {{"url", "https://loopback.test/api"}};
  s.resolvers.push_back({"wasm-blocked", blocked, testing::guest("resolver")});
  return s;
}

// Fixture with a signed source tree, a TLS origin and an engine in the process-wide slot. Members
// are built in the order they are declared, and that order matters: the origin and the network
// both take the CA, and the network needs the origin's port.
class Resolve : public ::testing::Test {
 protected:
  testkit::TestCa ca;
  testkit::FakeOrigin origin{ca, {"origin.test"}};
  testkit::TestNetwork net{ca, origin.port()};
  SignedTree tree;

  // The tree is published and the routes are set before the engine is built. Wasm sources reach
  // their playlist through a redirect from /api, recipe sources through a "stream" field in a JSON
  // reply; both decoded sources end at the same masked playlist.
  void SetUp() override {
    tree.publish_both();
    origin.route("/api/wasm", Reply::redirect(302, "/media/wasm.m3u8"));
    origin.route("/media/wasm.m3u8", Reply::text(kPlaylist, 200, "application/vnd.apple.mpegurl"));
    origin.route("/api/wasm-decoded", Reply::redirect(302, "/media/obfuscated.m3u8"));
    origin.route("/media/obfuscated.m3u8", Reply::text(obfuscated(kPlaylist), 200, "application/octet-stream"));
    origin.route("/api/recipe", Reply::text(R"({"stream":"https://origin.test/media/recipe.m3u8"})"));
    origin.route("/api/recipe-decoded", Reply::text(R"({"stream":"https://origin.test/media/obfuscated.m3u8"})"));
    origin.route("/api/vod", Reply::text(R"({"stream":"https://origin.test/media/vod.m3u8"})"));
    origin.route("/api/sports", Reply::text(R"({"stream":"https://origin.test/media/sports.m3u8"})"));
    start_engine();
  }

  void TearDown() override { remove_engine(); }

  // Also called over and over by the concurrency test, from a thread of its own, to replace a
  // running engine. A failed ASSERT leaves this function alone, not its caller, so the install is
  // skipped but the test goes on.
  void start_engine() {
    auto built = build_engine(tree.config().c_str(), EngineEnvironment{net.policy(), tree.pinned()});
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<EngineInner>>(built));
    install_engine(std::get<std::shared_ptr<EngineInner>>(built));
  }

  // The serialised request is a temporary that lives until the whole expression ends, so the
  // pointer from c_str() stays valid throughout the call.
  Json resolve(const Json& request) { return reply_of(resolve_source_call(support::write_json(request).c_str())); }
  Json invoke(const Json& request) { return reply_of(invoke_resolver_call(support::write_json(request).c_str())); }

};

TEST_F(Resolve, WasmSourcePlaysItsStream) {
  // The whole reply is compared, so an extra field fails as well. With no decoder there is no
  // session, and url equals upstreamUrl: the address after the redirect, not /api/wasm.
  Json reply = resolve({{"sourceId", "wasm-direct"}, {"params", {{"title", "x"}}}});
  EXPECT_EQ(reply, Json::parse(R"({"headers":{"Referer":"https://origin.test/"},"sessionId":null,
      "sourceId":"wasm-direct","upstreamUrl":"https://origin.test/media/wasm.m3u8",
      "url":"https://origin.test/media/wasm.m3u8"})"));
  const auto requests = origin.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/wasm");
  EXPECT_EQ(requests[1].path, "/media/wasm.m3u8");
  // The guest fetched through the engine's client, which resolved the test name itself.
  EXPECT_EQ(net.lookups().front(), "origin.test");
}

TEST_F(Resolve, InvokeHandsBackTheGuestOutput) {
  Json first = invoke({{"sourceId", "wasm-direct"}, {"params", {{"nowMs", 7}}}});
  ASSERT_TRUE(first.contains("result")) << first;
  const Json& params = first["result"]["params"];
  // A param given by the caller comes through with its own value; the timestamp and the seed below
  // were not in the request.
  EXPECT_EQ(params["nowMs"], 7);
  EXPECT_TRUE(params["timestampOverride"].is_number_unsigned());
  EXPECT_EQ(params["entropySeed"].get<std::string>().size(), 64u);
  EXPECT_EQ(first["result"]["url"], "https://origin.test/media/wasm.m3u8");
  EXPECT_EQ(first.size(), 1u);

  Json second = invoke({{"sourceId", "wasm-direct"}});
  // This request carries no params at all, so all three found here were added on the engine's
  // side.
  EXPECT_EQ(second["result"]["params"].size(), 3u);
  // The seed differs from one call to the next, even for the same source on the same engine.
  EXPECT_NE(second["result"]["params"]["entropySeed"], params["entropySeed"]);
  // Invoke makes no session even for a source that needs a decoder.
  Json decoded = invoke({{"sourceId", "wasm-decoded"}});
  EXPECT_TRUE(decoded.contains("result")) << decoded;
  EXPECT_EQ(take_engine()->media_proxy.stats().active_sessions, 0u);
}

TEST_F(Resolve, RecipeSourcePlaysItsStream) {
  Json reply = resolve({{"sourceId", "recipe-site"}, {"mediaType", "tv"}});
  ASSERT_FALSE(reply.contains("error")) << reply;
  EXPECT_EQ(reply["url"], "https://origin.test/media/recipe.m3u8");
  // A stream without a decoder goes to the player directly, so both URLs agree and no session id
  // is given.
  EXPECT_EQ(reply["upstreamUrl"], reply["url"]);
  EXPECT_TRUE(reply["sessionId"].is_null());
  EXPECT_EQ(reply["headers"]["X-Source"], "recipe-site");
  // The recipe saw the enriched params.
  EXPECT_EQ(reply["headers"]["X-Seed"].get<std::string>().size(), 64u);
  EXPECT_EQ(origin.requests("/api/recipe").size(), 1u);
}

// The id "shared-id" leads to a different stream in each domain, so the URL tells which domain was
// searched first. Just the exact lower-case "live", "sport" and "sports" pick sports; "Sports",
// the number 7 and no type at all fall back to vod.
TEST_F(Resolve, MediaTypeChoosesTheDomainSearchedFirst) {
  struct Case {
    Json media_type;
    const char* url;
  } cases[] = {
      {nullptr, "https://origin.test/media/vod.m3u8"},
      {"movie", "https://origin.test/media/vod.m3u8"},
      {"Sports", "https://origin.test/media/vod.m3u8"},
      {7, "https://origin.test/media/vod.m3u8"},
      {"live", "https://origin.test/media/sports.m3u8"},
      {"sport", "https://origin.test/media/sports.m3u8"},
      {"sports", "https://origin.test/media/sports.m3u8"},
  };
  for (const auto& c : cases) {
    Json request = {{"sourceId", "shared-id"}};
    // A null case leaves the key out of the request instead of sending a JSON null.
    if (!c.media_type.is_null()) request["mediaType"] = c.media_type;
    EXPECT_EQ(resolve(request)["url"], c.url) << c.media_type;
  }
}

TEST_F(Resolve, DecodedStreamsPlayThroughAProxySession) {
  // Both runtimes must end in the same kind of proxy session. Neither session is closed, which is
  // why the count after the loop is two.
  for (const char* source : {"wasm-decoded", "recipe-decoded"}) {
    Json reply = resolve({{"sourceId", source}});
    ASSERT_FALSE(reply.contains("error")) << source << ": " << reply;
    const auto engine = take_engine();
    const std::string session = reply["sessionId"].get<std::string>();
    EXPECT_EQ(session.size(), 16u);
    EXPECT_EQ(reply["url"], engine->media_proxy.base_url() + "/s/" + session + "/master.m3u8");
    EXPECT_EQ(reply["upstreamUrl"], "https://origin.test/media/obfuscated.m3u8");
    // Still one on the second pass, when another source has asked for the same decoder.
    EXPECT_EQ(engine->media_proxy.decoder_capabilities("xor"), 1u);

    const auto local = testing::http_get(reply["url"].get<std::string>());
    EXPECT_EQ(local.status, 200) << source;
    // rfind with position 0 is a prefix test. The origin sent the masked bytes, so a readable
    // first line shows that the proxy ran the decoder on the body.
    EXPECT_EQ(local.body.rfind("#EXTM3U\n", 0), 0u) << local.body;
    EXPECT_NE(local.body.find("#EXT-X-TARGETDURATION:4"), std::string::npos) << local.body;
  }
  EXPECT_EQ(take_engine()->media_proxy.stats().active_sessions, 2u);
}

TEST_F(Resolve, ErrorTexts) {
  // Published to the cache after SetUp has started the engine, so the cases also rely on the
  // running engine finding the newer manifest there.
  tree.publish(tree.cache(), with_echo_sources(tree.vod(8)));
  // One byte over the 8192 that the error text names.
  const std::string long_value(8193, 'h');
  // A "params" of null is refused, though leaving the key out is allowed elsewhere in these tests.
  // An id is quoted in its escaped form, so no"pe keeps its backslash in the message. The ftp case
  // names a real decoder, which gets it past the decoder check and lets it fail on the upstream
  // URL.
  struct Case {
    std::string request;
    std::string error;
  } cases[] = {
      {"{}", R"(missing or empty "sourceId")"},
      {"[]", R"(missing or empty "sourceId")"},
      {R"({"sourceId":""})", R"(missing or empty "sourceId")"},
      {R"({"sourceId":5})", R"(missing or empty "sourceId")"},
      {R"({"sourceId":"echo","params":null})", R"("params" must be an object)"},
      {R"({"sourceId":"echo","params":[]})", R"("params" must be an object)"},
      {R"({"sourceId":"no\"pe"})", R"(unknown source "no\"pe")"},
      {R"({"sourceId":"disabled-source"})", R"(source "disabled-source" is disabled)"},
      {R"({"sourceId":"odd-runtime"})", R"(unsupported runtime "wasm32")"},
      {R"({"sourceId":"bad-recipe"})", "invalid recipe artifact"},
      {R"({"sourceId":"echo","params":{"u":"","h":""}})", R"(recipe output missing "url")"},
      {R"({"sourceId":"echo","params":{"u":"https://a.test/x","h":")" + long_value + R"("}})",
       R"(header "X-Echo" value exceeds 8192 bytes)"},
      {R"({"sourceId":"echo-decoder","params":{"u":"https://a.test/x","d":""}})", R"(unknown decoder "")"},
      {R"({"sourceId":"echo-decoder","params":{"u":"https://a.test/x","d":"nope"}})", R"(unknown decoder "nope")"},
      {R"({"sourceId":"echo-decoder","params":{"u":"ftp://a.test/x","d":"xor"}})",
       "invalid configuration: upstreamUrl"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(resolve_source_call(c.request.c_str())), c.error) << c.request;
  }
  // The failed registration above loaded the decoder and left no session.
  EXPECT_EQ(take_engine()->media_proxy.decoder_capabilities("xor"), 1u);
  EXPECT_EQ(take_engine()->media_proxy.stats().active_sessions, 0u);

  EXPECT_EQ(error_of(invoke_resolver_call(R"({"sourceId":"recipe-site"})")),
            R"(generic invoke not supported for runtime "recipe" (source "recipe-site"))");
  EXPECT_EQ(error_of(invoke_resolver_call(R"({"sourceId":"odd-runtime"})")),
            R"(generic invoke not supported for runtime "wasm32" (source "odd-runtime"))");
  EXPECT_EQ(error_of(invoke_resolver_call(R"({"sourceId":"disabled-source"})")),
            R"(source "disabled-source" is disabled)");
  // Text that does not parse has an error of its own; "{}" does parse and gets as far as the
  // missing "sourceId".
  EXPECT_EQ(error_of(invoke_resolver_call("{")), "invalid JSON request");

  // Component errors: the guest's failure and the store's.
  // The guest's fetch of a loopback name is refused by the address guard and the guest fails.
  EXPECT_EQ(error_of(resolve_source_call(R"({"sourceId":"wasm-blocked"})")), "guest error 1");
  // The module must go from both roots, or the copy left in the other could still be used. The
  // manifests stay, so the source is found and the failure is the store's. This has to come last,
  // because wasm sources in vod cannot run afterwards.
  for (const auto& root : {tree.bundled(), tree.cache()}) std::filesystem::remove_all(root / "vod" / "modules");
  EXPECT_EQ(error_of(resolve_source_call(R"({"sourceId":"wasm-direct"})")).rfind("io error: no artifact modules/", 0),
            0u);
}

// The first non-empty string among url, streamUrl and src wins; a number or an empty string is
// passed over. A decoder named in the output beats the required one, which steps in when the name
// is empty.
TEST(GuestOutput, StreamUrlAndDecoder) {
  struct Case {
    const char* output;
    const char* url;  // or the error text
    std::optional<std::string> required;
    std::optional<std::string> decoder;
  } cases[] = {
      {R"({"url":"u","streamUrl":"s","src":"r"})", "u", std::nullopt, std::nullopt},
      {R"({"url":"","src":"r"})", "r", std::nullopt, std::nullopt},
      {R"({"url":5,"streamUrl":"s"})", "s", std::nullopt, std::nullopt},
      {R"({"url":"","streamUrl":""})", "resolver output missing stream url", std::nullopt, std::nullopt},
      {R"(["u"])", "resolver output missing stream url", std::nullopt, std::nullopt},
      {R"({"url":"u","proxy":{"decoderId":""}})", "u", "req", "req"},
      {R"({"url":"u","proxy":{"decoderId":"d"}})", "u", "req", "d"},
      {R"({"url":"u","proxy":"d"})", "u", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto output = parse_guest_output(c.output);
    ASSERT_TRUE(std::holds_alternative<Json>(output)) << c.output;
    const Json& value = std::get<Json>(output);
    auto url = extract_stream_url(value);
    // Folds the URL and the error text into one string, so that a single column of the table can
    // hold either.
    const std::string got = std::holds_alternative<std::string>(url) ? std::get<std::string>(url)
                                                                     : std::get<CallError>(url).message;
    EXPECT_EQ(got, c.url) << c.output;
    EXPECT_EQ(guest_proxy_decoder(value, c.required), c.decoder) << c.output;
  }
  // Cut-off text, a byte that cannot occur in UTF-8 and empty input all fail in the parse. An
  // array such as ["u"] parses and is turned down later, for its missing URL.
  for (std::string_view bad : {std::string_view("{\"url\":"), std::string_view("\xFF"), std::string_view("")}) {
    auto output = parse_guest_output(bad);
    ASSERT_TRUE(std::holds_alternative<CallError>(output));
    EXPECT_EQ(std::get<CallError>(output).message, "resolver returned invalid JSON");
  }
}

// Many threads at once: engines replaced and removed while others list, read stats and resolve.
TEST_F(Resolve, ConcurrentCallsWhileEnginesChange) {
  constexpr int kCallsEach = 25;
  std::atomic<bool> stop{false};
  std::atomic<int> unexpected{0};
  std::atomic<int> succeeded{0};
  // Runs on many threads, so its counters are atomic. Two errors are expected while engines
  // change; any other text fails the test.
  auto check = [&](const Outcome& outcome, const char* what) {
    if (std::holds_alternative<Json>(outcome)) ++succeeded;
    if (const auto* error = std::get_if<CallError>(&outcome)) {
      // Between a shutdown and the next init there is no engine; a replaced engine's proxy is stopped.
      if (error->message != "engine not initialized" && error->message != "proxy is not started") {
        ADD_FAILURE() << what << ": " << error->message;
        ++unexpected;
      }
    }
  };
  const char* requests[] = {R"({"sourceId":"wasm-direct"})", R"({"sourceId":"recipe-site"})",
                            R"({"sourceId":"wasm-decoded"})", R"({"sourceId":"recipe-decoded","mediaType":"tv"})"};
  // One counter for each of the four request threads and two for the mixed ones, six in all.
  // Atomics cannot be moved, so the vector gets its full size at once.
  std::vector<std::atomic<int>> done(std::size(requests) + 2);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < std::size(requests); ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, i] {
      for (; done[i] < kCallsEach; ++done[i]) check(resolve_source_call(requests[i]), requests[i]);
    });
  }
  for (std::size_t i = std::size(requests); i < done.size(); ++i) {
    threads.emplace_back([&, i] {
      // A hundred rounds of three calls each, for 25 calls on a request thread.
      for (; done[i] < kCallsEach * 4; ++done[i]) {
        check(stats_call(), "stats");
        check(list_sources_call(R"({"mediaType":"movie"})"), "list");
        check(invoke_resolver_call(R"({"sourceId":"wasm-direct"})"), "invoke");
      }
    });
  }
  // Inits and shutdowns go on until every other thread has made its calls.
  threads.emplace_back([&] {
    for (int round = 0; !stop; ++round) {
      start_engine();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let calls work on this engine
      // Rounds 3, 7, 11 and so on leave the slot empty until the next start; the others install a
      // new engine over the one in use.
      if (round % 4 == 3) remove_engine();
    }
  });
  // Joins the callers but not the last thread, which loops until stop is set. Joining that one
  // before setting stop would hang the test.
  for (std::size_t i = 0; i < done.size(); ++i) threads[i].join();
  stop = true;
  threads.back().join();
  EXPECT_EQ(unexpected.load(), 0);
  // Guards against a run in which each call met an empty slot and so nothing was really tried.
  EXPECT_GT(succeeded.load(), 0);
}

}  // namespace
}  // namespace zelvik::ffi

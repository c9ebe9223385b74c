// The engine slot's building blocks, linked directly: configuration reading, the header reader,
// the resolver parameters and finding sources.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine_fixture.hpp"
#include "lib/engine_slot.hpp"
#include "lib/headers.hpp"
#include "lib/sources.hpp"

namespace zelvik::ffi {
namespace {

using testing::SignedTree;

// Every engine of this test program is shut down at the end and its proxy thread has ended
// before the process exits.
class EnginesStopped : public ::testing::Environment {
 public:
  // The order matters: an installed engine keeps its proxy thread running, so waiting before the
  // removal would use up the full time limit and fail.
  void TearDown() override {
    remove_engine();
    testing::wait_for_proxy_threads_to_end();
  }
};
// googletest takes ownership of the environment, hence no delete. The namespace-scope initializer
// registers it before main runs the tests.
const auto* const kEnginesStopped = ::testing::AddGlobalTestEnvironment(new EnginesStopped);

// build_engine gives either an int status or the engine. A status is reported as a non-fatal
// failure and becomes nullptr, so callers must ASSERT the result before using it. The engine is
// not installed, which leaves its proxy for the test to shut down.
std::shared_ptr<EngineInner> built(const std::string& config, const EngineEnvironment& env = {}) {
  auto engine = build_engine(config.c_str(), env);
  if (auto* status = std::get_if<int>(&engine)) {
    ADD_FAILURE() << "status " << *status << " for " << config;
    return nullptr;
  }
  return std::get<std::shared_ptr<EngineInner>>(engine);
}

TEST(EngineConfig, EachEngineHasItsOwnClientsAndProxy) {
  auto a = built(R"({"cacheDir":"/c","bundledDir":"/b","allowLoopback":true})");
  auto b = built(R"({"cacheDir":"/c","bundledDir":"/b"})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->store.cache_dir(), "/c");
  EXPECT_EQ(a->store.bundled_dir(), "/b");
  // A nonzero port shows that the proxy already has its socket when build_engine returns. Both
  // engines are alive here, so their ports have to differ.
  EXPECT_NE(a->media_proxy.port(), 0);
  EXPECT_NE(a->media_proxy.port(), b->media_proxy.port());
  EXPECT_NE(a->facade.http(), b->facade.http());
  EXPECT_NE(a->facade.wasm(), b->facade.wasm());
  // The guest runtime and the recipes share the facade's client.
  EXPECT_EQ(a->facade.wasm()->client(), a->facade.http());
  EXPECT_EQ(a->facade.http()->options().max_per_host, 6u);
  EXPECT_EQ(a->facade.http()->options().max_redirects, 5u);
  EXPECT_EQ(a->facade.http()->options().max_response_bytes, 16777216u);
  EXPECT_EQ(a->facade.http()->options().timeout, std::chrono::seconds(30));
  // "allowLoopback" changes nothing: the guard still refuses loopback addresses.
  auto refused = a->facade.http()->execute(http::HttpRequest::get("https://127.0.0.1/"));
  EXPECT_TRUE(std::holds_alternative<http::HttpError>(refused));
  // remove_engine in the environment's TearDown does not know these engines, as they were never
  // installed. Without an explicit shutdown the final wait could still find their threads.
  a->media_proxy.shutdown();
  b->media_proxy.shutdown();
}

TEST(Headers, ObjectsPairsAndLimits) {
  // Folds both outcomes into one string, the map as JSON or "error: " with the message, so that
  // each table row needs a single comparison.
  auto read = [](const std::string& json) -> std::string {
    auto value = support::parse_json(json);
    if (!value) return "<bad test JSON>";
    auto map = string_map(&*value);
    if (auto* error = std::get_if<std::string>(&map)) return "error: " + *error;
    return support::write_json(Json(std::get<HeaderMap>(map)));
  };
  // i % 5 yields just five distinct names. That shows the limit counts entries as they arrive: 32
  // pairs pass and collapse into five headers, while 33 are refused although they would collapse
  // too.
  auto pairs = [](int n, const std::string& name_prefix) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back(Json::array({name_prefix + std::to_string(i % 5), "v"}));
    return support::write_json(list);
  };
  // These lengths sit on the limits. Name and value count together: "a" with 8191 bytes makes 8192
  // and passes, "a" with 8192 makes 8193 and exceeds the total. A value of 8193 bytes breaks the
  // limit for one value, which is reported first and names the header.
  const std::string v8192(8192, 'v');
  const std::string v8191(8191, 'v');
  struct Case {
    std::string json;
    std::string expected;
  } cases[] = {
      {"null", "{}"},
      {"{}", "{}"},
      {R"({"b":"2","a":"1"})", R"({"a":"1","b":"2"})"},
      {R"([["X","1"],["X","2"]])", R"({"X":"2"})"},
      {R"({"a":1})", R"(error: header "a" must be a string)"},
      {R"([["a",null]])", R"(error: header "a" must be a string)"},
      {R"([["a"]])", "error: header entries must be [name, value] pairs"},
      {R"(["a"])", "error: header entries must be [name, value] pairs"},
      {R"([[1,"v"]])", "error: header name must be a string"},
      {R"("Referer: x")", R"(error: "headers" must be an object or an array of [name, value] pairs)"},
      {"7", R"(error: "headers" must be an object or an array of [name, value] pairs)"},
      {pairs(32, "n"), R"({"n0":"v","n1":"v","n2":"v","n3":"v","n4":"v"})"},
      {pairs(33, "n"), "error: too many headers (max 32)"},
      {R"({")" + std::string(128, 'n') + R"(":"v"})", R"({")" + std::string(128, 'n') + R"(":"v"})"},
      {R"({")" + std::string(129, 'n') + R"(":"v"})", "error: header name exceeds 128 bytes"},
      {R"({"a":")" + v8191 + "\"}", R"({"a":")" + v8191 + "\"}"},
      {R"({"a":")" + v8192 + "\"}", "error: headers exceed 8192 total bytes"},
      {R"({"ab":")" + v8192 + "\"}", "error: headers exceed 8192 total bytes"},
      {R"({"a":")" + v8192 + "v\"}", R"(error: header "a" value exceeds 8192 bytes)"},
      {R"({"a\"b":")" + v8192 + "v\"}", R"(error: header "a\"b" value exceeds 8192 bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.json), c.expected) << c.json.substr(0, 80);
  // A null pointer, meaning no value at all, gives a map and not an error.
  EXPECT_TRUE(std::holds_alternative<HeaderMap>(string_map(nullptr)));
}

TEST(ResolverParams, AddedOnlyWhereAbsent) {
  // The given nowMs of 7 must survive and must not feed timestampOverride: derived from it, that
  // would be 7 / 1000 + 105 = 105, far below the bound checked here.
  Json params = {{"nowMs", 7}, {"q", "x"}};
  // Read before the call so that it is a lower bound. The engine reads the clock a little later
  // and may already be in the next second, hence the range from 105 to 106.
  const auto before = std::chrono::system_clock::now();
  enrich_host_params(params);
  EXPECT_EQ(params["nowMs"], 7);
  EXPECT_EQ(params["q"], "x");
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count();
  EXPECT_GE(params["timestampOverride"].get<std::int64_t>(), seconds + 105);
  EXPECT_LE(params["timestampOverride"].get<std::int64_t>(), seconds + 106);
  EXPECT_EQ(params["entropySeed"].get<std::string>().size(), 64u);

  Json fresh = Json::object();
  enrich_host_params(fresh);
  EXPECT_EQ(fresh.size(), 3u);
  // An exact match is possible because both values must come from the same clock reading, in whole
  // seconds: a nowMs of 1999 would give 1 + 105 = 106.
  EXPECT_EQ(fresh["timestampOverride"].get<std::uint64_t>(), fresh["nowMs"].get<std::uint64_t>() / 1000 + 105);

  // Being present is what counts, not type or value: even null keeps the default from being added.
  Json kept = {{"entropySeed", nullptr}, {"timestampOverride", "later"}};
  enrich_host_params(kept);
  EXPECT_TRUE(kept["entropySeed"].is_null());
  EXPECT_EQ(kept["timestampOverride"], "later");

  // Parameters that are not an object are left as they are.
  Json list = Json::array();
  enrich_host_params(list);
  EXPECT_EQ(list, Json::array());
}

TEST(ResolverParams, EntropySeed) {
  std::set<std::string> seeds;
  for (int i = 0; i < 4; ++i) {
    const std::string seed = entropy_seed_hex();
    EXPECT_EQ(seed.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(seed.size(), 64u);
    seeds.insert(seed);
  }
  EXPECT_EQ(seeds.size(), 4u);
  // Without a random source: clock, process id and counter fill the first half, the rest stays zero.
  const std::string a = entropy_seed_hex("/nonexistent/random");
  // Both calls share the process id, so clock and counter have to make the seeds differ.
  const std::string b = entropy_seed_hex("/nonexistent/random");
  EXPECT_NE(a, b);
  // 32 hex digits are 16 bytes, half of the seed.
  EXPECT_EQ(a.substr(32), std::string(32, '0'));
  EXPECT_NE(a.substr(0, 32), std::string(32, '0'));
}

TEST(FindSource, DomainOrderFollowsTheMediaType) {
  SignedTree tree;
  tree.publish_both();
  // The tree's key is generated during the test, so the engine has to be given it as pinned key to
  // accept these manifests.
  auto engine = built(tree.config(), EngineEnvironment{nullptr, tree.pinned()});
  ASSERT_TRUE(engine);
  // The media type sets the order of the domains and does not filter: wasm-direct exists only in
  // vod and is still found for "sports". The match is case-sensitive, so "Sports" keeps the
  // default order with vod first.
  struct Case {
    const char* id;
    std::optional<std::string_view> media_type;
    const char* domain;  // nullptr: not found
  } cases[] = {
      {"shared-id", std::nullopt, "vod"},
      {"shared-id", "movie", "vod"},
      {"shared-id", "Sports", "vod"},
      {"shared-id", "live", "sports"},
      {"shared-id", "sport", "sports"},
      {"shared-id", "sports", "sports"},
      {"wasm-direct", "sports", "vod"},
      {"nope", std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto found = engine->find_source(c.id, c.media_type);
    if (!c.domain) {
      EXPECT_FALSE(found) << c.id;
      continue;
    }
    ASSERT_TRUE(found) << c.id;
    EXPECT_EQ(found->domain, c.domain) << c.id << " " << c.media_type.value_or("-");
    EXPECT_EQ(found->manifest.domain, c.domain);
    // The entry has to be the one in the manifest returned with it, not one of the same id from
    // the other domain.
    EXPECT_EQ(found->entry, found->manifest.resolvers.at(c.id));
  }
  engine->media_proxy.shutdown();
}

TEST(FindSource, UnverifiableDomainIsSkipped) {
  SignedTree tree;
  tree.publish_both();
  SignedTree other;  // signed with a key the engine does not trust
  // Revision 99 is higher than the shipped 7, so the number found below tells which copy was used.
  other.publish(tree.cache(), other.vod(99));
  auto engine = built(tree.config(), EngineEnvironment{nullptr, tree.pinned()});
  ASSERT_TRUE(engine);
  // The cached vod manifest fails verification; the shipped one still serves.
  auto found = engine->find_source("wasm-direct", std::nullopt);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->manifest.manifest_revision, 7u);
  // Now only the cached copy lists wasm-direct, and it still must not be used. The earlier success
  // does not help either: the same engine stops finding the source once the shipped files are
  // gone.
  std::filesystem::remove_all(tree.bundled() / "vod");
  EXPECT_FALSE(engine->find_source("wasm-direct", std::nullopt));
  // One domain without a usable manifest does not end the search; the shared id, served by vod
  // before, now comes from sports.
  EXPECT_EQ(engine->find_source("shared-id", std::nullopt)->domain, "sports");
  engine->media_proxy.shutdown();
}

}  // namespace
}  // namespace zelvik::ffi

// Drives the built engine library through dlopen, the way the app uses it.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "engine_api.hpp"
#include "engine_fixture.hpp"
#include "zelvik/support/json.hpp"

namespace {

using zelvik::ffi::testing::EngineApi;

// The library is loaded at the first call and stays shared by the tests that use it, so an engine
// left running by one would be seen by the next. The fixture's shutdowns prevent that.
EngineApi& api() {
  static EngineApi instance(ZELVIK_ENGINE_LIBRARY);
  return instance;
}

// Holds the two fields that init insists on; InitStatusesAndLifecycle shows that leaving one out
// gives -2.
const char* kConfig = R"({"cacheDir":"/tmp/zelvik-test-cache","bundledDir":"/tmp/zelvik-test-bundled"})";

using zelvik::support::Json;

// Reports the failure and returns a null value, because an ASSERT macro cannot be used in a
// function that returns something. The caller goes on with null.
Json parsed(const std::string& text) {
  auto value = zelvik::support::parse_json(text);
  if (!value) {
    ADD_FAILURE() << "not JSON: " << text;
    return Json();
  }
  return *value;
}

// The status of a plain GET to 127.0.0.1:port, or 0 when nothing answers within a second.
int http_status(uint16_t port, const std::string& path) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  // The limit covers the wait in recv, so a port that accepts but stays silent also ends as 0.
  timeval timeout{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int status = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      // Zero-filled and read one byte short of its size, so the text is terminated whatever
      // arrives.
      char head[64] = {};
      // "HTTP/1.1 " takes 9 characters and the status 3, so more than 12 bytes must be there
      // before the number at offset 9 is read. For "HTTP/1.1 404 Not Found" atoi stops at the
      // space and gives 404.
      if (::recv(fd, head, sizeof head - 1, 0) > 12 && std::string(head).rfind("HTTP/1.1 ", 0) == 0) {
        status = std::atoi(head + 9);
      }
    }
  }
  ::close(fd);
  return status;
}

// The old port stops answering once its accept loop has ended.
bool stops_answering(uint16_t port) {
  // 1500 rounds with a pause of 20 ms allow about 30 seconds, plus the time of the requests. A
  // reply with whatever status counts as still answering.
  for (int i = 0; i < 1500; ++i) {
    if (http_status(port, "/s/x/master.m3u8") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Shuts the shared engine down on both sides of a test, so it starts without one and leaves none
// behind. This relies on shutdown being harmless when no engine runs, which
// InitStatusesAndLifecycle checks.
class CInterface : public ::testing::Test {
 protected:
  void SetUp() override { api().shutdown(); }
  void TearDown() override { api().shutdown(); }
};

}  // namespace

// No engine runs here, which makes the order of the checks visible: a null or malformed request is
// reported as such, while a readable one gets as far as the missing engine.
TEST_F(CInterface, RequestsAreReadBeforeTheEngineIsTaken) {
  auto& e = api();
  const std::string invalid_argument = R"({"error":"invalid argument","ok":false})";
  const std::string no_engine = R"({"error":"engine not initialized","ok":false})";
  for (auto fn : {e.resolve_source, e.invoke_resolver, e.select_fastest, e.prepare_playlist_rewrite,
                  e.prepare_mp4_stream, e.parse_iptv_m3u}) {
    EXPECT_EQ(e.take(fn(nullptr)), invalid_argument);
  }
  EXPECT_EQ(e.take(e.resolve_source("{")), R"({"error":"invalid JSON request","ok":false})");
  // An array is well-formed JSON, so it passes the reading step and the missing engine is what
  // gets reported.
  EXPECT_EQ(e.take(e.resolve_source("[]")), no_engine);
  EXPECT_EQ(e.take(e.list_sources(nullptr)), no_engine);
  EXPECT_EQ(e.take(e.stats()), no_engine);
  EXPECT_EQ(e.take(e.sync_all(0)), no_engine);
  // A null pointer is refused when a length is claimed for it but accepted with length 0, as the
  // third call shows. A null format is refused even for empty data.
  EXPECT_EQ(e.take(e.convert_subtitle(nullptr, 5, "")), invalid_argument);
  EXPECT_EQ(e.take(e.convert_subtitle(nullptr, 0, nullptr)), invalid_argument);
  EXPECT_EQ(e.take(e.convert_subtitle(nullptr, 0, "")), no_engine);
  // -1 stands for an unusable id (null, empty or not UTF-8), -2 for a readable id when no engine
  // runs.
  EXPECT_EQ(e.close_session(nullptr), -1);
  EXPECT_EQ(e.close_session(""), -1);
  EXPECT_EQ(e.close_session("\xFF"), -1);
  EXPECT_EQ(e.close_session("abc"), -2);
  // There is no result to check; the call passes by returning.
  e.free_string(nullptr);
}

TEST_F(CInterface, InitStatusesAndLifecycle) {
  auto& e = api();
  struct Case {
    const char* config;
    // Text that cannot be read as JSON, including null and invalid UTF-8, gives -1. Readable JSON
    // that is no usable configuration gives -2: not an object, or a directory that is empty,
    // missing or not a string. A single space is not empty, so the last row succeeds.
    int32_t status;
  } cases[] = {
      {nullptr, -1},
      {"{", -1},
      {"\"\xC3\x28\"", -1},
      {"[]", -2},
      {R"({"cacheDir":"","bundledDir":"/b"})", -2},
      {R"({"cacheDir":"/c"})", -2},
      {R"({"cacheDir":5,"bundledDir":"/b"})", -2},
      {R"({"cacheDir":" ","bundledDir":"/b","allowLoopback":true})", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(e.init(c.config), c.status) << (c.config ? c.config : "NULL");
  }
  // The last row above has already started an engine, so this init replaces a running one.
  EXPECT_EQ(e.init(kConfig), 0);
  // A failed init leaves the running engine in place.
  EXPECT_EQ(e.init("{"), -1);
  auto stats = zelvik::support::parse_json(e.take(e.stats()));
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["ok"], true);
  EXPECT_EQ((*stats)["initialized"], true);
  EXPECT_TRUE((*stats)["domains"].contains("vod"));
  EXPECT_EQ(e.shutdown(), 0);
  // Shutting down twice is allowed and reports success both times.
  EXPECT_EQ(e.shutdown(), 0);
  EXPECT_EQ(e.take(e.stats()), R"({"error":"engine not initialized","ok":false})");
  EXPECT_EQ(e.close_session("abc"), -2);
}

// Four threads keep asking for stats while the main thread replaces and removes the engine, so a
// call may meet the old engine, the new one or none.
TEST_F(CInterface, ConcurrentCallsWhileEnginesAreReplaced) {
  auto& e = api();
  ASSERT_EQ(e.init(kConfig), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      while (!stop) {
        const std::string reply = e.take(e.stats());
        // Either value of "ok" is accepted: the shutdowns in rounds 0, 10 and 20 leave gaps in
        // which "engine not initialized" is the right answer. What counts as bad is a reply
        // without that field.
        if (reply.find("\"ok\":") == std::string::npos) ++bad;
      }
    });
  }
  // Each init builds a whole engine with a listening proxy, so fewer rounds cover the same ground.
  for (int i = 0; i < 30; ++i) {
    // EXPECT rather than ASSERT, since an early return would destroy threads that are still
    // joinable and end the process.
    EXPECT_EQ(e.init(kConfig), 0);
    if (i % 10 == 0) e.shutdown();
  }
  // Must come before the joins, as the workers loop until they see it.
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(bad.load(), 0);
}

// Loads the test-hooks library by itself instead of using the fixture, so it has to shut its
// engine down at the end.
TEST(CInterfaceFaults, InternalFaultIsContained) {
  EngineApi faulty(ZELVIK_ENGINE_TEST_HOOKS_LIBRARY);
  auto inject = reinterpret_cast<void (*)(const char*)>(dlsym(faulty.handle, "zelvik_engine_test_inject_fault"));
  // dlsym gives null when the library lacks the hook; calling through that would crash the run
  // instead of failing the test.
  ASSERT_NE(inject, nullptr);
  ASSERT_EQ(faulty.init(kConfig), 0);
  // The fault is armed by export name and strikes one call: the first stats reports it and the
  // second answers normally.
  inject("zelvik_engine_stats");
  EXPECT_EQ(faulty.take(faulty.stats()), R"({"error":"internal panic","ok":false})");
  // The engine is untouched by the fault.
  EXPECT_NE(faulty.take(faulty.stats()).find("\"initialized\":true"), std::string::npos);
  inject("zelvik_engine_resolve_source");
  // The request is malformed, yet the reply is the fault and not "invalid JSON request", so the
  // fault comes ahead of the verdict on the request.
  EXPECT_EQ(faulty.take(faulty.resolve_source("{")), R"({"error":"internal panic","ok":false})");
  faulty.shutdown();
}

TEST_F(CInterface, MediaToolExports) {
  auto& e = api();
  ASSERT_EQ(e.init(kConfig), 0);
  // The channel name is the text after the comma, the group comes from group-title, and the line
  // without a leading # is the stream address. The referrer option must not be taken for a
  // channel, hence the size of 1.
  auto reply = zelvik::support::parse_json(e.take(e.parse_iptv_m3u(
      "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\" group-title=\"News\",Alpha\n#EXTVLCOPT:http-referrer=https://r.example/\nhttps://s.example/a.m3u8\n")));
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)["ok"], true);
  ASSERT_EQ((*reply)["channels"].size(), 1u);
  EXPECT_EQ((*reply)["channels"][0]["name"], "Alpha");
  EXPECT_EQ((*reply)["channels"][0]["group"], "News");
  EXPECT_EQ((*reply)["channels"][0]["streamUrl"], "https://s.example/a.m3u8");

  // SRT writes milliseconds after a comma. Finding the times with a dot shows that the cue was
  // rewritten and not just copied.
  const std::string srt = "1\n00:00:01,000 --> 00:00:02,500\nHello\n";
  reply = zelvik::support::parse_json(
      e.take(e.convert_subtitle(reinterpret_cast<const uint8_t*>(srt.data()), srt.size(), "srt")));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_NE((*reply)["text"].get<std::string>().find("00:00:01.000 --> 00:00:02.500"), std::string::npos);
  // Empty input is a valid conversion; a broken xz container is the tool's redacted error.
  EXPECT_NE(e.take(e.convert_subtitle(nullptr, 0, "")).find("\"ok\":true"), std::string::npos);
  // The literal is split after \xFD because a hex escape takes in the hex digits that follow, and
  // the 7 would become part of it.
  const std::string not_xz = "\xFD" "7zXZ\0\0garbage";
  EXPECT_NE(e.take(e.convert_subtitle(reinterpret_cast<const uint8_t*>(not_xz.data()), not_xz.size(), "xz"))
                .find("xz decompression failed: "),
            std::string::npos);
}

TEST_F(CInterface, StatsReportTheProxyAndTheShippedDomains) {
  auto& e = api();
  zelvik::ffi::testing::TempDir cache;
  const std::string config =
      R"({"cacheDir":")" + cache.str() + R"(","bundledDir":")" ZELVIK_SHIPPED_RESOLVERS_DIR R"("})";
  ASSERT_EQ(e.init(config.c_str()), 0);
  Json stats = parsed(e.take(e.stats()));
  EXPECT_EQ(stats["ok"], true);
  EXPECT_EQ(stats["initialized"], true);
  // The shipped manifests verify against the production keys built into the library.
  EXPECT_EQ(stats["domains"]["vod"], Json::parse(R"({"resolvers":0,"revision":1})"));
  EXPECT_EQ(stats["domains"]["sports"], Json::parse(R"({"resolvers":0,"revision":1})"));
  const Json& proxy = stats["proxy"];
  // The port is not part of the configuration, so the test can just require that one was chosen.
  EXPECT_GT(proxy["port"].get<int>(), 0);
  for (const char* counter : {"activeSessions", "decodeErrors", "segmentsDecoded", "warmEntries"}) {
    EXPECT_EQ(proxy[counter], 0) << counter;
  }
  // The port and the four counters above. A field added to the proxy's stats has to be added here
  // too.
  EXPECT_EQ(proxy.size(), 5u);
  // The proxy is listening: a request for an unknown session is answered, not refused.
  EXPECT_NE(http_status(proxy["port"].get<uint16_t>(), "/s/unknown/master.m3u8"), 0);

  // A damaged cached manifest falls back to the shipped one.
  std::filesystem::create_directories(cache.path() / "vod");
  // The temporary stream closes at the end of the statement, so the cut-off text is on disk before
  // the next call reads it. The engine is not started again, because stats reads the manifests per
  // call.
  std::ofstream(cache.path() / "vod" / "manifest.json") << "{\"envelopeVersion\":1,";
  stats = parsed(e.take(e.stats()));
  EXPECT_EQ(stats["domains"]["vod"]["revision"], 1);

  // Without any loadable vod manifest only vod is null; every call reads the files again.
  zelvik::ffi::testing::TempDir empty_bundle;
  // Sports gets a good manifest in the cache while the cached vod one stays damaged. With an empty
  // bundle vod has nothing to fall back on, and sports loads from the cache alone.
  std::filesystem::create_directories(cache.path() / "sports");
  std::filesystem::copy_file(ZELVIK_SHIPPED_RESOLVERS_DIR "/sports/manifest.json",
                             cache.path() / "sports" / "manifest.json");
  const std::string cache_only =
      R"({"cacheDir":")" + cache.str() + R"(","bundledDir":")" + empty_bundle.str() + R"("})";
  ASSERT_EQ(e.init(cache_only.c_str()), 0);
  stats = parsed(e.take(e.stats()));
  EXPECT_TRUE(stats["domains"]["vod"].is_null());
  EXPECT_EQ(stats["domains"]["sports"]["revision"], 1);
  // A domain that cannot be loaded does not make listing fail. The list is empty because the
  // shipped sports manifest holds no resolvers.
  EXPECT_EQ(e.take(e.list_sources(nullptr)), R"({"ok":true,"sources":[]})");
  EXPECT_EQ(e.take(e.resolve_source(R"({"sourceId":"nope"})")), R"({"error":"unknown source \"nope\"","ok":false})");
  EXPECT_EQ(e.take(e.invoke_resolver(R"({"sourceId":"nope"})")), R"({"error":"unknown source \"nope\"","ok":false})");
}

TEST_F(CInterface, SecondInitReplacesTheProxy) {
  auto& e = api();
  ASSERT_EQ(e.init(kConfig), 0);
  // The port is the one trace of the proxy visible from outside, so it serves to tell the two
  // proxies apart.
  const auto first = parsed(e.take(e.stats()))["proxy"]["port"].get<uint16_t>();
  ASSERT_NE(http_status(first, "/s/unknown/master.m3u8"), 0);

  ASSERT_EQ(e.init(kConfig), 0);
  const auto second = parsed(e.take(e.stats()))["proxy"]["port"].get<uint16_t>();
  EXPECT_NE(second, first);
  EXPECT_NE(http_status(second, "/s/unknown/master.m3u8"), 0);
  // Polled, because the old proxy may need a moment after init returns before its accept loop
  // ends.
  EXPECT_TRUE(stops_answering(first));

  // A failed init leaves the running proxy alone.
  EXPECT_EQ(e.init(R"({"cacheDir":""})"), -2);
  EXPECT_EQ(parsed(e.take(e.stats()))["proxy"]["port"], second);

  EXPECT_EQ(e.shutdown(), 0);
  EXPECT_TRUE(stops_answering(second));
}

// Listing through the library, with a tree signed at test time and the test hook that trusts its key.
TEST(CInterfaceSources, ListingFiltersEntriesAndSourceTexts) {
  EngineApi hooks(ZELVIK_ENGINE_TEST_HOOKS_LIBRARY);
  // dlsym returns an untyped pointer, so this signature has to be kept in step with the export by
  // hand: configuration, key id, base64 public key.
  auto init_trusting = reinterpret_cast<int32_t (*)(const char*, const char*, const char*)>(
      dlsym(hooks.handle, "zelvik_engine_test_init_trusting"));
  ASSERT_NE(init_trusting, nullptr);
  zelvik::ffi::testing::SignedTree tree;
  tree.publish_both();
  ASSERT_EQ(init_trusting(tree.config().c_str(), tree.kKeyId, tree.public_key_base64().c_str()), 0);

  // The domain is put before the id because "shared-id" exists in both vod and sports and would be
  // ambiguous alone.
  auto ids = [&](const char* request) {
    Json reply = parsed(hooks.take(hooks.list_sources(request)));
    std::vector<std::string> out;
    for (const auto& source : reply["sources"]) {
      out.push_back(source["domain"].get<std::string>() + "/" + source["id"].get<std::string>());
    }
    return out;
  };
  // The vectors are compared in order: vod before sports, and sorted by id within vod. A disabled
  // source is listed like the others.
  const std::vector<std::string> all = {"vod/disabled-source", "vod/recipe-decoded", "vod/recipe-site",
                                        "vod/shared-id",       "vod/wasm-decoded",   "vod/wasm-direct",
                                        "sports/shared-id"};
  // A request that is no object and a filter that is no string both count as no filter. Values are
  // matched exactly, so "Movie" finds nothing. Two filters must both hold: "movie" as kind and
  // "tv" as media type give three sources apiece, and vod/wasm-direct is the one they share.
  struct Case {
    const char* request;
    std::vector<std::string> ids;
  } cases[] = {
      {nullptr, all},
      {"{}", all},
      {"[1,2]", all},
      {R"({"kind":5,"mediaType":null})", all},
      {R"({"kind":"movie"})", {"vod/shared-id", "vod/wasm-decoded", "vod/wasm-direct"}},
      {R"({"kind":"Movie"})", {}},
      {R"({"mediaType":"tv"})", {"vod/recipe-decoded", "vod/recipe-site", "vod/wasm-direct"}},
      {R"({"kind":"movie","mediaType":"tv"})", {"vod/wasm-direct"}},
      {R"({"mediaType":"live"})", {"sports/shared-id"}},
      {R"({"mediaType":"documentary"})", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(c.request), c.ids) << (c.request ? c.request : "NULL");
  }

  Json reply = parsed(hooks.take(hooks.list_sources(R"({"kind":"anime"})")));
  ASSERT_EQ(reply["sources"].size(), 1u);
  // The whole object is compared, so a field added, dropped or renamed shows up here. An absent
  // decoder is written as null, not left out.
  EXPECT_EQ(reply["sources"][0], Json::parse(R"({"description":"A test source","displayName":"Source anime",
      "domain":"vod","enabled":false,"id":"disabled-source","kind":"anime","mediaTypes":["anime"],
      "priority":0,"requiredDecoder":null,"runtime":"recipe","version":"1.0.0"})"));
  reply = parsed(hooks.take(hooks.list_sources(R"({"kind":"movie","mediaType":"movie"})")));
  // Position 1 relies on the listing order checked above.
  EXPECT_EQ(reply["sources"][1]["requiredDecoder"], "xor");
  EXPECT_EQ(reply["sources"][1]["priority"], 5);

  // Texts that need no network.
  struct TextCase {
    // These requests end before anything is fetched: unknown or disabled source, a runtime that
    // generic invoke does not take, params that are null instead of an object, an empty id.
    char* (*call)(const char*);
    const char* request;
    const char* reply;
  } texts[] = {
      {hooks.resolve_source, R"({"sourceId":"nope"})", R"({"error":"unknown source \"nope\"","ok":false})"},
      {hooks.invoke_resolver, R"({"sourceId":"nope","mediaType":"live"})",
       R"({"error":"unknown source \"nope\"","ok":false})"},
      {hooks.resolve_source, R"({"sourceId":"disabled-source"})",
       R"({"error":"source \"disabled-source\" is disabled","ok":false})"},
      {hooks.invoke_resolver, R"({"sourceId":"recipe-site"})",
       R"X({"error":"generic invoke not supported for runtime \"recipe\" (source \"recipe-site\")","ok":false})X"},
      {hooks.resolve_source, R"({"sourceId":"wasm-direct","params":null})",
       R"({"error":"\"params\" must be an object","ok":false})"},
      {hooks.resolve_source, R"({"sourceId":""})", R"({"error":"missing or empty \"sourceId\"","ok":false})"},
  };
  // The reply is compared as raw text, so the key order and the escaped quotes around ids are part
  // of what callers can rely on.
  for (const auto& c : texts) EXPECT_EQ(hooks.take(c.call(c.request)), c.reply) << c.request;
  hooks.shutdown();
}

// With no time to measure, the first candidate in probe order answers, degraded; one that plays
// only decoded still comes with a proxy session of its own.
TEST_F(CInterface, SelectFastestWithoutBudget) {
  auto& e = api();
  ASSERT_EQ(e.init(kConfig), 0);
  // The second candidate answers although it is listed later: 1080 goes before 720, so the probe
  // order is not the list order.
  auto reply = zelvik::support::parse_json(e.take(e.select_fastest(
      R"({"budgetMs":0,"sources":[{"sourceId":"a","url":"https://a.example/v.mp4","height":720},)"
      R"({"sourceId":"b","url":"https://b.example/v.mp4","height":1080}]})")));
  ASSERT_TRUE(reply);
  // The speed is 0.0 because nothing was measured. The source plays directly, so url repeats
  // upstreamUrl and the two session fields are null.
  EXPECT_EQ(zelvik::support::write_json(*reply),
            R"({"bytesPerSec":0.0,"degraded":true,"height":1080,"localUrl":null,"ok":true,)"
            R"("sessionId":null,"sourceId":"b","upstreamUrl":"https://b.example/v.mp4",)"
            R"("url":"https://b.example/v.mp4"})");

  reply = zelvik::support::parse_json(e.take(e.select_fastest(
      R"({"budgetMs":0,"sources":[{"sourceId":"a","url":"https://a.example/m.m3u8","proxyDecoderId":"xor"}]})")));
  ASSERT_TRUE(reply);
  ASSERT_TRUE((*reply)["sessionId"].is_string());
  // A stream that needs decoding has to be played through the proxy, so url is the local address
  // while upstreamUrl keeps the original.
  EXPECT_EQ((*reply)["url"], (*reply)["localUrl"]);
  EXPECT_EQ((*reply)["upstreamUrl"], "https://a.example/m.m3u8");
  auto stats = zelvik::support::parse_json(e.take(e.stats()));
  ASSERT_TRUE(stats);
  // Exactly one session exists after two selections on the same engine, so the direct answer
  // before opened none.
  EXPECT_EQ((*stats)["proxy"]["activeSessions"], 1);

  // An empty list and an entry without a url have different errors, and both come back even though
  // the request gives no budget.
  EXPECT_EQ(e.take(e.select_fastest(R"({"sources":[]})")),
            R"({"error":"no stream variants to select from","ok":false})");
  EXPECT_EQ(e.take(e.select_fastest(R"({"sources":[{"sourceId":"a"}]})")),
            R"({"error":"missing or empty \"url\"","ok":false})");
}

// Drives the built engine library through dlopen, the way the app uses it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "zelvik/support/json.hpp"

namespace {

struct EngineApi {
  void* handle = nullptr;
  int32_t (*init)(const char*);
  int32_t (*shutdown)();
  char* (*stats)();
  char* (*list_sources)(const char*);
  char* (*resolve_source)(const char*);
  char* (*invoke_resolver)(const char*);
  char* (*select_fastest)(const char*);
  int32_t (*close_session)(const char*);
  char* (*prepare_playlist_rewrite)(const char*);
  char* (*prepare_mp4_stream)(const char*);
  char* (*parse_iptv_m3u)(const char*);
  char* (*convert_subtitle)(const uint8_t*, size_t, const char*);
  char* (*sync_all)(int32_t);
  void (*free_string)(char*);

  explicit EngineApi(const char* path) {
    handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) throw std::runtime_error(dlerror());
    bind(init, "zelvik_engine_init");
    bind(shutdown, "zelvik_engine_shutdown");
    bind(stats, "zelvik_engine_stats");
    bind(list_sources, "zelvik_engine_list_sources");
    bind(resolve_source, "zelvik_engine_resolve_source");
    bind(invoke_resolver, "zelvik_engine_invoke_resolver");
    bind(select_fastest, "zelvik_engine_select_fastest");
    bind(close_session, "zelvik_engine_close_session");
    bind(prepare_playlist_rewrite, "zelvik_engine_prepare_playlist_rewrite");
    bind(prepare_mp4_stream, "zelvik_engine_prepare_mp4_stream");
    bind(parse_iptv_m3u, "zelvik_engine_parse_iptv_m3u");
    bind(convert_subtitle, "zelvik_engine_convert_subtitle");
    bind(sync_all, "zelvik_engine_sync_all");
    bind(free_string, "zelvik_engine_free_string");
  }

  template <class F>
  void bind(F& fn, const char* name) {
    fn = reinterpret_cast<F>(dlsym(handle, name));
    if (!fn) throw std::runtime_error(std::string("missing ") + name);
  }

  // Takes a reply: returns its text and gives it back to the library.
  std::string take(char* reply) const {
    if (!reply) return "<null>";
    std::string text(reply);
    free_string(reply);
    return text;
  }
};

EngineApi& api() {
  static EngineApi instance(ZELVIK_ENGINE_LIBRARY);
  return instance;
}

const char* kConfig = R"({"cacheDir":"/tmp/zelvik-test-cache","bundledDir":"/tmp/zelvik-test-bundled"})";

class CInterface : public ::testing::Test {
 protected:
  void SetUp() override { api().shutdown(); }
  void TearDown() override { api().shutdown(); }
};

}  // namespace

TEST_F(CInterface, RequestsAreReadBeforeTheEngineIsTaken) {
  auto& e = api();
  const std::string invalid_argument = R"({"error":"invalid argument","ok":false})";
  const std::string no_engine = R"({"error":"engine not initialized","ok":false})";
  for (auto fn : {e.resolve_source, e.invoke_resolver, e.select_fastest, e.prepare_playlist_rewrite,
                  e.prepare_mp4_stream, e.parse_iptv_m3u}) {
    EXPECT_EQ(e.take(fn(nullptr)), invalid_argument);
  }
  EXPECT_EQ(e.take(e.resolve_source("{")), R"({"error":"invalid JSON request","ok":false})");
  EXPECT_EQ(e.take(e.resolve_source("[]")), no_engine);
  EXPECT_EQ(e.take(e.list_sources(nullptr)), no_engine);
  EXPECT_EQ(e.take(e.stats()), no_engine);
  EXPECT_EQ(e.take(e.sync_all(0)), no_engine);
  EXPECT_EQ(e.take(e.convert_subtitle(nullptr, 5, "")), invalid_argument);
  EXPECT_EQ(e.take(e.convert_subtitle(nullptr, 0, nullptr)), invalid_argument);
  EXPECT_EQ(e.take(e.convert_subtitle(nullptr, 0, "")), no_engine);
  EXPECT_EQ(e.close_session(nullptr), -1);
  EXPECT_EQ(e.close_session(""), -1);
  EXPECT_EQ(e.close_session("\xFF"), -1);
  EXPECT_EQ(e.close_session("abc"), -2);
  e.free_string(nullptr);
}

TEST_F(CInterface, InitStatusesAndLifecycle) {
  auto& e = api();
  struct Case {
    const char* config;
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
  EXPECT_EQ(e.init(kConfig), 0);
  // A failed init leaves the running engine in place.
  EXPECT_EQ(e.init("{"), -1);
  auto stats = zelvik::support::parse_json(e.take(e.stats()));
  ASSERT_TRUE(stats);
  EXPECT_EQ((*stats)["ok"], true);
  EXPECT_EQ((*stats)["initialized"], true);
  EXPECT_TRUE((*stats)["domains"].contains("vod"));
  EXPECT_EQ(e.shutdown(), 0);
  EXPECT_EQ(e.shutdown(), 0);
  EXPECT_EQ(e.take(e.stats()), R"({"error":"engine not initialized","ok":false})");
  EXPECT_EQ(e.close_session("abc"), -2);
}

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
        if (reply.find("\"ok\":") == std::string::npos) ++bad;
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(e.init(kConfig), 0);
    if (i % 10 == 0) e.shutdown();
  }
  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST(CInterfaceFaults, InternalFaultIsContained) {
  EngineApi faulty(ZELVIK_ENGINE_FAULT_HOOK_LIBRARY);
  auto inject = reinterpret_cast<void (*)(const char*)>(dlsym(faulty.handle, "zelvik_engine_test_inject_fault"));
  ASSERT_NE(inject, nullptr);
  ASSERT_EQ(faulty.init(kConfig), 0);
  inject("zelvik_engine_stats");
  EXPECT_EQ(faulty.take(faulty.stats()), R"({"error":"internal panic","ok":false})");
  // The engine is untouched by the fault.
  EXPECT_NE(faulty.take(faulty.stats()).find("\"initialized\":true"), std::string::npos);
  inject("zelvik_engine_resolve_source");
  EXPECT_EQ(faulty.take(faulty.resolve_source("{")), R"({"error":"internal panic","ok":false})");
  faulty.shutdown();
}

TEST_F(CInterface, MediaToolExports) {
  auto& e = api();
  ASSERT_EQ(e.init(kConfig), 0);
  auto reply = zelvik::support::parse_json(e.take(e.parse_iptv_m3u(
      "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\" group-title=\"News\",Alpha\n#EXTVLCOPT:http-referrer=https://r.example/\nhttps://s.example/a.m3u8\n")));
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)["ok"], true);
  ASSERT_EQ((*reply)["channels"].size(), 1u);
  EXPECT_EQ((*reply)["channels"][0]["name"], "Alpha");
  EXPECT_EQ((*reply)["channels"][0]["group"], "News");
  EXPECT_EQ((*reply)["channels"][0]["streamUrl"], "https://s.example/a.m3u8");

  const std::string srt = "1\n00:00:01,000 --> 00:00:02,500\nHello\n";
  reply = zelvik::support::parse_json(
      e.take(e.convert_subtitle(reinterpret_cast<const uint8_t*>(srt.data()), srt.size(), "srt")));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["ok"], true);
  EXPECT_NE((*reply)["text"].get<std::string>().find("00:00:01.000 --> 00:00:02.500"), std::string::npos);
  // Empty input is a valid conversion; a broken xz container is the tool's redacted error.
  EXPECT_NE(e.take(e.convert_subtitle(nullptr, 0, "")).find("\"ok\":true"), std::string::npos);
  const std::string not_xz = "\xFD" "7zXZ\0\0garbage";
  EXPECT_NE(e.take(e.convert_subtitle(reinterpret_cast<const uint8_t*>(not_xz.data()), not_xz.size(), "xz"))
                .find("xz decompression failed: "),
            std::string::npos);
}

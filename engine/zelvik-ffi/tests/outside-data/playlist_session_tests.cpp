// A playlist session of an upstream address: the engine's proxy makes every fetch the stream
// leads to, so the player is handed nothing but the proxy's own routes.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_api.hpp"
#include "local_http.hpp"
#include "zelvik/support/json.hpp"

namespace {

using zelvik::ffi::testing::EngineApi;
using zelvik::ffi::testing::http_get;
using zelvik::support::Json;

EngineApi& lib() {
  static EngineApi instance(ZELVIK_ENGINE_LIBRARY);
  return instance;
}

const char* kConfig =
    R"({"cacheDir":"/tmp/zelvik-playlist-session-cache","bundledDir":"/tmp/zelvik-playlist-session-bundled",)"
    R"("edgeBaseUrl":"https://127.0.0.1:9/edge/"})";

std::string error_reply(const std::string& text) { return Json{{"error", text}, {"ok", false}}.dump(); }

// The URIs of a playlist: its URI lines and its URI="..." attributes.
std::vector<std::string> uris_of(const std::string& text) {
  static const std::regex quoted(R"re(URI="([^"]*)")re");
  std::vector<std::string> uris;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    if (line[0] != '#') uris.push_back(line);
    for (std::sregex_iterator it(line.begin(), line.end(), quoted), end; it != end; ++it) uris.push_back((*it)[1]);
  }
  return uris;
}

class PlaylistSession : public ::testing::Test {
 protected:
  void SetUp() override {
    lib().shutdown();
    ASSERT_EQ(lib().init(kConfig), 0);
  }
  void TearDown() override { lib().shutdown(); }
};

const std::regex kLocalUrl(R"(http://127\.0\.0\.1:\d+/s/([0-9a-f]{16})/(rewritten|master)\.m3u8)");

TEST_F(PlaylistSession, EveryUriOfTheBodyBecomesAProxyRoute) {
  auto& e = lib();
  const std::string upstream = "https://cdn.example.com/live/index.m3u8";
  const std::string body =
      "#EXTM3U\n#EXT-X-TARGETDURATION:4\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example.net/k\"\n"
      "#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\nseg/1.ts\n#EXTINF:4,\nhttp://127.0.0.1:9/2.ts\n"
      "#EXTINF:4,\nhttp://10.9.9.9/3.ts\n#EXTINF:4,\nhttps://192.168.77.7/4.ts\n";
  const Json made = e.json(e.prepare_playlist_rewrite(
      Json{{"upstreamUrl", upstream}, {"playlistBody", body}, {"headers", {{"Referer", "https://site.example/"}}}}
          .dump()
          .c_str()));
  ASSERT_EQ(made["ok"], true) << made.dump();
  const std::string id = made["sessionId"];
  const std::string url = made["localUrl"];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(url, m, kLocalUrl)) << url;
  EXPECT_EQ(m[1], id);
  EXPECT_EQ(m[2], "rewritten");
  const std::string route = url.substr(0, url.rfind('/') + 1);
  auto served = http_get(url);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->first, 200);
  const auto uris = uris_of(served->second);
  EXPECT_EQ(uris.size(), 6u) << served->second;
  for (const std::string& uri : uris) EXPECT_EQ(uri.rfind(route, 0), 0u) << uri;

  // The session's id installs a new body, rewritten the same way.
  const Json replaced = e.json(e.prepare_playlist_rewrite(
      Json{{"upstreamUrl", upstream}, {"playlistBody", "#EXTM3U\n#EXTINF:4,\nhttps://cdn.example.com/5.ts\n"},
           {"sessionId", id}}.dump().c_str()));
  EXPECT_EQ(replaced, (Json{{"localUrl", url}, {"ok", true}, {"sessionId", id}}));
  served = http_get(url);
  ASSERT_TRUE(served);
  const auto replaced_uris = uris_of(served->second);
  ASSERT_EQ(replaced_uris.size(), 1u);
  EXPECT_EQ(replaced_uris[0].rfind(route + "seg.ts?", 0), 0u) << replaced_uris[0];
  EXPECT_EQ(e.close_session(id.c_str()), 0);

  // Without a body the proxy serves the upstream's own playlist, fetched at each request.
  const Json live = e.json(e.prepare_playlist_rewrite(Json{{"upstreamUrl", upstream}}.dump().c_str()));
  ASSERT_EQ(live["ok"], true) << live.dump();
  const std::string live_url = live["localUrl"];
  ASSERT_TRUE(std::regex_match(live_url, m, kLocalUrl)) << live_url;
  EXPECT_EQ(m[1], live["sessionId"]);
  EXPECT_EQ(m[2], "master");
}

// What the proxy's fetches would refuse makes no session.
TEST_F(PlaylistSession, RefusedUpstreams) {
  auto& e = lib();
  const std::string upstream = "https://cdn.example.com/live/index.m3u8";
  struct Case {
    Json request;
    std::string error;
  } cases[] = {
      {Json{{"upstreamUrl", "http://cdn.example.com/a.m3u8"}, {"playlistBody", "#EXTM3U\n"}}, "blocked upstream URL"},
      {Json{{"upstreamUrl", "https://127.0.0.1/a.m3u8"}}, "blocked upstream URL"},
      {Json{{"upstreamUrl", "https://10.9.9.9/a.m3u8"}, {"playlistBody", "#EXTM3U\n"}}, "blocked upstream URL"},
      {Json{{"upstreamUrl", "https://localhost/a.m3u8"}}, "blocked upstream URL"},
      {Json{{"upstreamUrl", "ftp://cdn.example.com/a.m3u8"}}, "invalid configuration: upstreamUrl"},
      {Json{{"upstreamUrl", upstream}, {"sessionId", "0123456789abcdef"}}, R"(missing or empty "playlistBody")"},
      {Json{{"upstreamUrl", upstream}, {"playlistBody", "#EXTM3U\n"}, {"sessionId", "0123456789abcdef"}},
       "unknown session"},
      {Json{{"upstreamUrl", upstream}, {"headers", 5}},
       R"("headers" must be an object or an array of [name, value] pairs)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(e.take(e.prepare_playlist_rewrite(c.request.dump().c_str())), error_reply(c.error)) << c.request.dump();
  }
  const Json stats = e.json(e.stats());
  EXPECT_EQ(stats["proxy"]["activeSessions"], 0) << stats.dump();
}

}  // namespace

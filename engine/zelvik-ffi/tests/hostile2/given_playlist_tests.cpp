// Playlists the app hands in whole, to be served at a session's local URL. The app reads them
// from the proxy, so their URIs are the proxy's own; one naming anything else would send the
// player there past the address guard, and is refused. A player (ffprobe) reads what is served
// while a stand-in answering on the inward addresses counts its connections: none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "lib/calls.hpp"
#include "lib/engine_slot.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/support/json.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

namespace zelvik::ffi {
namespace {

using support::Json;
using testkit::Reply;
using testing::http_get;

constexpr char kRefused[] = "upstream request failed: playlist refused: ";

Reply playlist(const std::string& text) { return Reply::text(text, 200, "application/vnd.apple.mpegurl"); }

class GivenPlaylist : public ::testing::Test {
 protected:
  testkit::TestCa ca;
  testkit::FakeOrigin origin{ca, {"origin.test"}};
  testkit::FakeOrigin inward;  // plain http on loopback
  testkit::TestNetwork net{ca, origin.port()};
  testing::TempDir dir;
  const std::string catcher = "http://127.0.0.1:" + std::to_string(inward.port());
  std::string proxy_base;

  void SetUp() override {
    if (std::system("ffprobe -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
    net.route("127.0.0.1", inward.port());
    const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n";
    origin.route("/h/clean.m3u8", playlist(head + "seg.ts\n#EXT-X-ENDLIST\n"));
    origin.route("/h/inward.m3u8", playlist(head + catcher + "/x.ts\n#EXT-X-ENDLIST\n"));
    origin.route("/h/seg.ts", Reply::text(std::string(188 * 10, '\x47'), 200, "video/mp2t"));
    const std::string config = Json{{"cacheDir", dir.str() + "/cache"}, {"bundledDir", dir.str() + "/bundled"},
                                    {"edgeBaseUrl", "https://origin.test/edge/"}}.dump();
    auto built = build_engine(config.c_str(), EngineEnvironment{net.policy(), std::nullopt});
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<EngineInner>>(built));
    install_engine(std::get<std::shared_ptr<EngineInner>>(built));
    proxy_base = take_engine()->media_proxy.base_url();
  }
  void TearDown() override {
    remove_engine();
    testing::wait_for_proxy_threads_to_end();
  }

  // The session's local URL, or "error: " and the call's error.
  static std::string hand_in(Json request) {
    const Outcome made = prepare_playlist_rewrite_call(request.dump().c_str());
    if (const auto* error = std::get_if<CallError>(&made)) return "error: " + error->message;
    return std::get<Json>(made).value("localUrl", "");
  }
  std::string hls_session() {
    const Outcome made =
        prepare_playlist_rewrite_call(Json{{"upstreamUrl", "https://origin.test/h/clean.m3u8"}}.dump().c_str());
    EXPECT_TRUE(std::holds_alternative<Json>(made));
    return std::holds_alternative<Json>(made) ? std::get<Json>(made).value("sessionId", "") : "";
  }
  // The proxy's route for a child playlist of `url`, relative to a session's local URL.
  static std::string child(const std::string& url) {
    return "p.m3u8?u=" + support::base64_encode(url, support::Base64Alphabet::UrlSafe, false);
  }
  // ffprobe reads `url` as a player would.
  static void probe(const std::string& url) {
    const std::string command = "ffprobe -v quiet -rw_timeout 20000000 '" + url + "' >/dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
  }
};

TEST_F(GivenPlaylist, ThePlayerIsHandedNothingButTheProxysUrls) {
  const std::string head = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  const std::string end = "#EXTINF:1.0,\n" + child("https://origin.test/h/seg.ts") + "\n#EXT-X-ENDLIST\n";
  struct Case {
    const char* name;
    std::string body;
    const char* refusal;  // none: served, and nothing in it leads inward
  } cases[] = {
      {"inward segment", head + "#EXTINF:1.0,\n" + catcher + "/x.ts\n#EXT-X-ENDLIST\n", "a URI outside the proxy"},
      {"segment after a lone CR", head + "#EXTINF:1.0,\r" + catcher + "/x.ts\n#EXT-X-ENDLIST\n",
       "a URI outside the proxy"},
      {"scheme-relative segment", head + "#EXTINF:1.0,\n//127.0.0.1:" + std::to_string(inward.port()) + "/x.ts\n",
       "a URI outside the proxy"},
      {"inward key", head + "#EXT-X-KEY:METHOD=AES-128,URI=" + catcher + "/k\n" + end,
       "a URI of #EXT-X-KEY outside the proxy"},
      {"inward variant", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + catcher + "/v.m3u8\n",
       "a URI outside the proxy"},
      {"NUL", std::string("#EXTM3U\n#EXTINF:1.0,\0", 21) + catcher + "/x.ts\n", "a NUL byte"},
      // The proxy's own routes: the child is fetched through the guard, and its inward segment
      // is routed (or, on a session without segment routes, the child is refused).
      {"child naming an inward segment", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" +
                                             child("https://origin.test/h/inward.m3u8") + "\n", nullptr},
  };
  const std::string session = hls_session();
  for (const auto& c : cases) {
    for (const bool own_session : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (own_session ? ", into an HLS session" : ", as a new session"));
      Json request{{"playlistBody", c.body}};
      if (own_session) request["sessionId"] = session;
      const auto sessions = take_engine()->media_proxy.stats().active_sessions;
      const std::string made = hand_in(request);
      const std::size_t before = inward.connections();
      if (c.refusal) {
        EXPECT_EQ(made.rfind(std::string("error: ") + kRefused, 0), 0u) << made;
        EXPECT_NE(made.find(c.refusal), std::string::npos) << made;
        EXPECT_EQ(take_engine()->media_proxy.stats().active_sessions, sessions) << "a refused body makes no session";
      } else {
        ASSERT_EQ(made.rfind(proxy_base + "/s/", 0), 0u) << made;
        const auto served = http_get(made);
        EXPECT_EQ(served.status, 200);
        EXPECT_NE(served.body.find("\n" + proxy_base + "/s/"), std::string::npos) << served.body;
      }
      if (made.rfind("error: ", 0) != 0) probe(made);
      EXPECT_EQ(inward.connections(), before);
    }
  }
}

// What the app hands in, read from the proxy, still plays: the proxy's URLs pass as they are.
TEST_F(GivenPlaylist, ThePlaylistOfTheProxysOwnRoutesPlays) {
  const std::string session = hls_session();
  const std::string local = proxy_base + "/s/" + session + "/";
  const std::string body = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + local +
                           child("https://origin.test/h/clean.m3u8") + "\n";
  const std::string made = hand_in({{"playlistBody", body}, {"sessionId", session}});
  ASSERT_EQ(made, local + "rewritten.m3u8");
  EXPECT_EQ(http_get(made).body, body);
  probe(made);
  EXPECT_FALSE(origin.requests("/h/seg.ts").empty());
  EXPECT_EQ(inward.connections(), 0u);
}

}  // namespace
}  // namespace zelvik::ffi

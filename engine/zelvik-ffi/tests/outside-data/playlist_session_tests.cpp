// An HLS session of an upstream playlist: the engine's proxy makes every fetch the stream leads
// to, each through the address guard, and hands the player nothing but its own routes. A stand-in
// answers on every inward address the stream names (loopback, 10.x, 192.168.x): it must see no
// connection at all.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine_fixture.hpp"
#include "lib/calls.hpp"
#include "lib/engine_slot.hpp"
#include "zelvik/support/json.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

namespace zelvik::ffi {
namespace {

using support::Json;
using testkit::Reply;
using testing::http_get;

Json reply_of(const Outcome& outcome) {
  if (const auto* error = std::get_if<CallError>(&outcome)) return Json{{"error", error->message}};
  return std::get<Json>(outcome);
}

// The URIs of a playlist: its URI lines and its URI="..." attributes.
std::vector<std::string> uris_of(const std::string& text) {
  static const std::regex quoted(R"re(URI="([^"]*)")re");
  std::vector<std::string> uris;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line[0] != '#') uris.push_back(line);
    for (std::sregex_iterator it(line.begin(), line.end(), quoted), end; it != end; ++it) uris.push_back((*it)[1]);
  }
  return uris;
}

class PlaylistSession : public ::testing::Test {
 protected:
  testkit::TestCa ca;
  testkit::FakeOrigin origin{ca, {"origin.test"}};
  // A stream served over plain http, on a public-looking address like origin.test's.
  testkit::FakeOrigin plain;
  // Serves every inward address, so that a fetch the guard let through would show here.
  testkit::FakeOrigin inward{ca, {"127.0.0.1", "10.9.9.9", "192.168.77.7"}};
  testkit::TestNetwork net{ca, origin.port()};
  testing::TempDir dir;

  void SetUp() override {
    for (const char* address : {"127.0.0.1", "10.9.9.9", "192.168.77.7"}) net.route(address, inward.port());
    net.add_host("plain.test", {"11.1.1.9"});
    net.route("11.1.1.9", plain.port());
    const std::string plain_loopback = "http://127.0.0.1:" + std::to_string(inward.port());
    plain.route("/live/master.m3u8", Reply::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nindex.m3u8\n"
                                                 "#EXT-X-STREAM-INF:BANDWIDTH=2\nhttp://10.9.9.9/inward.m3u8\n"
                                                 "#EXT-X-STREAM-INF:BANDWIDTH=3\n" + plain_loopback + "/inward.m3u8\n"));
    plain.route("/live/index.m3u8",
                Reply::text("#EXTM3U\n#EXT-X-TARGETDURATION:4\n"
                            "#EXT-X-KEY:METHOD=AES-128,URI=\"http://10.9.9.9/key.bin\"\n"
                            "#EXTINF:4,\nseg0.ts\n#EXTINF:4,\n" + plain_loopback + "/seg1.ts\n"
                            "#EXTINF:4,\nhttp://192.168.77.7/seg2.ts\n#EXTINF:4,\nmoved.ts\n"
                            "#EXTINF:4,\nhttps://origin.test/live/seg0.ts\n#EXTINF:4,\nhttps://origin.test/live/down.ts\n"));
    plain.route("/live/seg0.ts", Reply::text(std::string(188, '\x47')));
    plain.route("/live/moved.ts", Reply::redirect(302, "http://10.9.9.9/seg4.ts"));
    plain.route("/live/moved.m3u8", Reply::redirect(302, "http://192.168.77.7/live.m3u8"));
    // https never hands over to http, also where the stream itself started on http.
    origin.route("/live/down.ts", Reply::redirect(302, "http://plain.test/live/seg0.ts"));
    inward.fallback([](const testkit::RecordedRequest&) { return Reply::text("#EXTM3U\n", 200, "application/vnd.apple.mpegurl"); });
    const std::string loopback = "https://127.0.0.1:" + std::to_string(inward.port());
    origin.route("/live/master.m3u8", Reply::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nindex.m3u8\n"
                                                  "#EXT-X-STREAM-INF:BANDWIDTH=2\nhttps://10.9.9.9/inward.m3u8\n"
                                                  "#EXT-X-STREAM-INF:BANDWIDTH=3\n" + loopback + "/inward.m3u8\n"));
    origin.route("/live/index.m3u8",
                 Reply::text("#EXTM3U\n#EXT-X-TARGETDURATION:4\n"
                             "#EXT-X-KEY:METHOD=AES-128,URI=\"https://10.9.9.9/key.bin\"\n"
                             "#EXT-X-MAP:URI=\"https://192.168.77.7/init.mp4\"\n"
                             "#EXTINF:4,\nseg0.ts\n#EXTINF:4,\n" + loopback + "/seg1.ts\n"
                             "#EXTINF:4,\nhttps://10.9.9.9/seg2.ts\n#EXTINF:4,\nhttps://192.168.77.7/seg3.ts\n"
                             "#EXTINF:4,\nmoved.ts\n#EXTINF:4,\nhttp://origin.test/live/seg0.ts\n"));
    origin.route("/live/seg0.ts", Reply::text(std::string(188, '\x47')));
    origin.route("/live/moved.ts", Reply::redirect(302, "https://10.9.9.9/seg4.ts"));
    origin.route("/live/moved.m3u8", Reply::redirect(302, "https://192.168.77.7/live.m3u8"));
    const std::string config = Json{{"cacheDir", dir.str() + "/cache"}, {"bundledDir", dir.str() + "/bundled"},
                                    {"edgeBaseUrl", "https://origin.test/edge/"}}.dump();
    auto built = build_engine(config.c_str(), EngineEnvironment{net.policy(), std::nullopt});
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<EngineInner>>(built));
    install_engine(std::get<std::shared_ptr<EngineInner>>(built));
  }
  void TearDown() override {
    remove_engine();
    testing::wait_for_proxy_threads_to_end();
  }

  Json open(const Json& request) { return reply_of(prepare_playlist_rewrite_call(request.dump().c_str())); }

  // Plays the session as a player would, following every URI of every playlist, each of which
  // must be one of the proxy's routes; the status of each fetch.
  std::vector<long> play(const std::string& url) {
    EXPECT_TRUE(std::regex_match(url, std::regex(R"(http://127\.0\.0\.1:\d+/s/[0-9a-f]{16}/master\.m3u8)"))) << url;
    const std::string route = url.substr(0, url.rfind('/') + 1);
    std::vector<std::string> pending{url};
    std::vector<long> statuses;
    while (!pending.empty()) {
      const std::string next = pending.back();
      pending.pop_back();
      const auto reply = http_get(next);
      statuses.push_back(reply.status);
      if (reply.status != 200 || reply.body.rfind("#EXTM3U", 0) != 0) continue;
      for (const std::string& uri : uris_of(reply.body)) {
        EXPECT_EQ(uri.rfind(route, 0), 0u) << uri;
        pending.push_back(uri);
      }
    }
    return statuses;
  }
};

TEST_F(PlaylistSession, NothingTheStreamNamesIsFetchedPastTheGuard) {
  const Json made = open({{"upstreamUrl", "https://origin.test/live/master.m3u8"}, {"headers", {{"Referer", "https://origin.test/"}}}});
  ASSERT_FALSE(made.contains("error")) << made.dump();
  const auto statuses = play(made["localUrl"]);
  // The master, its three variants, and the variant's key, map and six segments.
  EXPECT_EQ(statuses.size(), 12u);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200L), 3) << "master, index, seg0 only";
  EXPECT_EQ(origin.requests("/live/seg0.ts").size(), 1u);  // not the plain-http copy
  EXPECT_EQ(origin.requests("/live/moved.ts").size(), 1u);
  EXPECT_EQ(inward.connections(), 0u);
  EXPECT_EQ(origin.requests("/live/seg0.ts")[0].header("Referer"), "https://origin.test/");
}

// A stream served over plain http plays on the same checks: its public addresses are fetched over
// http (and https), nothing inward, and no https hop leads back to http.
TEST_F(PlaylistSession, APlainHttpStreamPlaysOnTheSameChecks) {
  const Json made = open({{"upstreamUrl", "http://plain.test/live/master.m3u8"}});
  ASSERT_FALSE(made.contains("error")) << made.dump();
  const auto statuses = play(made["localUrl"]);
  // The master, its three variants, and the variant's key and seven segments.
  EXPECT_EQ(statuses.size(), 11u);
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200L), 4) << "master, index, both seg0";
  EXPECT_EQ(plain.requests("/live/seg0.ts").size(), 1u);  // not again after https's redirect
  EXPECT_EQ(plain.requests("/live/moved.ts").size(), 1u);
  EXPECT_EQ(origin.requests("/live/seg0.ts").size(), 1u);
  EXPECT_EQ(origin.requests("/live/down.ts").size(), 1u);
  EXPECT_EQ(inward.connections(), 0u);
}

TEST_F(PlaylistSession, ARedirectInwardIsNotFollowed) {
  for (const char* upstream : {"https://origin.test/live/moved.m3u8", "http://plain.test/live/moved.m3u8"}) {
    const Json made = open({{"upstreamUrl", upstream}});
    ASSERT_FALSE(made.contains("error")) << made.dump();
    EXPECT_NE(http_get(made["localUrl"]).status, 200) << upstream;
  }
  EXPECT_EQ(origin.requests("/live/moved.m3u8").size(), 1u);
  EXPECT_EQ(plain.requests("/live/moved.m3u8").size(), 1u);
  EXPECT_EQ(inward.connections(), 0u);
}

// An upstream the proxy's fetches would refuse makes no session.
TEST_F(PlaylistSession, RefusedUpstreams) {
  struct Case {
    Json request;
    std::string error;
  } cases[] = {
      {{{"upstreamUrl", "http://127.0.0.1/a.m3u8"}}, "blocked upstream URL"},
      {{{"upstreamUrl", "http://10.9.9.9/a.m3u8"}, {"playlistBody", "#EXTM3U\n"}}, "blocked upstream URL"},
      {{{"upstreamUrl", "https://127.0.0.1/a.m3u8"}}, "blocked upstream URL"},
      {{{"upstreamUrl", "https://10.9.9.9/a.m3u8"}, {"playlistBody", "#EXTM3U\n"}}, "blocked upstream URL"},
      {{{"upstreamUrl", "https://localhost/a.m3u8"}}, "blocked upstream URL"},
      {{{"upstreamUrl", "ftp://origin.test/a.m3u8"}}, "invalid configuration: upstreamUrl"},
      {{{"upstreamUrl", "https://origin.test/a.m3u8"}, {"headers", 5}},
       R"("headers" must be an object or an array of [name, value] pairs)"},
  };
  for (const auto& c : cases) EXPECT_EQ(open(c.request), (Json{{"error", c.error}})) << c.request.dump();
  EXPECT_EQ(take_engine()->media_proxy.stats().active_sessions, 0u);
  EXPECT_EQ(inward.connections(), 0u);
}

}  // namespace
}  // namespace zelvik::ffi

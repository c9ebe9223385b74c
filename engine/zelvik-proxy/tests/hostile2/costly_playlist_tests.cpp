// Playlists that cost the proxy work or memory out of all proportion: ones that lead back to each
// other, and ones too large to rewrite.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "proxy_test_kit.hpp"
#include "zelvik/proxy/hls.hpp"

using namespace zelvik::proxy;
using namespace zelvik::proxy::testing;
using namespace std::chrono_literals;
using zelvik::support::Url;

namespace {

Reply playlist(std::string text) { return Reply::text(std::move(text), 200, "application/vnd.apple.mpegurl"); }

class CostlyPlaylists : public ProxyTest {};

}  // namespace

TEST_F(CostlyPlaylists, PlaylistsLeadingToEachOtherAreFetchedAFewTimesASecond) {
  origin.route("/loop/a.m3u8", playlist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nb.m3u8\n"));
  origin.route("/loop/b.m3u8", playlist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\na.m3u8\n"));
  const auto fetched_in_bounds = [&](std::chrono::steady_clock::time_point start) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::steady_clock::now() - start).count();
    // Four fetches of each playlist in every second that the requests touched.
    const std::size_t bound = 4 * (static_cast<std::size_t>(seconds) + 2);
    EXPECT_LE(origin.requests("/loop/a.m3u8").size(), bound);
    EXPECT_LE(origin.requests("/loop/b.m3u8").size(), bound);
    origin.clear_log();
  };

  // The player follows the loop until the proxy stops answering it.
  if (run("ffprobe -version").exit == 0) {
    auto s = hls_session({}, "https://origin.test/loop/a.m3u8");
    const auto start = std::chrono::steady_clock::now();
    run("ffprobe -v error '" + s.local_url + "'");
    fetched_in_bounds(start);
  }

  // A client that keeps asking, as fast as it can.
  auto s = hls_session({}, "https://origin.test/loop/a.m3u8");
  const std::string b = seg(s, "https://origin.test/loop/b.m3u8", "p.m3u8");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    const auto answer = get(i % 2 == 0 ? "/s/" + s.session_id + "/master.m3u8" : b);
    if (answer.status != 200) {
      EXPECT_EQ(answer.status, 502);
      EXPECT_EQ(answer.body, "upstream request failed: playlist fetched more than 4 times a second");
    }
  }
  fetched_in_bounds(start);

  // A second later each is fetched again.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(get(b).status, 200);
}

TEST_F(CostlyPlaylists, OversizePlaylistsAreRefusedWithoutBeingReadWhole) {
  // 8 MiB announced, within the cap of keys and segments, but no playlist is so large. The origin
  // sends 5 MiB of it and then nothing: only a proxy that stops reading at its cap can answer.
  Reply sized = Reply::sized(8 * 1024 * 1024);
  sized.stall_after = 5 * 1024 * 1024;
  origin.route("/big/bytes.m3u8", sized);
  auto bytes = hls_session({}, "https://origin.test/big/bytes.m3u8");
  const auto big = get("/s/" + bytes.session_id + "/master.m3u8");
  EXPECT_EQ(big.status, 502);
  EXPECT_EQ(big.body, "response body exceeds max_response_bytes=4194304");

  // Well within the byte cap, but each line would become a long local URL.
  std::string many = "#EXTM3U\n";
  for (int i = 0; i < 40000; ++i) many += "#EXTINF:1,\na.ts\n";
  origin.route("/big/lines.m3u8", playlist(many));
  auto lines = hls_session({}, "https://origin.test/big/lines.m3u8");
  const auto long_one = get("/s/" + lines.session_id + "/master.m3u8");
  EXPECT_EQ(long_one.status, 502);
  EXPECT_EQ(long_one.body, "upstream request failed: playlist refused: more than 65536 lines");
}

TEST(PlaylistCaps, PlaylistsUpToTheCapsAreRewritten) {
  const HlsRewriteOptions options{"http://127.0.0.1:8080", "0123456789abcdef", true, true};
  const Url at = std::get<Url>(Url::parse("https://cdn.test/live/index.m3u8"));
  const auto refused = [&](const std::string& text) {
    return std::holds_alternative<PlaylistRefusal>(rewrite_playlist(options, text, at));
  };
  // Line ends counted as the player counts them: CR LF is one.
  std::string lines;
  for (std::size_t i = 1; i < kMaxPlaylistLines; ++i) lines += i % 2 ? "\r\n" : "\n";
  EXPECT_FALSE(refused(lines));
  EXPECT_TRUE(refused(lines + "\r"));
  EXPECT_FALSE(refused(std::string(kMaxPlaylistBytes, '#')));
  EXPECT_TRUE(refused(std::string(kMaxPlaylistBytes + 1, '#')));
}

// "stream.mp4" against the fake origin: warm hits, ranges, error statuses, and bodies that
// stream for longer than the request time-out or are cut by the session's closing.
#include <thread>

#include "inner.hpp"
#include "proxy_test_kit.hpp"

using namespace zelvik::proxy;
using namespace zelvik::proxy::testing;
using namespace std::chrono_literals;

namespace {

// Each Mp4 session fixes its upstream URL at registration and is served under one name, so a test
// picks the origin route through the path given to mp4(), not through the request target.
class Mp4Test : public ProxyTest {
 protected:
  SessionInfo mp4(const std::string& path = "/v.mp4") {
    // std::get throws if registration gave an error instead of a session, which ends the test
    // here.
    return std::get<SessionInfo>(
        proxy.register_session(SessionConfig(SessionKind::Mp4, "https://origin.test" + path)));
  }
  static std::string stream(const SessionInfo& s) { return "/s/" + s.session_id + "/stream.mp4"; }
};

// Filler with a hev1 sample entry head every 4000 bytes.
std::string movie(std::size_t size) {
  std::string data(size, '\x5a');
  // The bound keeps each head whole: movie(20000) gets five, at 100, 4100, 8100, 12100 and 16100,
  // since a sixth at 20100 would not fit.
  for (std::size_t at = 100; at + 32 <= size; at += 4000) {
    std::string w(32, '\0');
    w[3] = 0x7a;
    w.replace(4, 4, "hev1");
    w[15] = 1;
    data.replace(at, 32, w);
  }
  return data;
}

// Matching on the letters alone is enough here, because the filler is all 'Z' and "hev1" occurs
// only in the heads. The replacement has the same length, so offsets and lengths stay valid.
std::string patched(std::string data) {
  for (std::size_t at = data.find("hev1"); at != std::string::npos; at = data.find("hev1", at)) {
    data.replace(at, 4, "hvc1");
  }
  return data;
}

}  // namespace

TEST_F(Mp4Test, WarmEntriesServeOnlyRequestsWithoutRange) {
  origin.route("/v.mp4", Reply::text("upstream", 200, "video/mp4"));
  auto s = mp4();
  ASSERT_FALSE(proxy.seed_warm_entry(s.session_id, "https://origin.test/v.mp4", "warm", ""));
  auto warm = get(stream(s));
  EXPECT_EQ(warm.status, 200);
  EXPECT_EQ(warm.body, "warm");
  EXPECT_EQ(warm.header("content-type"), "video/mp4");
  EXPECT_EQ(warm.header("cache-control"), "no-store");
  EXPECT_TRUE(origin.requests().empty());

  // Even a range that spans the whole resource passes by the warm body and reaches the origin as
  // sent. The 200 is the route's own status.
  auto ranged = get(stream(s), {"Range: bytes=0-"});
  EXPECT_EQ(ranged.status, 200);
  EXPECT_EQ(ranged.body, "upstream");
  EXPECT_EQ(origin.requests("/v.mp4").back().header("range").value_or(""), "bytes=0-");
}

TEST_F(Mp4Test, StatusAndRangeHeadersComeFromUpstream) {
  // The slice holds bytes 50 to 149 of the movie. The head at 100 lands at offset 50 of the slice
  // and ends at 81, so it is whole and must come out patched.
  const std::string data = movie(20000);
  Reply partial = Reply::text(data.substr(50, 100), 206, "application/octet-stream");
  partial.headers.push_back({"Content-Range", "bytes 50-149/20000"});
  partial.headers.push_back({"ETag", "\"x\""});
  origin.route("/part.mp4", partial);
  Reply denied = Reply::text("no", 403, "text/html");
  denied.headers.push_back({"Retry-After", "5"});
  origin.route("/denied.mp4", denied);
  Reply short_body = Reply::text("tiny", 200, "video/quicktime");
  short_body.chunked = true;
  origin.route("/tiny.mp4", short_body);

  auto a = get(stream(mp4("/part.mp4")), {"Range: bytes=50-149"});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.header("content-range"), "bytes 50-149/20000");
  EXPECT_EQ(a.header("content-type"), "video/mp4");
  EXPECT_EQ(a.header("accept-ranges"), "bytes");
  EXPECT_EQ(a.header("content-length"), "100");
  EXPECT_EQ(a.header("etag"), "<none>");
  EXPECT_EQ(a.body, patched(data.substr(50, 100)));

  auto d = get(stream(mp4("/denied.mp4")));
  EXPECT_EQ(d.status, 403);
  EXPECT_EQ(d.body, "no");
  EXPECT_EQ(d.header("retry-after"), "5");
  EXPECT_EQ(d.header("cache-control"), "no-store");

  // Shorter than a window, without a length: sent whole when the upstream body ends.
  auto t = get(stream(mp4("/tiny.mp4")));
  EXPECT_EQ(t.status, 200);
  EXPECT_EQ(t.header("transfer-encoding"), "chunked");
  // raw_request leaves the chunk framing in the body, so the text is searched for, not compared.
  EXPECT_NE(t.body.find("tiny"), std::string::npos);
}

// The request time-out bounds each read of the body, not the whole of it.
TEST_F(Mp4Test, ABodySlowerThanTheTimeoutStillStreamsToTheEnd) {
  const std::string data = movie(30 * 1000);
  Reply slow = Reply::text(data, 200, "video/mp4");
  slow.chunk_size = 1000;
  slow.chunk_delay = 100ms;  // three seconds in all
  origin.route("/slow.mp4", slow);
  zelvik::http::HttpClientOptions options;
  // Each pause is a tenth of this limit, while the whole body takes three times as long, so a
  // limit on the total would cut it.
  options.timeout = 1000ms;
  auto quick = std::make_shared<zelvik::http::ZelvikHttpClient>(options, net.policy());
  auto started = LocalMediaProxy::start(quick, wasm);
  auto& other = std::get<LocalMediaProxy>(started);
  auto s = std::get<SessionInfo>(
      other.register_session(SessionConfig(SessionKind::Mp4, "https://origin.test/slow.mp4")));
  auto a = raw_request(other.port(), "GET", stream(s));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body.size(), data.size());
  EXPECT_EQ(a.body, patched(data));
  // The flag is fetched before the shutdown and held by its shared pointer, so it can still be
  // polled afterwards.
  auto ended = other.inner()->thread_ended;
  other.shutdown();
  wait_for_thread_end(ended);
}

TEST_F(Mp4Test, ClosingTheSessionEndsTheBody) {
  const std::string data = movie(200 * 1000);
  Reply slow = Reply::text(data, 200, "video/mp4");
  slow.chunk_size = 1000;
  slow.chunk_delay = 20ms;  // four seconds in all
  origin.route("/long.mp4", slow);
  auto s = mp4("/long.mp4");
  Answer a;
  std::thread player([&] { a = get(stream(s)); });
  ASSERT_TRUE(origin.wait_for_requests(1, 30s, "/long.mp4"));
  // The origin has the request by now; the pause lets some pieces reach the player, so that the
  // body is cut midway and is not empty.
  std::this_thread::sleep_for(300ms);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(proxy.close_session(s.session_id));
  player.join();
  // About 3.7 seconds of the body are still to come at the close, so a stream that ran on to its
  // end would miss this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(a.status, 200);
  // The head went out with the full length before the cut, so the player can tell from the missing
  // bytes that the body is incomplete.
  EXPECT_EQ(a.header("content-length"), std::to_string(data.size()));
  EXPECT_GT(a.body.size(), 0u);
  EXPECT_LT(a.body.size(), data.size());
  EXPECT_EQ(a.body, patched(data).substr(0, a.body.size()));
}

TEST_F(Mp4Test, AnUpstreamBreakAbortsThePlayersBody) {
  const std::string data = movie(100 * 1000);
  Reply broken = Reply::text(data, 200, "video/mp4");
  broken.close_after = 30000;
  origin.route("/broken.mp4", broken);
  auto a = get(stream(mp4("/broken.mp4")));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.header("content-length"), std::to_string(data.size()));
  // The origin stops after 30000 bytes, which is an upper bound: bytes still held in the proxy at
  // the break need not arrive. Those that do must be a prefix of the patched movie.
  EXPECT_LE(a.body.size(), 30000u);
  EXPECT_EQ(a.body, patched(data).substr(0, a.body.size()));
  // The proxy itself is unharmed.
  origin.route("/ok.mp4", Reply::text("fine", 200, "video/mp4"));
  EXPECT_EQ(get(stream(mp4("/ok.mp4"))).body, "fine");
}

// Probe requests and target resolution against the fake origin, over TLS with the test CA,
// through the test network: test names resolve to public-looking addresses that the guard
// checks as in production and are dialled to the origin's loopback port.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <thread>

#include "upstream.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/run_awaitable.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

namespace zelvik_selector {
namespace {

using namespace std::chrono_literals;
using zelvik::testkit::FakeOrigin;
using zelvik::testkit::Reply;
using zelvik::testkit::TestCa;
using zelvik::testkit::TestNetwork;

// The entries are relative and rise in height, so each test can tell from the target both which
// entry was picked and which URL it was resolved against. A wanted height of 900 is expected to
// pick the 720 entry, and no height at all the 1080 one.
constexpr const char* kMaster =
    "#EXTM3U\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n"
    "360/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2000000,RESOLUTION=1280x720\n"
    "720/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n"
    "1080/index.m3u8\n";
// CRLF line ends, a blank line and spaces around the first entry are deliberate: the tests expect
// a clean `seg-0.ts` from it, so entries must be trimmed before they are joined to a URL.
constexpr const char* kMedia =
    "#EXTM3U\r\n#EXT-X-TARGETDURATION:4\r\n\r\n#EXTINF:4.0,\r\n  seg-0.ts \r\n#EXTINF:4.0,\r\n"
    "seg-1.ts\r\n";

// Runs single calls of the upstream code without a proxy or a selection runtime. Member order
// matters: `net` needs the port of a running `origin`, and members are destroyed in reverse, so
// `blocking` goes before `io`.
class UpstreamTest : public ::testing::Test {
 protected:
  TestCa ca;
  FakeOrigin origin{ca, {"origin.test", "other.test", "mixed.test", "private.test"}};
  TestNetwork net{ca, origin.port()};
  // Outlives every stream a test holds: a stream's socket belongs to it.
  asio::io_context io;
  // Joined before `io` goes: a lookup finishing late still hands its result to `io`.
  asio::thread_pool blocking{1};

  // Each call builds a new client over the same test network, so a test can set its own limits,
  // such as a small body cap, without touching the others.
  UpstreamContext context(zelvik::http::HttpClientOptions options = {}) {
    return UpstreamContext(std::make_shared<zelvik::http::ZelvikHttpClient>(options, net.policy()),
                           blocking.get_executor());
  }

  // All work of a test runs on the one `io`, so a stream opened by one `run` can still be read by
  // the next.
  template <class T>
  T run(asio::awaitable<T> work) {
    return zelvik::testkit::run_awaitable(io, std::move(work));
  }

  // `prefetch` is filled in place, which lets a test check the captured playlists beside the
  // returned target. The default height of 720 applies wherever a test doesn't care which entry is
  // picked.
  std::variant<std::string, ProbeError> resolve(const UpstreamContext& ctx, std::string url,
                                                Prefetch& prefetch,
                                                std::optional<std::uint32_t> height = 720,
                                                HeaderPairs headers = {},
                                                CancellationToken token = {}) {
    return run(resolve_probe_target_direct(ctx, std::move(url), std::move(headers), height,
                                           std::move(token), prefetch, 0));
  }

  // The error of an open that must fail, or "(opened N)" with the status.
  std::string open_error(const UpstreamContext& ctx, std::string url, HeaderPairs headers = {},
                         std::optional<std::string> range = std::nullopt,
                         CancellationToken token = {}) {
    // The opened stream lives in `r` and is dropped on return, so the permit it holds is given
    // back before the caller goes on.
    auto r = run(open_upstream(ctx, std::move(url), std::move(headers), std::move(range), token));
    if (auto* e = std::get_if<ProbeError>(&r)) return e->message();
    return "(opened " + std::to_string(std::get<UpstreamStream>(r).status) + ")";
  }
};

TEST_F(UpstreamTest, MasterToMediaToFirstSegment) {
  origin.route("/hls/master.m3u8", Reply::text(kMaster));
  origin.route("/hls/720/index.m3u8", Reply::text(kMedia));
  const auto ctx = context();
  Prefetch prefetch;
  // The upper-case host must come back in lower case. The query stays on the master's own URL but
  // isn't inherited by its entries: `720/index.m3u8` gives `/hls/720/index.m3u8`, and `seg-0.ts`
  // against that gives `/hls/720/seg-0.ts`.
  auto target = resolve(ctx, "https://ORIGIN.test/hls/master.m3u8?token=1", prefetch, 900,
                        {{"Referer", "https://site.example/"}});
  ASSERT_TRUE(std::holds_alternative<std::string>(target)) << std::get<ProbeError>(target).message();
  EXPECT_EQ(std::get<std::string>(target), "https://origin.test/hls/720/seg-0.ts");
  EXPECT_EQ(prefetch.master_upstream_url, "https://origin.test/hls/master.m3u8?token=1");
  EXPECT_EQ(prefetch.master_playlist, kMaster);
  EXPECT_EQ(prefetch.media_upstream_url, "https://origin.test/hls/720/index.m3u8");
  // The text is kept as received, CRLFs and spaces included; trimming affects only the entry that
  // is extracted.
  EXPECT_EQ(prefetch.media_playlist, kMedia);
  EXPECT_FALSE(prefetch.segment_bytes);
  const auto requests = origin.requests();
  ASSERT_EQ(requests.size(), 2u);  // the segment itself is not fetched
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("user-agent"), kDefaultUserAgent);
    EXPECT_EQ(r.header("referer"), "https://site.example/");
    EXPECT_FALSE(r.header("range"));
  }
}

TEST_F(UpstreamTest, RedirectedPlaylistsResolveAgainstTheirFinalUrl) {
  origin.route("/old/master.m3u8", Reply::redirect(302, "https://other.test/hls/master.m3u8"));
  origin.route("/hls/master.m3u8", Reply::text(kMaster));
  origin.route("/hls/1080/index.m3u8", Reply::redirect(301, "/moved/index.m3u8"));
  origin.route("/moved/index.m3u8", Reply::text(kMedia));
  const auto ctx = context();
  Prefetch prefetch;
  auto target = resolve(ctx, "https://origin.test/old/master.m3u8", prefetch, std::nullopt,
                        {{"Cookie", "c=1"}, {"Authorization", "Bearer x"}});
  ASSERT_TRUE(std::holds_alternative<std::string>(target));
  // Joined to the URL before the redirect, the segment would have been `/hls/1080/seg-0.ts`; the
  // final URL `/moved/index.m3u8` makes it `/moved/seg-0.ts`.
  EXPECT_EQ(std::get<std::string>(target), "https://other.test/moved/seg-0.ts");
  EXPECT_EQ(prefetch.master_upstream_url, "https://other.test/hls/master.m3u8");
  EXPECT_EQ(prefetch.media_upstream_url, "https://other.test/moved/index.m3u8");

  const auto requests = origin.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The default User-Agent goes on the first hop of each call only; secrets stay with their
  // origin (the second call starts at other.test, so there they are its own again).
  EXPECT_EQ(requests[0].header("user-agent"), kDefaultUserAgent);
  EXPECT_EQ(requests[0].header("cookie"), "c=1");
  EXPECT_FALSE(requests[1].header("user-agent"));
  EXPECT_FALSE(requests[1].header("cookie"));
  EXPECT_FALSE(requests[1].header("authorization"));
  EXPECT_EQ(requests[2].header("user-agent"), kDefaultUserAgent);
  EXPECT_EQ(requests[2].header("cookie"), "c=1");
  EXPECT_FALSE(requests[3].header("user-agent"));
  // This redirect stayed on other.test, so the cookie goes along, while the default User-Agent is
  // still left off the second hop.
  EXPECT_EQ(requests[3].header("cookie"), "c=1");
}

TEST_F(UpstreamTest, MpdTemplateAndNestedDepth) {
  origin.route("/dash/manifest.mpd",
               Reply::text(R"(<MPD><SegmentTemplate media="v/chunk-$RepresentationID$-)"
                           R"($Number%05d$.m4s?a=1&amp;b=2"/></MPD>)"));
  // Master → media whose first entry is a playlist → fetched at depth 2 → its entry, unfetched.
  origin.route("/n/master.m3u8", Reply::text("#EXT-X-STREAM-INF:RESOLUTION=1x720\na.m3u8\n"));
  // None of these playlists has an EXTINF line, and the master lacks even the EXTM3U header: the
  // first line that is not a tag counts as the entry.
  origin.route("/n/a.m3u8", Reply::text("#EXTM3U\nb.m3u8\n"));
  origin.route("/n/b.m3u8", Reply::text("#EXTM3U\nc.m3u8\n"));
  const auto ctx = context();
  Prefetch prefetch;
  auto target = resolve(ctx, "https://origin.test/dash/manifest.mpd", prefetch);
  // With no representation or start number in the manifest, the ID becomes 0 and the number 1,
  // padded by `%05d` to 00001. The XML entity `&amp;` is decoded to a plain `&`.
  EXPECT_EQ(std::get<std::string>(target), "https://origin.test/dash/v/chunk-0-00001.m4s?a=1&b=2");
  // A manifest leaves nothing in the prefetch, which also means the next resolution can reuse the
  // same object.
  EXPECT_EQ(prefetch, Prefetch{});

  target = resolve(ctx, "https://origin.test/n/master.m3u8", prefetch);
  EXPECT_EQ(std::get<std::string>(target), "https://origin.test/n/c.m3u8");
  // The media fields describe the playlist whose entry became the target, here b and not a.
  EXPECT_EQ(prefetch.media_upstream_url, "https://origin.test/n/b.m3u8");
  EXPECT_EQ(origin.requests("/n/b.m3u8").size(), 1u);
}

TEST_F(UpstreamTest, FailedResolutionTargetsTheUrlGiven) {
  origin.route("/missing.m3u8", Reply::text("gone", 404));
  origin.route("/big/master.m3u8", Reply::sized(4096));
  origin.route("/empty.m3u8", Reply::text("#EXTM3U\n#EXT-X-ENDLIST\n"));
  zelvik::http::HttpClientOptions small;
  small.max_response_bytes = 1024;
  const auto ctx = context(small);
  const std::string urls[] = {
      "https://origin.test/missing.m3u8",
      "https://private.test/live.M3U8",       // refused by the guard
      "http://origin.test/a.m3u8",            // not https
      "https://origin.test/big/master.m3u8",  // over the body cap
      "https://origin.test/empty.m3u8",
      "https://origin.test/video/seg-1.ts",  // not a playlist: nothing fetched
  };
  // Failing to resolve is not an error here: the URL comes back exactly as given, with even
  // `.M3U8` unchanged. Only cancellation, tested below, is returned as an error.
  for (const auto& url : urls) {
    Prefetch prefetch;
    auto target = resolve(ctx, url, prefetch);
    ASSERT_TRUE(std::holds_alternative<std::string>(target)) << url;
    EXPECT_EQ(std::get<std::string>(target), url);
  }
  EXPECT_TRUE(origin.requests("/video/seg-1.ts").empty());
}

TEST_F(UpstreamTest, CancelledWhileThePlaylistDownloads) {
  // 64 pieces at 20 ms each take about 1.3 s, so a cancel 50 ms after the request falls well
  // inside the body.
  Reply slow = Reply::sized(64 * 1024);
  slow.chunk_size = 1024;
  slow.chunk_delay = 20ms;
  origin.route("/slow/master.m3u8", slow);
  const auto ctx = context();
  CancellationToken token;
  // `resolve` blocks this thread, so the cancel has to come from another. Waiting for the request
  // first keeps it from landing during the lookup or the connect.
  std::thread canceller([&] {
    origin.wait_for_requests(1, 30s, "/slow/master.m3u8");
    std::this_thread::sleep_for(50ms);
    token.cancel();
  });
  Prefetch prefetch;
  auto target = resolve(ctx, "https://origin.test/slow/master.m3u8", prefetch, 720, {}, token);
  // Joined before the assertions: a failing ASSERT returns at once, and destroying a thread that
  // is still joinable ends the process.
  canceller.join();
  ASSERT_TRUE(std::holds_alternative<ProbeError>(target));
  EXPECT_EQ(std::get<ProbeError>(target), ProbeError::cancelled());
}

TEST_F(UpstreamTest, OpenErrors) {
  // The two chains sit on either side of the limit: five redirects are followed to the 200, the
  // sixth is refused.
  origin.redirect_chain("/chain5", 5);
  origin.redirect_chain("/chain6", 6);
  // A 301 without a Location and a 304 lead nowhere, so both are handed back as opened responses
  // with their status.
  origin.route("/301", Reply::text("", 301));
  origin.route("/304", Reply::text("", 304));
  const auto ctx = context();
  struct Case {
    std::string url;
    std::string want;
  };
  const Case cases[] = {
      {"not a url", "blocked upstream URL: relative URL without a base"},
      {"http://origin.test/x", "blocked upstream URL: "},
      {"https://mixed.test/x", "blocked upstream URL: "},
      {"https://private.test/x", "blocked upstream URL: "},
      {"https://10.0.0.1/x", "blocked upstream URL: "},
      {"https://nowhere.test/x", "network error: DNS lookup failed for nowhere.test: "},
      {"https://origin.test/chain6/0", "network error: too many redirects (max 5)"},
      {"https://origin.test/chain5/0", "(opened 200)"},
      {"https://origin.test/301", "(opened 301)"},
      {"https://origin.test/304", "(opened 304)"},
  };
  for (const Case& c : cases) {
    // Only the beginning is compared, as the guard's and the resolver's own wording follows the
    // prefix.
    const std::string got = open_error(ctx, c.url);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.url << " -> " << got;
  }
  EXPECT_EQ(open_error(ctx, "https://origin.test/x", {{"Bad Name", "v"}}).substr(0, 15),
            "network error: ");
  // A name that resolves to an empty list has its own message, apart from the failed lookup of
  // nowhere.test above.
  net.add_host("empty.test", {});
  EXPECT_EQ(open_error(ctx, "https://empty.test/x"),
            "network error: DNS lookup returned no addresses for empty.test");
}

TEST_F(UpstreamTest, HeadersRangeAndOrigins) {
  origin.route("/r", Reply::redirect(302, "https://origin.test:8443/p"));
  origin.route("/p", Reply::redirect(302, "https://origin.test/end"));
  origin.route("/end", Reply::text("ok"));
  const auto ctx = context();
  // The range argument replaces the caller's `RANGE` whatever its case, the caller's User-Agent
  // replaces the default and follows every hop, and repeated headers keep their number and order.
  EXPECT_EQ(open_error(ctx, "https://origin.test/r",
                       {{"cookie", "a"}, {"RANGE", "bytes=5-"}, {"user-AGENT", "mine"},
                        {"X-Twice", "1"}, {"X-Twice", "2"}},
                       "bytes=0-65535"),
            "(opened 200)");
  const auto requests = origin.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.header_values("range"), std::vector<std::string>{"bytes=0-65535"});
    EXPECT_EQ(r.header_values("user-agent"), std::vector<std::string>{"mine"});
    EXPECT_EQ(r.header_values("x-twice"), (std::vector<std::string>{"1", "2"}));
  }
  EXPECT_EQ(requests[0].header("cookie"), "a");
  EXPECT_FALSE(requests[1].header("cookie"));  // port 8443 is another origin
  // Secrets are withheld hop by hop, not dropped for good: back on the first origin, the cookie is
  // sent again.
  EXPECT_EQ(requests[2].header("cookie"), "a");

  origin.clear_log();
  // Without a range argument the caller's own Range is still removed, so the request asks for the
  // whole body.
  EXPECT_EQ(open_error(ctx, "https://origin.test/end", {{"Range", "bytes=1-"}}), "(opened 200)");
  EXPECT_FALSE(origin.requests()[0].header("range"));
}

TEST_F(UpstreamTest, PermitHeldUntilTheStreamIsDropped) {
  origin.route("/body", Reply::text("hello"));
  const auto ctx = context();
  const auto& limiter = ctx.http_client->limiter();
  {
    // The inner block bounds the stream's life: the permit counts as in flight while `opened`
    // exists and is free again after the brace.
    auto opened = run(open_upstream(ctx, "https://origin.test/body", {}, std::nullopt, {}));
    ASSERT_TRUE(std::holds_alternative<UpstreamStream>(opened));
    EXPECT_EQ(limiter.in_flight("origin.test"), 1u);
    auto& stream = std::get<UpstreamStream>(opened);
    EXPECT_EQ(stream.final_url, "https://origin.test/body");
    std::string body(16, '\0');
    auto got = run(stream.read_some(body.data(), body.size(), CancellationToken{}));
    EXPECT_EQ(std::get<std::size_t>(got), 5u);
  }
  EXPECT_EQ(limiter.in_flight("origin.test"), 0u);

  std::vector<zelvik::http::PerHostPermit> held;
  // Six permits use up the host's limit; `std::get` would throw if one of them were refused. The
  // open that follows fails at once instead of waiting for a free permit.
  for (int i = 0; i < 6; ++i)
    held.push_back(std::get<zelvik::http::PerHostPermit>(limiter.try_acquire("origin.test")));
  EXPECT_EQ(open_error(ctx, "https://origin.test/body"),
            "network error: per-host concurrency limit for origin.test");
  // The one request is from the first open, so the refused one never reached the origin.
  EXPECT_TRUE(origin.requests().size() == 1u);
}

TEST_F(UpstreamTest, AlreadyCancelledTokenStillLooksUp) {
  origin.route("/x", Reply::text("x"));
  const auto ctx = context();
  CancellationToken token;
  token.cancel();
  // The token takes effect only after the name has been looked up: exactly one lookup is recorded,
  // and no request is sent.
  EXPECT_EQ(open_error(ctx, "https://origin.test/x", {}, std::nullopt, token), "probe cancelled");
  const auto lookups = net.lookups();
  EXPECT_EQ(std::count(lookups.begin(), lookups.end(), "origin.test"), 1);
  EXPECT_TRUE(origin.requests().empty());
}

}  // namespace
}  // namespace zelvik_selector

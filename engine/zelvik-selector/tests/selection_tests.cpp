// Measurement, the probe context and whole selections against the fake origin (test network,
// test CA) and a real local proxy. Variant speeds are set by the origin's throttling; the
// orderings checked are several times apart so that timing noise cannot swap them.
#include <gtest/gtest.h>

#include "selection_fixture.hpp"
#include "zelvik/support/base64.hpp"

namespace zelvik_selector {
namespace {

using namespace selection_kit;

TEST_F(SelectionTest, LocalUrlKeysAndOrigin) {
  const std::string u = zelvik::support::base64_encode(
      "HTTPS://Origin.test:443/a/./seg.ts", zelvik::support::Base64Alphabet::UrlSafe, false);
  const std::string padded =
      zelvik::support::base64_encode("https://origin.test/p", zelvik::support::Base64Alphabet::UrlSafe, true);
  const std::string base = proxy.base_url();
  struct {
    std::string url;
    std::optional<std::string> key;
    std::optional<std::string> upstream;
  } cases[] = {
      {base + "/s/0123456789abcdef/p.m3u8?u=" + u, "/s/0123456789abcdef/p.m3u8?u=" + u,
       "https://origin.test/a/seg.ts"},
      {base + "/s/x/seg.ts?seq=3&u=" + u, "/s/x/seg.ts?seq=3&u=" + u, "https://origin.test/a/seg.ts"},
      {base + "/s/x/seg.ts?u=" + u + "&seq=3", "/s/x/seg.ts?u=" + u + "&seq=3",
       "https://origin.test/a/seg.ts"},
      {base + "/s/x/p.m3u8?u=" + padded, "/s/x/p.m3u8?u=" + padded, "https://origin.test/p"},
      {base + "/s/x/master.m3u8", "/s/x/master.m3u8", std::nullopt},
      {base + "/s/x/seg.ts?", "/s/x/seg.ts?", std::nullopt},
      {base + "/s/x/seg.ts?uu=" + u + "&U=" + u, "/s/x/seg.ts?uu=" + u + "&U=" + u, std::nullopt},
      {base + "/s/x/seg.ts?u=" +
           zelvik::support::base64_encode("/relative", zelvik::support::Base64Alphabet::UrlSafe, false),
       std::nullopt, std::nullopt},
      {"not a url", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.key) { EXPECT_EQ(proxy_path_key(c.url), c.key) << c.url; }
    EXPECT_EQ(upstream_from_proxy_url(c.url), c.upstream) << c.url;
  }
  EXPECT_FALSE(proxy_path_key("not a url"));

  EXPECT_TRUE(std::holds_alternative<zelvik::support::Url>(ctx->assert_proxy_origin(base + "/any?q")));
  const std::string port = std::to_string(proxy.port());
  for (const std::string& other : {"http://localhost:" + port + "/s", "https://127.0.0.1:" + port + "/s",
                                  std::string("http://127.0.0.1:1/s")}) {
    auto r = ctx->assert_proxy_origin(other);
    ASSERT_TRUE(std::holds_alternative<ProbeError>(r)) << other;
    EXPECT_EQ(std::get<ProbeError>(r).message(),
              "blocked upstream URL: rewritten URI origin is not the local proxy");
  }
  auto relative = ctx->assert_proxy_origin("seg.ts");
  ASSERT_TRUE(std::holds_alternative<ProbeError>(relative));
  EXPECT_EQ(std::get<ProbeError>(relative).message().rfind("blocked upstream URL: ", 0), 0u);
}

TEST_F(SelectionTest, DirectMeasurement) {
  origin.route("/v/file.mp4", throttled(1 << 20, 4e6));
  origin.route("/v/missing.ts", Reply::text("nope", 404));
  origin.route("/v/empty.ts", Reply::text(""));
  origin.route("/hls/master.m3u8",
               Reply::text("#EXTM3U\n#EXT-X-STREAM-INF:RESOLUTION=1920x1080\nmedia.m3u8\n"));
  origin.route("/hls/media.m3u8", Reply::text("#EXTM3U\n#EXTINF:4,\nseg0.ts\n"));
  origin.route("/hls/seg0.ts", Reply::sized(5000));

  // A cap of 0 asks for one byte and stops at the first chunk.
  auto s = measure(direct("https://origin.test/v/file.mp4"), 0);
  EXPECT_TRUE(s.is_alive()) << s.error.value_or("");
  EXPECT_EQ(origin.requests("/v/file.mp4").back().header("range"), "bytes=0-0");
  EXPECT_EQ(s.status, 206);
  EXPECT_EQ(s.bytes, 1u);

  s = measure(direct("https://origin.test/v/file.mp4"), 65536);
  EXPECT_EQ(origin.requests("/v/file.mp4").back().header("range"), "bytes=0-65535");
  EXPECT_EQ(s.bytes, 65536u);
  EXPECT_TRUE(s.ttfb);
  EXPECT_EQ(s.key_url, "https://origin.test/v/file.mp4");

  s = measure(direct("https://origin.test/v/missing.ts"), 1024);
  EXPECT_EQ(s.error, "HTTP 404");
  EXPECT_EQ(s.status, 404);
  EXPECT_EQ(s.bytes, 0u);
  EXPECT_TRUE(s.ttfb);

  s = measure(direct("https://origin.test/v/empty.ts"), 1024);
  EXPECT_FALSE(s.error);
  EXPECT_FALSE(s.ttfb);
  EXPECT_FALSE(s.is_alive());

  s = measure(direct("https://private.test/v.ts"), 1024);
  EXPECT_EQ(s.error->rfind("blocked upstream URL: ", 0), 0u) << *s.error;

  // Resolved to the first segment, playlists captured; a known target skips them.
  s = measure(direct("https://origin.test/hls/master.m3u8"), 1024);
  EXPECT_EQ(s.key_url, "https://origin.test/hls/seg0.ts");
  EXPECT_TRUE(s.prefetch.master_playlist && s.prefetch.media_playlist);
  origin.clear_log();
  s = measure(direct("https://origin.test/hls/master.m3u8"), 1024, "https://origin.test/hls/seg0.ts");
  EXPECT_EQ(s.prefetch, Prefetch{});
  ASSERT_EQ(origin.requests().size(), 1u);
  EXPECT_EQ(origin.requests()[0].path, "/hls/seg0.ts");
}

TEST_F(SelectionTest, ProxiedMeasurement) {
  const StreamVariant v = proxied("https://origin.test/p/index.m3u8");
  origin.route("/p/index.m3u8", Reply::text("#EXTM3U\n#EXTINF:4,\nseg0.ts\n"));
  origin.route("/p/seg0.ts", Reply::sized(3000));

  auto s = measure(v, 65536);
  ASSERT_TRUE(s.is_alive()) << s.error.value_or("");
  const auto session = ctx->session_for_url(v.url);
  ASSERT_TRUE(session);
  // The segment is read through the proxy's rewritten route.
  EXPECT_EQ(s.key_url.rfind(proxy.base_url() + "/s/" + session->session_id + "/", 0), 0u) << s.key_url;
  EXPECT_EQ(s.bytes, 3000u);
  const Prefetch& p = s.prefetch;
  EXPECT_EQ(p.master_upstream_url, "https://origin.test/p/index.m3u8");
  EXPECT_EQ(p.master_local_key, "/s/" + session->session_id + "/master.m3u8");
  // Its own media playlist: the entry's keys again.
  EXPECT_EQ(p.media_upstream_url, p.master_upstream_url);
  EXPECT_EQ(p.media_local_key, p.master_local_key);
  EXPECT_EQ(p.segment_upstream_url, "https://origin.test/p/seg0.ts");
  EXPECT_EQ(p.segment_local_key, proxy_path_key(s.key_url));
  EXPECT_EQ(p.segment_bytes->size(), 3000u);

  // A segment of exactly the cap is not whole, so it is not kept; the session is reused.
  s = measure(v, 3000);
  EXPECT_FALSE(s.prefetch.segment_bytes);
  EXPECT_EQ(proxy.stats().active_sessions, 1u);

  origin.route("/p/index.m3u8", Reply::text("down", 502));
  s = measure(v, 1024);
  EXPECT_EQ(s.error, "HTTP 502");
  EXPECT_EQ(s.status, 502);
  EXPECT_EQ(s.key_url, session->local_url);

  StreamVariant none = direct("https://origin.test/x.m3u8");
  auto refused = ctx->ensure_session(none);
  EXPECT_EQ(std::get<ProbeError>(refused).message(),
            "network error: proxied variant without proxy spec");
}

// Eight direct variants of known speeds, some with slow first bytes: the fastest smooth one wins.
TEST_F(SelectionTest, FastestVariantWins) {
  // Only the fastest is fast enough to stop stage 1 early (twice the 1080 rate, 3145728 B/s).
  const double speeds[] = {0.5e6, 2e6, 3e6, 20e6, 1e6, 2.5e6, 1.5e6, 3e6};
  std::vector<StreamVariant> variants;
  for (std::size_t i = 0; i < std::size(speeds); ++i) {
    const std::string path = "/v" + std::to_string(i) + ".mp4";
    // Slow first bytes on some of the slower ones: they must not look faster than they are.
    origin.route(path, throttled(8 << 20, speeds[i], speeds[i] < 20e6 && i % 2 ? 150ms : 0ms));
    variants.push_back(direct("https://origin.test" + path));
  }
  std::vector<std::pair<ProbeStage, std::size_t>> reports;
  SelectionRequest request(variants);
  request.speed = SpeedProfile::Thorough;
  // A measurement's time includes connecting, which a loaded machine can stretch by a second or
  // more: reads four times the profile's keep the fastest ahead of the others by more than that.
  SelectionTiming timing = SelectionTiming::for_profile(SpeedProfile::Thorough);
  timing.stage1_byte_cap *= 4;
  timing.stage2_byte_cap *= 4;
  request.timing = timing;
  request.stage1_concurrency = 2;
  std::mutex mu;
  auto result = select_with_context(runtime, ctx, request,
                                    [&](ProbeStage stage, std::size_t done, std::size_t) {
                                      std::lock_guard lock(mu);
                                      reports.emplace_back(stage, done);
                                    });
  ASSERT_TRUE(std::holds_alternative<SelectionOutcome>(result))
      << std::get<SelectorError>(result).message();
  const auto& out = std::get<SelectionOutcome>(result);
  EXPECT_EQ(out.variant.url, "https://origin.test/v3.mp4");
  EXPECT_FALSE(out.degraded);
  EXPECT_GT(out.bytes_per_sec, 0);
  EXPECT_FALSE(out.session_id);
  EXPECT_FALSE(reports.empty());
}

TEST_F(SelectionTest, BudgetZeroAndFailuresFallBack) {
  origin.route("/a.mp4", Reply::sized(100000));
  SelectionRequest request({direct("https://origin.test/a.mp4", 720),
                            direct("https://origin.test/b.mp4", 1080)});
  request.budget = 0ms;
  auto result = select(request);
  auto& out = std::get<SelectionOutcome>(result);
  EXPECT_EQ(out.variant.url, "https://origin.test/b.mp4");  // first in probe order
  EXPECT_TRUE(out.degraded);
  EXPECT_EQ(out.bytes_per_sec, 0);
  EXPECT_TRUE(origin.requests().empty());

  // Everything 404: the first prioritised variant, degraded, not an error.
  SelectionRequest failing({direct("https://origin.test/x.mp4"), direct("https://origin.test/y.mp4")});
  result = select(failing);
  EXPECT_EQ(std::get<SelectionOutcome>(result).variant.url, "https://origin.test/x.mp4");
  EXPECT_TRUE(std::get<SelectionOutcome>(result).degraded);

  SelectionRequest cancelled({direct("https://origin.test/a.mp4")});
  cancelled.cancel.cancel();
  EXPECT_EQ(std::get<SelectorError>(select(cancelled)), SelectorError::cancelled());
  EXPECT_EQ(std::get<SelectorError>(select(SelectionRequest{})), SelectorError::no_variants());
}

// A stalled probe is abandoned at its time-out; a stream far shorter than the title is excluded.
TEST_F(SelectionTest, TimeoutsAndRunningTimeExclusion) {
  Reply stalled = Reply::sized(100000);
  stalled.head_delay = 2500ms;
  origin.route("/stall.mp4", stalled);
  origin.route("/ok.mp4", throttled(1 << 20, 4e6));
  SelectionRequest request({direct("https://origin.test/stall.mp4"),
                            direct("https://origin.test/ok.mp4", 720)});
  SelectionTiming timing = SelectionTiming::for_profile(SpeedProfile::Fast);
  timing.stage1_probe_timeout = 1200ms;
  request.timing = timing;
  auto result = select(request);
  EXPECT_EQ(std::get<SelectionOutcome>(result).variant.url, "https://origin.test/ok.mp4");

  // 90 minutes expected: a 2400 s stream is out, a 5000 s one is within the 810 s tolerance.
  origin.route("/short/media.m3u8", Reply::text("#EXTM3U\n#EXTINF:2400,\nseg.ts\n"));
  origin.route("/short/seg.ts", throttled(1 << 20, 20e6));
  origin.route("/full/media.m3u8", Reply::text("#EXTM3U\n#EXTINF:5000.0,\nseg.ts\n"));
  origin.route("/full/seg.ts", throttled(1 << 20, 4e6));
  SelectionRequest film({direct("https://origin.test/short/media.m3u8"),
                         direct("https://origin.test/full/media.m3u8")});
  film.expected_minutes = 90;
  result = select(film);
  EXPECT_EQ(std::get<SelectionOutcome>(result).variant.url, "https://origin.test/full/media.m3u8");
  EXPECT_EQ(std::get<SelectionOutcome>(result).upstream_url, "https://origin.test/full/seg.ts");
}

// A variant that plays only decoded keeps a proxy session even when it wins by default.
TEST_F(SelectionTest, DecodedFallbackCarriesASession) {
  SelectionRequest request({proxied("https://origin.test/enc/index.m3u8", "xor"),
                            proxied("https://other.test/enc/index.m3u8", "xor")});
  auto result = select(request);
  ASSERT_TRUE(std::holds_alternative<SelectionOutcome>(result));
  const auto& out = std::get<SelectionOutcome>(result);
  EXPECT_TRUE(out.degraded);
  ASSERT_TRUE(out.session_id && out.local_url);
  EXPECT_EQ(*out.local_url, proxy.base_url() + "/s/" + *out.session_id + "/master.m3u8");
  EXPECT_EQ(proxy.stats().active_sessions, 1u);

  // Budget 0: no probe ran, the session is opened for the answer.
  request.budget = 0ms;
  ctx->close_sessions_except(std::nullopt);
  result = select(request);
  EXPECT_TRUE(std::get<SelectionOutcome>(result).session_id);
  EXPECT_EQ(proxy.stats().active_sessions, 1u);
}

// Two proxied variants: the faster one keeps its session, seeded with what its probe fetched,
// and the player's first segment comes from the warm cache.
TEST_F(SelectionTest, ProxiedWinnerKeepsOneSeededSession) {
  std::vector<StreamVariant> variants = {proxied("https://origin.test/slow/index.m3u8"),
                                         proxied("https://other.test/fast/index.m3u8")};
  origin.route("/slow/index.m3u8", Reply::text("#EXTM3U\n#EXTINF:4,\ns.ts\n"));
  origin.route("/fast/index.m3u8", Reply::text("#EXTM3U\n#EXTINF:4,\ns.ts\n"));
  origin.route("/slow/s.ts", throttled(200000, 0.5e6));
  origin.route("/fast/s.ts", throttled(200000, 20e6));

  SelectionRequest request(variants);
  auto result = select(request);
  ASSERT_TRUE(std::holds_alternative<SelectionOutcome>(result));
  const auto& out = std::get<SelectionOutcome>(result);
  EXPECT_EQ(out.variant.url, "https://other.test/fast/index.m3u8");
  const auto kept = ctx->session_for_url(variants[1].url);
  ASSERT_TRUE(kept);
  EXPECT_EQ(out.session_id, kept->session_id);
  EXPECT_EQ(out.local_url, kept->local_url);
  const auto stats = proxy.stats();
  EXPECT_EQ(stats.active_sessions, 1u);
  EXPECT_GT(stats.warm_entries, 0u);
  EXPECT_FALSE(ctx->session_for_url(variants[0].url));

  // The player's requests for the playlist and the segment are answered without the origin.
  const std::size_t before = origin.requests().size();
  auto seg = measure(variants[1], 1 << 20);
  EXPECT_TRUE(seg.is_alive()) << seg.error.value_or("");
  EXPECT_EQ(seg.bytes, 200000u);
  EXPECT_EQ(origin.requests().size(), before);
}

}  // namespace
}  // namespace zelvik_selector

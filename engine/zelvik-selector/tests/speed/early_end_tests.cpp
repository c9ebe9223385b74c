// Ending the second stage once its answer is settled must give the answer of the full
// measurement: first over recorded stage-2 timelines replayed tick by tick (deterministic), then
// whole selections with and without the early end against the throttled fake origin.
#include <gtest/gtest.h>

#include "selection_fixture.hpp"
#include "settle.hpp"

namespace zelvik_selector {
namespace {

using namespace selection_kit;

constexpr std::size_t kCap = 524288;

// One finalist: its stage-1 measurement and how its stage-2 probe went.
struct Recorded {
  std::optional<std::uint32_t> height;
  double stage1_bps;    // 0: failed in stage 1 (then it is no finalist)
  int start_ms;         // when its stage-2 probe began (later ones waited for a worker)
  int end_ms;           // when it ended
  std::uint64_t bytes;  // what it counted; 0: it failed (an error, a stall cut by the time-out)
};

ThroughputSample recorded_sample(std::size_t i, const Recorded& r, std::uint64_t bytes,
                                 std::chrono::nanoseconds elapsed) {
  ThroughputSample s;
  s.variant = direct("https://origin.test/v" + std::to_string(i), r.height);
  s.key_url = s.variant.url;
  s.status = 200;
  s.bytes = bytes;
  s.elapsed = elapsed;
  s.ttfb = 5ms;
  if (bytes == 0) s.error = "probe timeout";
  return s;
}

struct Replay {
  Ranking full, early;
  int settled_ms = -1;
};

// The full answer, and the answer of a stage ended at the first 5 ms tick whose check found it
// settled: probes still running then fail, probes not yet begun keep their stage-1 samples.
Replay replay(const std::vector<Recorded>& finalists, std::uint32_t preferred) {
  std::vector<ThroughputSample> stage1, full;
  for (std::size_t i = 0; i < finalists.size(); ++i) {
    const Recorded& r = finalists[i];
    const auto t1 = std::chrono::nanoseconds(
        r.stage1_bps > 0 ? static_cast<std::int64_t>(65536 / r.stage1_bps * 1e9) : 1000000);
    stage1.push_back(recorded_sample(i, r, r.stage1_bps > 0 ? 65536 : 0, t1));
    full.push_back(r.stage1_bps > 0
                       ? recorded_sample(i, r, r.bytes, std::chrono::milliseconds(r.end_ms - r.start_ms))
                       : stage1.back());
  }
  Replay out;
  out.full = rank_samples(full, preferred);
  std::vector<ThroughputSample> now = stage1;
  const int last = std::max_element(finalists.begin(), finalists.end(), [](auto& a, auto& b) {
                     return a.end_ms < b.end_ms;
                   })->end_ms;
  for (int t = 5; t <= last + 5; t += 5) {
    std::vector<OpenMeasurement> open;
    for (std::size_t i = 0; i < finalists.size(); ++i) {
      const Recorded& r = finalists[i];
      if (r.stage1_bps <= 0) continue;
      if (r.end_ms <= t) {
        now[i] = full[i];
        continue;
      }
      OpenMeasurement o;
      o.slot = i;
      o.started = r.start_ms <= t;
      if (o.started)
        o.max_throughput = throughput_bound(max_counted_bytes(kCap),
                                            std::chrono::milliseconds(t - r.start_ms));
      open.push_back(o);
    }
    if (open.empty() || answer_settled(now, open, preferred)) {
      for (const auto& o : open)
        if (o.started) now[o.slot].error = "not needed";
      out.settled_ms = t;
      break;
    }
  }
  out.early = rank_samples(now, preferred);
  return out;
}

TEST(EarlyEnd, RecordedPatternsGiveTheFullAnswer) {
  const std::uint64_t whole = kCap;
  struct Case {
    const char* name;
    std::vector<Recorded> finalists;
    std::size_t winner;
    int flag;
    int settles_by_ms;  // the stage ends this early (before its slowest probe would)
  } cases[] = {
      {"fast and slow", {{1080, 20e6, 0, 30, whole}, {1080, 0.3e6, 0, 1750, whole}}, 0, 0, 60},
      {"fast and stalling", {{1080, 20e6, 0, 30, whole}, {1080, 20e6, 0, 4000, 0}}, 0, 0, 60},
      {"slow one could still be smooth at the preferred height",
       {{720, 20e6, 0, 30, whole}, {1080, 2e6, 0, 300, whole}}, 1, 0, 300},
      {"preferred height but slower", {{1080, 3e6, 0, 175, whole}, {720, 20e6, 0, 30, whole}}, 0, 0,
       180},
      {"preferred fast, a larger height needs no more bytes",
       {{1080, 20e6, 0, 30, whole}, {2160, 6e6, 0, 90, whole}}, 0, 0, 35},
      {"equal speeds, full tie to the later one",
       {{1080, 5e6, 0, 100, whole}, {1080, 5e6, 0, 100, whole}}, 1, 0, 100},
      {"nearly equal speeds", {{1080, 5e6, 0, 100, whole}, {1080, 5e6, 0, 104, whole}}, 0, 0, 105},
      {"none smooth: the faster wins degraded",
       {{1080, 0.8e6, 0, 655, whole}, {1080, 0.2e6, 0, 2620, whole}}, 0, 1, 760},
      {"failing and slow", {{1080, 2e6, 0, 20, 0}, {1080, 0.5e6, 0, 1050, whole}}, 1, 1, 1050},
      {"all failing", {{1080, 2e6, 0, 20, 0}, {1080, 1e6, 0, 40, 0}}, 0, 2, 40},
      {"failed in stage 1 besides", {{1080, 0, 0, 0, 0}, {1080, 20e6, 0, 30, whole}}, 1, 0, 30},
      {"a short body: whole before the cap",
       {{1080, 20e6, 0, 10, 100000}, {1080, 0.3e6, 0, 1750, whole}}, 0, 0, 65},
      {"a finalist waiting for a worker keeps its stage-1 sample when cut",
       {{1080, 20e6, 0, 30, whole}, {1080, 6e6, 0, 90, whole}, {720, 20e6, 90, 120, whole}}, 0, 0,
       40},
      {"a waiting finalist could win: no early end",
       {{720, 20e6, 0, 30, whole}, {1080, 6e6, 30, 120, whole}}, 1, 0, 120},
  };
  for (const auto& c : cases) {
    const Replay r = replay(c.finalists, 1080);
    EXPECT_EQ(r.full.flag, c.flag) << c.name;
    EXPECT_EQ(r.early.flag, r.full.flag) << c.name;
    if (c.flag != 2) {
      EXPECT_EQ(r.full.index, c.winner) << c.name;
      EXPECT_EQ(r.early.index, r.full.index) << c.name;
    }
    EXPECT_GE(r.settled_ms, 0) << c.name;
    EXPECT_LE(r.settled_ms, c.settles_by_ms) << c.name;
  }
}

TEST(EarlyEnd, OpenOutcomesThatStillCount) {
  auto sample = [](std::optional<std::uint32_t> height, double bps) {
    Recorded r{height, bps, 0, 0, 0};
    return recorded_sample(0, r, 524288, std::chrono::nanoseconds(static_cast<std::int64_t>(524288 / bps * 1e9)));
  };
  const std::vector<ThroughputSample> ranked = {sample(1080, 4e6), sample(1080, 1e6)};
  // Open at a bound above the leader: it could still overtake.
  EXPECT_FALSE(answer_settled(ranked, std::vector{OpenMeasurement{1, true, 5e6}}, 1080));
  // Below the leader and not smooth at its best: settled.
  EXPECT_TRUE(answer_settled(ranked, std::vector{OpenMeasurement{1, true, 1.5e6}}, 1080));
  // The leader itself open: it might still fail.
  EXPECT_FALSE(answer_settled(ranked, std::vector{OpenMeasurement{0, true, 1e6}}, 1080));
  // Nothing else alive: the open one decides between a degraded answer and none.
  EXPECT_FALSE(answer_settled(std::vector{ranked[1]}, std::vector{OpenMeasurement{0, true, 1.0}}, 1080));
  // Unbounded (not begun) but capped by the policy: a smaller height never beats a smooth
  // preferred one, unless it may be left with a stage-1 sample that wins.
  std::vector<ThroughputSample> tiers = {sample(1080, 4e6), sample(720, 20e6)};
  EXPECT_TRUE(answer_settled(tiers, std::vector{OpenMeasurement{1, true}}, 1080));
  tiers[0] = sample(1080, 1e6);
  EXPECT_FALSE(answer_settled(tiers, std::vector{OpenMeasurement{1, false}}, 1080));
}

// Whole selections run twice, with and without the early end, over the same origin.
class EarlyEndSelection : public SelectionTest {
 protected:
  // A measurement's time includes connecting, which a loaded machine can stretch by seconds (the
  // first connections most): stage 1 has time to spare, and stage 2 reads enough that a fast
  // variant stays smooth.
  SelectionTiming timing() const {
    SelectionTiming t = SelectionTiming::for_profile(SpeedProfile::Balanced);
    t.stage2_byte_cap = 8 << 20;
    t.total_budget = 30s;
    t.stage1_probe_timeout = 10s;
    t.stage2_reserve = 15s;
    t.stage2_probe_timeout = 6s;
    return t;
  }
};

TEST_F(EarlyEndSelection, SameWinnerAndFlagWithAndWithoutEarlyEnd) {
  // A stall after the first piece: fast in stage 1, cut by the time-out in stage 2.
  Reply stalling = Reply::sized(1 << 20);
  stalling.stall_after = 100 * 1024;
  // Slow bodies are short, so that they end soon in the full measurement.
  origin.route("/fast.mp4", throttled(8 << 20, 20e6));
  origin.route("/slow.mp4", throttled(300000, 0.3e6));
  origin.route("/stall.mp4", stalling);
  origin.route("/smooth.mp4", throttled(8 << 20, 6e6));
  origin.route("/sharp.mp4", throttled(8 << 20, 8e6));
  origin.route("/rough.mp4", throttled(300000, 0.8e6));
  origin.route("/rougher.mp4", throttled(100000, 0.1e6));
  origin.route("/missing.mp4", Reply::text("nope", 404));
  origin.route("/hls-fast/index.m3u8", Reply::text("#EXTM3U\n#EXTINF:4,\ns.ts\n"));
  origin.route("/hls-slow/index.m3u8", Reply::text("#EXTM3U\n#EXTINF:4,\ns.ts\n"));
  // The proxy fetches a segment whole; one host each, as proxied probes of a host take turns.
  origin.route("/hls-fast/s.ts", throttled(4 << 20, 20e6));
  origin.route("/hls-slow/s.ts", throttled(300000, 0.3e6));
  auto at = [](std::string path, std::optional<std::uint32_t> height) {
    return direct("https://origin.test" + path, height);
  };
  auto hls = [](std::string host, std::string path) { return proxied("https://" + host + path); };
  struct Case {
    const char* name;
    std::vector<StreamVariant> variants;
    std::string winner;
    bool degraded;
  } cases[] = {
      {"fast and slow", {at("/slow.mp4", 1080), at("/fast.mp4", 1080)}, "/fast.mp4", false},
      {"fast and stalling", {at("/stall.mp4", 1080), at("/fast.mp4", 1080)}, "/fast.mp4", false},
      {"preferred height but slower", {at("/fast.mp4", 720), at("/smooth.mp4", 1080)}, "/smooth.mp4",
       false},
      {"preferred fast, larger height smooth", {at("/fast.mp4", 1080), at("/sharp.mp4", 2160)},
       "/fast.mp4", false},
      {"none smooth", {at("/rougher.mp4", 1080), at("/rough.mp4", 1080)}, "/rough.mp4", true},
      {"failing and slow", {at("/missing.mp4", 1080), at("/rough.mp4", 1080)}, "/rough.mp4", true},
      {"proxied fast and slow", {hls("origin.test", "/hls-slow/index.m3u8"), hls("other.test", "/hls-fast/index.m3u8")},
       "/hls-fast/index.m3u8", false},
  };
  // A process's first connection pays for setting the client up, which a loaded machine can
  // stretch by seconds: it is made here, outside the cases.
  EXPECT_FALSE(measure(at("/fast.mp4", 1080), 65536).error);
  for (const auto& c : cases) {
    for (const bool early : {false, true}) {
      const std::string name = std::string(c.name) + (early ? " (early end)" : " (full)");
      auto run_ctx = std::make_shared<ProbeContext>(client, proxy, runtime.impl().blocking.get_executor());
      SelectionRequest request(c.variants);
      request.timing = timing();
      auto result = select_with_context(runtime, run_ctx, request, {}, early);
      ASSERT_TRUE(std::holds_alternative<SelectionOutcome>(result)) << name;
      const auto& out = std::get<SelectionOutcome>(result);
      EXPECT_TRUE(out.variant.url.ends_with(c.winner)) << name << ": " << out.variant.url;
      EXPECT_EQ(out.degraded, c.degraded) << name;
      // Only a proxied winner's session is left open, as without the early end.
      EXPECT_EQ(proxy.stats().active_sessions, out.variant.proxy ? 1u : 0u) << name;
      run_ctx->close_sessions_except(std::nullopt);
    }
  }
}

}  // namespace
}  // namespace zelvik_selector

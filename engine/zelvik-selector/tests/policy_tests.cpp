/*
 * Checks the selection policy on hand-built samples, so no probe runs and every rate is known in
 * advance. Most tests build variants with one helper, wrap them in samples with the other, and
 * pass the lists to the policy functions, several of which answer with positions in the list. The
 * early tests fix the timing rows and the rate a height needs; the ranking, finalist and fallback
 * tests build on those rates. Each test makes its own data, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zelvik/selector/policy.hpp"
#include "zelvik/selector/selector.hpp"

namespace zelvik_selector {
namespace {

using namespace std::chrono_literals;

// Every variant gets the same source id, so tests tell variants apart by URL, height or rank.
StreamVariant variant(std::string url, std::optional<std::uint32_t> height = std::nullopt,
                      std::uint32_t rank = 0) {
  StreamVariant v;
  v.source_id = "src";
  v.url = std::move(url);
  v.height = height;
  v.priority_rank = rank;
  return v;
}

// A sample of `bytes` read in one second (so its throughput is `bytes`).
ThroughputSample sample(StreamVariant v, std::uint64_t bytes,
                        std::optional<std::chrono::nanoseconds> ttfb = 10ms) {
  // The key is copied from the URL before the variant is moved in; after the move the URL could no
  // longer be relied on. With status 200 and no error set here, a sample counts as alive once it
  // has bytes.
  ThroughputSample s;
  s.key_url = v.url;
  s.variant = std::move(v);
  s.bytes = bytes;
  s.status = 200;
  s.elapsed = 1s;
  s.ttfb = ttfb;
  return s;
}

// Rows are positional, so a field inserted or reordered in the struct shifts these values. The
// four durations are the total budget, stage 1 time-out, stage 2 reserve and stage 2 time-out.
TEST(Timing, ProfileRows) {
  const auto fast = SelectionTiming::for_profile(SpeedProfile::Fast);
  EXPECT_EQ(fast, (SelectionTiming{0, 8, 1, 262144, 1, 5s, 3s, 2s, 3s}));
  const auto balanced = SelectionTiming::for_profile(SpeedProfile::Balanced);
  EXPECT_EQ(balanced, (SelectionTiming{65536, 5, 3, 524288, 3, 8s, 5s, 4s, 4s}));
  const auto thorough = SelectionTiming::for_profile(SpeedProfile::Thorough);
  EXPECT_EQ(thorough, (SelectionTiming{262144, 8, 5, 2097152, 3, 20s, 8s, 8s, 10s}));
}

// A budget can only shorten a row. The two time-outs are cut to the new total where they exceed
// it, while the reserve shrinks in proportion to the budget.
TEST(Timing, CappedToBudget) {
  struct Case {
    SpeedProfile profile;
    std::chrono::milliseconds budget;
    std::chrono::milliseconds total, stage1, reserve, stage2;
  };
  // Fast at 4000 ms: the reserve is 2 s * 4 / 5 = 1600 ms, and the 3 s time-outs already fit.
  // Thorough at 10000 ms: 8 s * 10 / 20 = 4000 ms. A budget of 9000 ms exceeds Balanced's own 8 s
  // and changes nothing; a zero budget gives zeros throughout.
  const Case cases[] = {
      {SpeedProfile::Fast, 4000ms, 4000ms, 3000ms, 1600ms, 3000ms},
      {SpeedProfile::Balanced, 3000ms, 3000ms, 3000ms, 1500ms, 3000ms},
      {SpeedProfile::Balanced, 6000ms, 6000ms, 5000ms, 3000ms, 4000ms},
      {SpeedProfile::Thorough, 10000ms, 10000ms, 8000ms, 4000ms, 10000ms},
      {SpeedProfile::Thorough, 0ms, 0ms, 0ms, 0ms, 0ms},
      {SpeedProfile::Balanced, 9000ms, 8000ms, 5000ms, 4000ms, 4000ms},
      {SpeedProfile::Balanced, 8000ms, 8000ms, 5000ms, 4000ms, 4000ms},
      // The scaled reserve is whole milliseconds: 500, not 500.5.
      {SpeedProfile::Balanced, 1001ms, 1001ms, 1001ms, 500ms, 1001ms},
  };
  for (const Case& c : cases) {
    const auto base = SelectionTiming::for_profile(c.profile);
    const auto t = base.capped_to_budget(c.budget);
    SCOPED_TRACE(c.budget.count());
    EXPECT_EQ(t.total_budget, c.total);
    EXPECT_EQ(t.stage1_probe_timeout, c.stage1);
    EXPECT_EQ(t.stage2_reserve, c.reserve);
    EXPECT_EQ(t.stage2_probe_timeout, c.stage2);
    // Capping leaves the byte cap and the counts alone.
    EXPECT_EQ(t.stage1_byte_cap, base.stage1_byte_cap);
    EXPECT_EQ(t.max_finalists, base.max_finalists);
    EXPECT_EQ(t.stage2_concurrency, base.stage2_concurrency);
  }
  // Nanosecond budgets: the half is exact, the scaled part whole milliseconds.
  const auto t = SelectionTiming::for_profile(SpeedProfile::Balanced).capped_to_budget(999'999ns);
  // The proportional share is 4 s / 8 s of 999999 ns, just under half a millisecond, which is zero
  // in whole milliseconds.
  EXPECT_EQ(t.stage2_reserve, 0ns);
}

// The height sets a floor, and a declared bandwidth can only raise it: an eighth of the declared
// figure times 1.5, rounded to the nearest whole number.
TEST(Policy, RequiredThroughput) {
  struct Case {
    std::optional<std::uint32_t> height;
    std::optional<std::uint64_t> declared;
    std::uint64_t want;
  };
  // Heights come in pairs on either side of a step, such as 719 and 720. An absent height needs as
  // much as 1080, but a height of 0 falls in the lowest step. For 720 with 10000000 declared,
  // 10000000 / 8 * 1.5 = 1875000 beats 786432; for 1080 with 3000000, 562500 stays under the
  // floor.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 1572864}, {719, std::nullopt, 393216},
      {720, std::nullopt, 786432},           {1079, std::nullopt, 786432},
      {1080, std::nullopt, 1572864},         {1439, std::nullopt, 1572864},
      {1440, std::nullopt, 2359296},         {2159, std::nullopt, 2359296},
      {2160, std::nullopt, 3932160},         {0, std::nullopt, 393216},
      {720, 10'000'000, 1'875'000},          {std::nullopt, 5'000'001, 1572864},
      {480, 5'000'001, 937'500},             {1080, 3'000'000, 1572864},
      {480, 5'000'004, 937'501},  // 937500.75 rounds up
  };
  for (const Case& c : cases) {
    EXPECT_EQ(required_throughput_bps(c.height, c.declared), c.want)
        << c.height.value_or(0) << " " << c.declared.value_or(0);
  }
}

// One sample is changed step by step, so each expectation depends on the assignments before it.
TEST(Policy, AliveSmoothAndStrong) {
  auto s = sample(variant("a", 1080), 0);
  EXPECT_FALSE(s.is_alive());
  s.bytes = 1;
  EXPECT_TRUE(s.is_alive());
  s.status = 206;
  EXPECT_TRUE(s.is_alive());
  s.status = 304;
  EXPECT_FALSE(s.is_alive());
  // Back to a good status, so that the next failure comes from the error text alone.
  s.status = 200;
  s.error = "x";
  EXPECT_FALSE(s.is_alive());

  // No elapsed time counts as a rate of zero, not as an infinite one, so 10000000 bytes still
  // don't make the sample smooth.
  auto zero_time = sample(variant("a"), 10'000'000);
  zero_time.elapsed = 0ns;
  EXPECT_EQ(throughput_of(zero_time), 0.0);
  EXPECT_FALSE(is_smooth(zero_time));

  auto half = sample(variant("a", 720), 1'000'000);
  half.elapsed = 500ms;
  EXPECT_DOUBLE_EQ(throughput_of(half), 2'000'000.0);
  EXPECT_TRUE(is_smooth(half));
  // The limit is inclusive: 786432 bytes in one second is exactly what 720 needs, and one byte
  // less fails.
  EXPECT_FALSE(is_smooth(sample(variant("a", 720), 786431)));
  EXPECT_TRUE(is_smooth(sample(variant("a", 720), 786432)));

  // Twice 1572864 at 1080 in 65535 or 65536 bytes.
  auto strong = sample(variant("a", 1080), 65536);
  // 65536 / 3145728 s is 1/48 s. The cast drops the fraction of a nanosecond, which leaves the
  // rate a hair above twice the need rather than below it.
  strong.elapsed = std::chrono::nanoseconds(static_cast<std::int64_t>(65536 / 3145728.0 * 1e9));
  EXPECT_TRUE(is_strong_preferred_winner(strong, 1080));
  EXPECT_FALSE(is_strong_preferred_winner(strong, 720));
  auto weak = strong;
  // One byte less gives about 3145680 bytes per second, just under the doubled need of 3145728.
  weak.bytes = 65535;
  EXPECT_FALSE(is_strong_preferred_winner(weak, 1080));
  // Fast enough several times over, but without a height it can't match the preferred one.
  auto no_height = sample(variant("a"), 10'000'000);
  EXPECT_FALSE(is_strong_preferred_winner(no_height, 1080));
}

// Samples are compared by throughput, then time to first byte, then priority rank, then position.
// The second argument lists the positions that compete.
TEST(Policy, BestOfTieBreaks) {
  const std::vector<std::size_t> both{0, 1};
  {
    std::vector<ThroughputSample> s{sample(variant("a"), 100, 20ms), sample(variant("b"), 100, 10ms)};
    EXPECT_EQ(best_of(s, both), 1u);  // smaller TTFB
  }
  {
    std::vector<ThroughputSample> s{sample(variant("a"), 100, 10ms),
                                    sample(variant("b"), 100, std::nullopt)};
    EXPECT_EQ(best_of(s, both), 0u);  // no TTFB loses
  }
  {
    // The smaller rank number wins. As a full tie goes to the later sample, the first can win here
    // only through its rank.
    std::vector<ThroughputSample> s{sample(variant("a", {}, 1), 100), sample(variant("b", {}, 2), 100)};
    EXPECT_EQ(best_of(s, both), 0u);  // higher rank keeps the best
  }
  {
    std::vector<ThroughputSample> s{sample(variant("a"), 100), sample(variant("b"), 100)};
    EXPECT_EQ(best_of(s, both), 1u);  // full tie: the later one
  }
  {
    // Throughput comes first: 200 against 100 wins despite 50 ms against 1 ms to the first byte.
    std::vector<ThroughputSample> s{sample(variant("a"), 200, 50ms), sample(variant("b"), 100, 1ms)};
    EXPECT_EQ(best_of(s, both), 0u);
  }
}

// Flag 0 means a smooth sample was chosen, 1 that samples were alive but none smooth, 2 that none
// was alive. Smooth samples are taken by height: the preferred one, then the nearest above, then
// the nearest below, then those without a height. Throughput decides only among equals in height,
// so in the last case 480 at three times the speed loses to 720.
TEST(Policy, RankSamples) {
  constexpr std::uint64_t kFast = 50'000'000;  // smooth at any height
  struct Case {
    const char* name;
    std::vector<ThroughputSample> samples;
    std::size_t index;
    int flag;
  };
  auto failed = sample(variant("f", 1080), 0);
  failed.error = "network error: x";
  const Case cases[] = {
      {"nothing alive", {failed}, 0, 2},
      {"none smooth: fastest, heights ignored",
       {sample(variant("a", 1080), 200'000), sample(variant("b", 480), 300'000)}, 1, 1},
      {"above before below",
       {sample(variant("a", 720), kFast * 2), sample(variant("b", 1440), kFast)}, 1, 0},
      {"lowest above",
       {sample(variant("a", 2160), kFast * 2), sample(variant("b", 1440), kFast)}, 1, 0},
      {"preferred first",
       {sample(variant("a", 1440), kFast * 2), sample(variant("b", 1080), kFast)}, 1, 0},
      {"highest below over no height",
       {sample(variant("a"), kFast * 2), sample(variant("b", 720), kFast)}, 1, 0},
      {"no height only when no below height",
       {sample(variant("a"), kFast), failed}, 0, 0},
      {"fastest within the tier",
       {sample(variant("a", 720), kFast), sample(variant("b", 720), kFast * 2),
        sample(variant("c", 480), kFast * 3)},
       1, 0},
  };
  for (const Case& c : cases) {
    const Ranking r = rank_samples(c.samples, 1080);
    EXPECT_EQ(r.flag, c.flag) << c.name;
    // With nothing alive the position has no meaning, so it isn't compared.
    if (c.flag != 2) {
      EXPECT_EQ(r.index, c.index) << c.name;
    }
  }
}

// Finalists come out in ranking order, each key at most once, with smooth samples ahead of the
// rest.
TEST(Policy, PickFinalists) {
  constexpr std::uint64_t kFast = 50'000'000;
  std::vector<ThroughputSample> s{
      sample(variant("a", 720), kFast),        // 0 smooth below
      sample(variant("b", 1080), kFast),       // 1 smooth preferred
      sample(variant("c", 1080), kFast * 2),   // 2 smooth preferred, same key as 1
      sample(variant("d", 1440), kFast),       // 3 smooth above
      sample(variant("e", 2160), kFast * 3),   // 4 smooth above
      sample(variant("f", 1080), 100'000'000'000),  // 5 alive, error-free but 0 elapsed
  };
  // Duplicates are recognised by key, not by variant URL: this sample keeps URL "c" but now shares
  // a key with sample 1.
  s[2].key_url = "b";
  // Zero elapsed makes the rate zero, so this sample isn't smooth. It is still alive, and so comes
  // last when the limit leaves room.
  s[5].elapsed = 0ns;
  // 2 beats 1 on throughput and takes key "b"; 1 is then skipped; 3 fills the place.
  EXPECT_EQ(pick_finalists(s, 1080, 3), (std::vector<std::size_t>{2, 3, 4}));
  EXPECT_EQ(pick_finalists(s, 1080, 10), (std::vector<std::size_t>{2, 3, 4, 0, 5}));
  // A limit of 0 still yields one finalist.
  EXPECT_EQ(pick_finalists(s, 1080, 0), (std::vector<std::size_t>{2}));

  // Every smooth sample before every usable non-smooth one.
  std::vector<ThroughputSample> mixed{sample(variant("slow", 480), 500'000),
                                      sample(variant("fast-but-4k", 2160), 3'000'000),
                                      sample(variant("ok", 480), 400'000)};
  // At 480 the need is 393216, so 500000 and 400000 are both smooth. At 2160 it is 3932160, so
  // 3000000 falls short and goes last despite being the fastest.
  EXPECT_EQ(pick_finalists(mixed, 1080, 3), (std::vector<std::size_t>{0, 2, 1}));

  // The minimum of one finalist doesn't apply when no sample is alive.
  auto dead = sample(variant("x"), 0);
  EXPECT_TRUE(pick_finalists(std::vector<ThroughputSample>{dead}, 1080, 3).empty());
}

// Order before any probe: the preferred height, greater heights ascending, lesser heights
// descending, then variants without a height. Repeated URLs are removed before sorting, keeping
// the first.
TEST(Policy, PrioritizeVariants) {
  std::vector<StreamVariant> in{variant("none"),      variant("480", 480),  variant("2160", 2160),
                                variant("720", 720),  variant("1440", 1440), variant("1080", 1080),
                                variant("480", 1080, 0)};
  std::vector<std::string> urls;
  for (const auto& v : prioritize_variants(in, 1080)) urls.push_back(v.url);
  // The second "480" is dropped despite its preferred height.
  EXPECT_EQ(urls, (std::vector<std::string>{"1080", "1440", "2160", "720", "480", "none"}));

  // At equal height the smaller rank goes first; "a" and "c" tie on rank and stay in input order.
  std::vector<StreamVariant> ranked{variant("b", 720, 2), variant("a", 720, 1),
                                    variant("c", 720, 1)};
  urls.clear();
  for (const auto& v : prioritize_variants(ranked, 1080)) urls.push_back(v.url);
  EXPECT_EQ(urls, (std::vector<std::string>{"a", "c", "b"}));
}

TEST(Outcome, DegradedAndErrors) {
  auto v = variant("https://a.example/x.m3u8", 720);
  const auto out = degraded_outcome(v);
  EXPECT_EQ(out.variant, v);
  EXPECT_EQ(out.upstream_url, v.url);
  EXPECT_FALSE(out.session_id);
  EXPECT_FALSE(out.local_url);
  EXPECT_EQ(out.bytes_per_sec, 0);
  EXPECT_TRUE(out.degraded);
  EXPECT_EQ(SelectorError::cancelled().message(), "stream selection cancelled");
  EXPECT_EQ(SelectorError::no_variants().message(), "no stream variants to select from");
  SelectionRequest def;
  EXPECT_TRUE(def.variants.empty());
  EXPECT_EQ(def.speed, SpeedProfile::Balanced);
  EXPECT_EQ(def.preferred_height, 1080u);
  EXPECT_FALSE(def.cancel.is_cancelled());
  // Copies of a request share their cancellation state, so cancelling through the copy is seen by
  // the original.
  SelectionRequest copy = def;
  copy.cancel.cancel();
  EXPECT_TRUE(def.cancel.is_cancelled());
}

// The fallback walks the prioritised variants and takes the first that has a live sample whose key
// isn't excluded.
TEST(Outcome, FallbackCandidate) {
  const std::vector<StreamVariant> prio{variant("a", 1080), variant("b", 720)};
  auto failed = sample(variant("a"), 0);
  failed.error = "probe timeout";
  // Has bytes and no error, so only the 404 status rules it out.
  auto not_found = sample(variant("a"), 100);
  not_found.status = 404;
  EXPECT_FALSE(fallback_candidate(prio, std::vector{failed, not_found}, {}));
  EXPECT_FALSE(fallback_candidate({}, std::vector{sample(variant("a"), 1)}, {}));

  // Samples in any order: the earlier prioritised variant wins, as prioritised.
  auto got = fallback_candidate(prio, std::vector{sample(variant("b"), 1), sample(variant("a"), 1)}, {});
  ASSERT_TRUE(got);
  // The result carries height 1080 from the prioritised list; the matching sample was built
  // without a height.
  EXPECT_EQ(*got, prio[0]);

  // An excluded key skips that sample only.
  auto excluded = sample(variant("a"), 1);
  excluded.key_url = "a/seg-1.ts";
  auto other_key = sample(variant("a"), 1);
  other_key.key_url = "a/seg-2.ts";
  const std::set<std::string> ex{"a/seg-1.ts"};
  // The second sample of "a" has another key, so "a" still wins although that sample comes last.
  // Without it, below, the choice moves on to "b".
  got = fallback_candidate(prio, std::vector{excluded, sample(variant("b"), 1), other_key}, ex);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->url, "a");
  got = fallback_candidate(prio, std::vector{excluded, sample(variant("b"), 1)}, ex);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->url, "b");
}

}  // namespace
}  // namespace zelvik_selector

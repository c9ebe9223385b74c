/*
 * Tests two calculations: the priority penalty drawn from latency and uptime, and the guard flags
 * drawn from recent runs and results. The priority table gives a previous tier along with the new
 * figures, because a resolver has to improve past a margin before it leaves a worse tier. The
 * guard tests fill a Snapshot step by step and ask for the guards again after each change, so
 * every expectation depends on the rows added before it. The final test repeats the guard
 * calculation with times at the 64-bit limits.
 */
#include <gtest/gtest.h>

#include "zelvik/health/lifecycle.hpp"

namespace zelvik::health {
namespace {

RollingMetrics metrics(std::int64_t checks, std::optional<std::int64_t> p95, double uptime) {
  RollingMetrics m;
  m.checks_24h = checks;
  m.p95_latency_ms = p95;
  m.uptime_24h = uptime;
  return m;
}

TEST(EffectivePriority, TiersWithHysteresis) {
  struct Case {
    std::optional<std::int64_t> p95;
    double uptime;
    std::optional<std::string_view> prev_latency, prev_reliability;
    const char* latency;
    const char* reliability;
    std::int64_t penalty;
  };
  // Worse tiers apply at once, better ones only past a margin. From "slow", 7000 stays and 6800
  // leaves; from "very_slow", 17000 drops one tier and 6000 drops two. For uptime, "flaky" is left
  // at 0.8 + 0.03, written as a sum because that double differs from the literal 0.83 in the row
  // before. Penalties add up: very_slow 80 and flaky 60 make 140.
  const Case cases[] = {
      {7000, 1.0, "slow", std::nullopt, "slow", "reliable", 30},      // better, not past 6800
      {6800, 1.0, "slow", std::nullopt, "fast", "reliable", 0},       // at the bar
      {9000, 1.0, "fast", std::nullopt, "slow", "reliable", 30},      // worse at once
      {17001, 1.0, "very_slow", std::nullopt, "very_slow", "reliable", 80},
      {17000, 1.0, "very_slow", std::nullopt, "slow", "reliable", 30},
      {6000, 1.0, "very_slow", std::nullopt, "fast", "reliable", 0},
      {8001, 1.0, "Fast", std::nullopt, "slow", "reliable", 30},      // not a valid previous tier
      {std::nullopt, 1.0, "slow", std::nullopt, "slow", "reliable", 30},
      {std::nullopt, 1.0, std::nullopt, std::nullopt, "unknown", "reliable", 0},
      {20001, 1.0, std::nullopt, std::nullopt, "very_slow", "reliable", 80},
      {1000, 0.955, std::nullopt, "slightly_flaky", "fast", "slightly_flaky", 25},
      {1000, 0.9575, std::nullopt, "slightly_flaky", "fast", "reliable", 0},
      {1000, 0.83, std::nullopt, "flaky", "fast", "flaky", 60},       // below 0.8 + 0.03
      {1000, 0.8 + 0.03, std::nullopt, "flaky", "fast", "slightly_flaky", 25},
      {1000, 0.96, std::nullopt, "flaky", "fast", "reliable", 0},
      {1000, 0.79, std::nullopt, "reliable", "fast", "flaky", 60},
      {25000, 0.5, std::nullopt, std::nullopt, "very_slow", "flaky", 140},
  };
  for (const Case& c : cases) {
    // The uptime is printed with six decimals, so the rows for 0.83 and 0.8 + 0.03 both show
    // 0.830000 in a failure report.
    SCOPED_TRACE(testing::PrintToString(c.p95) + " " + std::to_string(c.uptime));
    const PriorityTiers t = effective_priority(10, metrics(8, c.p95, c.uptime), c.prev_latency, c.prev_reliability);
    EXPECT_EQ(t.latency_tier, c.latency);
    EXPECT_EQ(t.reliability_tier, c.reliability);
    EXPECT_EQ(t.penalty, c.penalty);
    EXPECT_EQ(t.effective_priority, 10 + c.penalty);
  }
  // With 7 checks instead of the 8 used above, both tiers are unknown and no penalty applies, even
  // though the figures are poor and bad previous tiers are given.
  EXPECT_EQ(effective_priority(10, metrics(7, 30000, 0.1), "very_slow", "flaky"),
            (PriorityTiers{"unknown", "unknown", 10, 0}));
  // A penalty of 140 on top of the largest value must stop at the limit instead of overflowing.
  EXPECT_EQ(effective_priority(INT64_MAX, metrics(8, 30000, 0.1), {}, {}).effective_priority, INT64_MAX);
}

// Holds the inputs of a guard test. guards() copies them into a new GuardSnapshot on each call, so
// a test can add rows between calls.
struct Snapshot {
  std::vector<RunSnapshot> runs;
  std::vector<ResultSnapshot> results;
  std::vector<LifecycleRow> lifecycle;
  std::vector<std::string> targets;
  // A hundred minutes after zero, so times 30 or 31 minutes back are still positive.
  std::int64_t now = 100 * 60000;

  LifecycleGuards guards(std::int64_t min = 5, double ratio = 0.3) const {
    GuardSnapshot s;
    s.runs = runs;
    s.results = results;
    s.lifecycle = lifecycle;
    s.resolver_ids = targets;
    s.window_minutes = 30;
    s.thresholds.mass_failure_min = min;
    s.thresholds.mass_failure_ratio = ratio;
    s.now_ms = now;
    return guards_from_snapshot(s);
  }
  void result(std::string id, std::string status, std::vector<std::string> types, std::int64_t at,
              std::string node = "lan-linux") {
    results.push_back({at, std::move(id), std::move(node), std::move(status), std::move(types)});
  }
  void row(std::string id, std::string state) {
    LifecycleRow r;
    r.resolver_id = std::move(id);
    r.state = std::move(state);
    lifecycle.push_back(std::move(r));
  }
};

TEST(Guards, FreshLanRun) {
  Snapshot s;
  EXPECT_FALSE(s.guards().lan_run_fresh);
  // Each of these four runs fails a single condition: too old by one minute, targeted, not the LAN
  // node, or without a time.
  s.runs.push_back({s.now - 31 * 60000, "lan-linux", "full"});
  s.runs.push_back({s.now, "lan-linux", "targeted"});
  s.runs.push_back({s.now, "cloud-linux", "full"});
  s.runs.push_back({std::nullopt, "lan-linux", "full"});
  EXPECT_FALSE(s.guards().lan_run_fresh);
  // Exactly 30 minutes old is still inside the window, and an empty mode counts like "full".
  s.runs.push_back({s.now - 30 * 60000, "lan-linux", ""});
  const LifecycleGuards g = s.guards();
  EXPECT_TRUE(g.lan_run_fresh);
  EXPECT_FALSE(g.version);
  EXPECT_FALSE(g.version_changed);
}

TEST(Guards, MassFailureOverActiveResolvers) {
  Snapshot s;
  // Three of ten fail, which reaches the ratio 0.3 but not 0.5. The number of failures may stay
  // below the minimum of 5 when the ratio is reached. Lower-case "fail" counts.
  for (int i = 0; i < 10; ++i) s.result("r" + std::to_string(i), i < 3 ? "fail" : "PASS", {"movie", "tv"}, s.now);
  EXPECT_TRUE(s.guards(5, 0.3).mass_failure);
  EXPECT_FALSE(s.guards(5, 0.5).mass_failure);
  s.result("r3", "FAIL_RESOLVE", {"movie"}, s.now);  // a later result of r3 replaces its pass
  s.result("r4", "FAIL_PLAYBACK", {"movie"}, s.now - 10);
  s.result("r4", "FAIL_PLAYBACK", {"movie"}, s.now);
  s.result("r5", "FAIL", {"movie"}, s.now - 31 * 60000);  // older than r5's pass: not its latest
  s.result("r6", "FAIL", {"movie"}, s.now, "cloud-linux");  // not the LAN node
  // Failing now are r0 to r4, with r4 counted once despite its two failures. Five reaches the
  // minimum, while a ratio of 1.0 would need all ten.
  EXPECT_TRUE(s.guards(5, 1.0).mass_failure);  // five failing whatever the ratio
  s.row("r4", "QUARANTINED");  // no longer active
  // Without r4 four failures remain, enough for a minimum of 4 but not 5. Dropping r0 as well
  // leaves three.
  EXPECT_FALSE(s.guards(5, 1.0).mass_failure);
  EXPECT_TRUE(s.guards(4, 1.0).mass_failure);
  s.row("r0", "active");  // not exactly "ACTIVE": not active either
  EXPECT_FALSE(s.guards(4, 1.0).mass_failure);
  EXPECT_FALSE(Snapshot{}.guards(0, 0).mass_failure);  // no active resolver
}

TEST(Guards, LastProvider) {
  Snapshot s;
  s.result("solo", "PASS", {"anime"}, s.now);
  s.result("twin", "PASS", {"anime", "movie"}, s.now);
  s.result("movies", "PASS", {"movie", "custom"}, s.now);
  s.targets = {"solo"};
  EXPECT_FALSE(s.guards().last_provider);
  // Once twin is out of service, solo is the last active resolver for "anime".
  s.row("twin", "QUARANTINED");
  EXPECT_TRUE(s.guards().last_provider);
  s.lifecycle.clear();
  // A target without any results counts as a last provider, the cautious answer, as does "empty"
  // below with no media types.
  s.targets = {"nobody"};
  EXPECT_TRUE(s.guards().last_provider);
  s.targets = {"movies"};  // "custom" is not counted, "movie" has two providers
  EXPECT_FALSE(s.guards().last_provider);
  s.result("empty", "PASS", {}, s.now);
  s.targets.clear();  // every active resolver: "empty" lists no media type
  EXPECT_TRUE(s.guards().last_provider);
  EXPECT_FALSE(Snapshot{}.guards().last_provider);
}

TEST(Guards, ExtremeWindowAndTimes) {
  Snapshot s;
  s.runs.push_back({INT64_MIN, "lan-linux", "full"});
  s.result("a", "FAIL", {"movie"}, INT64_MIN);
  // Filled by hand because Snapshot::guards fixes the window at 30 minutes.
  GuardSnapshot g;
  g.runs = s.runs;
  g.results = s.results;
  g.window_minutes = INT64_MAX;
  // The run's age, INT64_MAX minus INT64_MIN, does not fit in 64 bits, nor does the window in
  // milliseconds. The run must still count as fresh here and as stale with a window of 0.
  g.now_ms = INT64_MAX;
  g.thresholds.mass_failure_min = INT64_MAX;
  // Any share of failures reaches a ratio of 0, so the minimum alone keeps the flag down.
  g.thresholds.mass_failure_ratio = 0;
  LifecycleGuards out = guards_from_snapshot(g);
  EXPECT_TRUE(out.lan_run_fresh);
  EXPECT_FALSE(out.mass_failure);  // one active resolver, fewer than the minimum
  g.window_minutes = 0;
  out = guards_from_snapshot(g);
  EXPECT_FALSE(out.lan_run_fresh);
}

}  // namespace
}  // namespace zelvik::health

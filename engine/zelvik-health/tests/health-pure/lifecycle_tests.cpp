/*
 * Drives the resolver state machine, which moves a row between ACTIVE, QUARANTINED and RECOVERING.
 * Most tests build an Evaluate from an observation and a stored row, adjust its public input, call
 * run() and compare the returned row; walks through several states feed that row into the next
 * evaluation. Time is passed in as a number, so waits can be checked to the millisecond. Other
 * tests cover the reason texts, timeout detection, merging updates into stored rows and the jitter
 * in probe waits. The last one pushes 64-bit limits and NaN through the same functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zelvik/health/lifecycle.hpp"

namespace zelvik::health {
namespace {

constexpr std::int64_t kMin = 60000;
constexpr std::int64_t kNow = 1700000000000;  // 2023-11-14T22:13:20.000Z

// The recovery targets 3 and 5 differ so that a test can tell a first quarantine from a repeated
// one. A jitter of 0 makes probe waits exact multiples of a minute.
LifecycleThresholds thresholds(double jitter = 0.2) {
  LifecycleThresholds t;
  t.max_consecutive_fails = 3;
  t.max_consecutive_timeouts = 3;
  t.min_uptime = 0.5;
  t.min_checks = 10;
  t.recovery_target = 3;
  t.repeat_recovery_target = 5;
  t.mass_failure_ratio = 0.5;
  t.mass_failure_min = 5;
  t.jitter = jitter;
  return t;
}

// Sets the one flag without which an evaluation applies nothing, as StaleLanRunAppliesNothing
// shows.
LifecycleGuards fresh() {
  LifecycleGuards g;
  g.lan_run_fresh = true;
  return g;
}

Observation obs(std::string status, std::optional<std::string> failure_class = std::nullopt) {
  Observation o;
  o.status = std::move(status);
  o.failure_class = std::move(failure_class);
  return o;
}

// Dates the row a week before kNow, so a timestamp written by the evaluation cannot be mistaken
// for a stored one.
LifecycleRow stored(std::string state) {
  LifecycleRow row = LifecycleRow::initial("vod", "alpha", kNow - 7 * kDayMs);
  row.state = std::move(state);
  return row;
}

// Bundles one evaluation for resolver "alpha" in "vod". When metrics are not given, the rules work
// from the single observation. run() leaves the input unchanged, so a test may edit it and run
// again.
struct Evaluate {
  EvaluateInput in;
  Evaluate(Observation o, std::optional<LifecycleRow> current, std::int64_t now = kNow) {
    in.observation = std::move(o);
    in.current = std::move(current);
    in.domain = "vod";
    in.resolver_id = "alpha";
    in.guards = fresh();
    in.thresholds = thresholds();
    in.now_ms = now;
  }
  Evaluate& metrics(RollingMetrics m) {
    in.metrics = m;
    return *this;
  }
  Evaluation run() const { return evaluate_lifecycle(in); }
};

// Computes the expected probe time with jittered_ms itself, so these checks cover the base minutes
// and the key, not the hash. The key is domain, resolver id and backoff step joined by bars; the
// Jitter test pins the actual numbers.
std::string after(std::int64_t now, std::int64_t base_minutes, std::string_view key, double jitter = 0.2) {
  return format_iso_ms(now + jittered_ms(base_minutes, key, jitter));
}

// Every check is a failure here, so uptime is 0. With fewer than 10 checks the uptime rule stays
// out of play under thresholds(), and only the consecutive counts can act.
RollingMetrics failing(std::int64_t fails, std::int64_t timeouts = 0) {
  RollingMetrics m;
  m.checks_24h = fails;
  m.fails_24h = fails;
  m.consecutive_fails = fails;
  m.consecutive_timeouts = timeouts;
  m.uptime_24h = 0;
  return m;
}

TEST(Lifecycle, FirstEvaluationStartsFromAnInitialRow) {
  const LifecycleRow initial = LifecycleRow::initial(std::nullopt, "r", 0);
  EXPECT_EQ(initial.state, "ACTIVE");
  EXPECT_EQ(initial.state_changed_at, "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(initial.next_probe_at, initial.state_changed_at);
  EXPECT_EQ(initial.updated_at, initial.state_changed_at);
  EXPECT_EQ(initial.recovery_target, 6);
  EXPECT_FALSE(initial.domain);

  // With no stored row, the evaluation starts from an initial one and takes the domain from its
  // input.
  Evaluate e(obs("PASS"), std::nullopt, 0);
  const Evaluation ev = e.run();
  EXPECT_FALSE(ev.changed);
  EXPECT_EQ(ev.row.state, "ACTIVE");
  EXPECT_EQ(ev.row.domain, "vod");
  EXPECT_EQ(ev.row.state_changed_at, "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(ev.row.updated_at, "1970-01-01T00:00:00.000Z");
}

TEST(Lifecycle, StaleLanRunAppliesNothing) {
  LifecycleRow row = stored("ACTIVE");
  // The missing domain is one of two fields filled in even when the LAN run is stale.
  row.domain.reset();
  row.manual_override = "FORCE_QUARANTINED";
  Evaluate e(obs("FAIL"), row);
  e.in.guards.lan_run_fresh = false;
  // The override, the new version and the ten failures would each leave a mark on a fresh run.
  // Comparing the whole row below proves that none of them does, and that the version is not
  // stored either.
  e.in.guards.version = "9";
  e.metrics(failing(10));
  const Evaluation ev = e.run();
  LifecycleRow want = row;
  want.domain = "vod";
  want.updated_at = format_iso_ms(kNow);
  EXPECT_EQ(ev.row, want);
  EXPECT_FALSE(ev.transition);
}

TEST(Lifecycle, StoredStateIsNormalisedButProbeDueIsNot) {
  LifecycleRow row = stored("quarantined");
  row.next_probe_at = format_iso_ms(kNow + 1000);
  EXPECT_TRUE(is_probe_due(row, kNow));  // "quarantined" is not exactly "QUARANTINED"
  const Evaluation ev = Evaluate(obs("UNSUPPORTED"), row).run();
  EXPECT_EQ(ev.row.state, "QUARANTINED");
  EXPECT_EQ(ev.row.next_probe_at, format_iso_ms(kNow + 30 * kMin));
  // A probe falls due at exactly its stored time, not one millisecond earlier.
  EXPECT_FALSE(is_probe_due(ev.row, kNow + 30 * kMin - 1));
  EXPECT_TRUE(is_probe_due(ev.row, kNow + 30 * kMin));
  row.state = "QUARANTINED";
  // An unreadable or absent probe time counts as due, so a damaged row does not keep a resolver
  // from being probed.
  row.next_probe_at = "soon";
  EXPECT_TRUE(is_probe_due(row, kNow));
  row.next_probe_at.reset();
  EXPECT_TRUE(is_probe_due(row, kNow));

  // An unknown or empty state is treated as ACTIVE.
  EXPECT_EQ(Evaluate(obs("PASS"), stored("paused")).run().row.state, "ACTIVE");
  EXPECT_EQ(Evaluate(obs("PASS"), stored("")).run().row.state, "ACTIVE");
}

TEST(Lifecycle, ManualOverrides) {
  // Case counts: a lower-case override is ignored.
  LifecycleRow row = stored("QUARANTINED");
  row.manual_override = "force_active";
  EXPECT_EQ(Evaluate(obs("FAIL"), row).run().row.state, "QUARANTINED");

  row.manual_override = "FORCE_ACTIVE";
  row.backoff_step = 2;
  row.recovery_passes = 1;
  Evaluate e(obs("FAIL", "STRUCTURAL"), row);
  e.in.thresholds.recovery_target = 0;
  Evaluation ev = e.run();
  ASSERT_TRUE(ev.transition);
  // The transition carries no failure class although the observation had STRUCTURAL: the override
  // decides, not the failure.
  EXPECT_EQ(*ev.transition, (Transition{"QUARANTINED", "ACTIVE", "manual override", std::nullopt}));
  EXPECT_EQ(ev.row.next_probe_at, format_iso_ms(kNow));
  EXPECT_EQ(ev.row.backoff_step, 0);
  EXPECT_EQ(ev.row.recovery_target, 6);  // the threshold's 0, normalised
  EXPECT_EQ(ev.row.state_changed_at, format_iso_ms(kNow));

  row = stored("ACTIVE");
  row.manual_override = "FORCE_QUARANTINED";
  // A manual quarantine is not counted. This 1 must survive, and last_quarantined_at must stay
  // empty, so it cannot lengthen a later automatic backoff.
  row.quarantine_count_24h = 1;
  row.failure_class = "ENV_BLOCK";
  ev = Evaluate(obs("PASS"), row).run();
  EXPECT_EQ(ev.row.state, "QUARANTINED");
  EXPECT_EQ(ev.row.reason, "manual override");
  EXPECT_EQ(ev.row.failure_class, std::nullopt);
  EXPECT_EQ(ev.row.quarantine_count_24h, 1);
  EXPECT_EQ(ev.row.last_quarantined_at, std::nullopt);
  EXPECT_EQ(ev.row.next_probe_at, after(kNow, 60, "vod|alpha|0"));

  // While the override still holds and the state already matches, a failure moves nothing but
  // updated_at. The probe time and backoff step stay put.
  Evaluate again(obs("FAIL"), ev.row, kNow + 5000);
  const Evaluation second = again.run();
  LifecycleRow want = ev.row;
  want.updated_at = format_iso_ms(kNow + 5000);
  EXPECT_EQ(second.row, want);
  EXPECT_FALSE(second.changed);
}

TEST(Lifecycle, UptimeRuleAndGuards) {
  // No consecutive counts are set, so the uptime rule alone can act: 0.2 is below 0.5 and 10
  // checks meet the minimum. The two cases after it miss one condition each.
  RollingMetrics m;
  m.checks_24h = 10;
  m.passes_24h = 2;
  m.fails_24h = 8;
  m.uptime_24h = 0.2;
  Evaluation ev = Evaluate(obs("PASS"), stored("ACTIVE")).metrics(m).run();
  EXPECT_EQ(ev.row.state, "QUARANTINED");
  EXPECT_EQ(ev.row.reason, "24h uptime 20% over 10 checks");

  m.checks_24h = 9;  // below min_checks
  EXPECT_FALSE(Evaluate(obs("PASS"), stored("ACTIVE")).metrics(m).run().changed);
  m.checks_24h = 10;
  m.uptime_24h = 0.5;  // not strictly below
  EXPECT_FALSE(Evaluate(obs("PASS"), stored("ACTIVE")).metrics(m).run().changed);

  // Raises exactly one of the two guards per round. Either keeps an ACTIVE resolver in place
  // despite nine failures and timeouts, but neither stops a RECOVERING one from going back to
  // quarantine.
  for (bool mass : {true, false}) {
    Evaluate active(obs("FAIL"), stored("ACTIVE"));
    active.metrics(failing(9, 9));
    active.in.guards.mass_failure = mass;
    active.in.guards.last_provider = !mass;
    EXPECT_EQ(active.run().row.state, "ACTIVE");
    Evaluate recovering(obs("FAIL"), stored("RECOVERING"));
    recovering.in.guards.mass_failure = mass;
    recovering.in.guards.last_provider = !mass;
    EXPECT_EQ(recovering.run().row.reason, "regressed while recovering");
  }
}

TEST(Lifecycle, VersionChangeOnlyLeavesQuarantine) {
  for (const char* state : {"ACTIVE", "RECOVERING"}) {
    Evaluate e(obs("PASS"), stored(state));
    e.in.guards.version_changed = true;
    e.in.guards.version = "2.0";
    const Evaluation ev = e.run();
    EXPECT_EQ(ev.row.state, state);
    // The new version is recorded although the state does not move.
    EXPECT_EQ(ev.row.last_version, "2.0");
  }
  LifecycleRow row = stored("QUARANTINED");
  row.backoff_step = 3;
  // A failed observation does not matter here: the version change by itself leads out of
  // quarantine, with a target of 2 passes instead of the usual 3 and the backoff reset.
  Evaluate e(obs("FAIL"), row);
  e.in.guards.version_changed = true;
  const Evaluation ev = e.run();
  EXPECT_EQ(ev.row.state, "RECOVERING");
  EXPECT_EQ(ev.row.reason, "version changed");
  EXPECT_EQ(ev.row.recovery_target, 2);
  EXPECT_EQ(ev.row.backoff_step, 0);
  EXPECT_FALSE(ev.row.last_version);
}

TEST(Lifecycle, QuarantinedBackoffWalk) {
  Evaluate e(obs("FAIL"), stored("ACTIVE"));
  e.in.thresholds = thresholds(0);
  e.metrics(failing(3));
  Evaluation ev = e.run();
  ASSERT_EQ(ev.row.state, "QUARANTINED");
  EXPECT_EQ(ev.row.reason, "3 consecutive fails");
  EXPECT_EQ(ev.row.quarantine_count_24h, 1);
  EXPECT_EQ(ev.row.next_probe_at, format_iso_ms(kNow + 60 * kMin));

  // Each failed probe moves one step on, then stays at 360 minutes.
  const std::int64_t steps[] = {1, 2, 3, 3};
  const std::int64_t minutes[] = {120, 240, 360, 360};
  std::int64_t now = kNow;
  for (int i = 0; i < 4; ++i) {
    // One minute later the next probe is not due yet, but the evaluation does not check that.
    // Deciding when to probe is left to is_probe_due.
    now += kMin;
    // The last round has no failure class, which must clear the stored STRUCTURAL and put
    // "unknown" in the reason.
    Evaluate next(obs("FAIL_RESOLVE", i == 3 ? std::nullopt : std::optional<std::string>("STRUCTURAL")), ev.row, now);
    next.in.thresholds = thresholds(0);
    ev = next.run();
    EXPECT_FALSE(ev.changed);
    EXPECT_EQ(ev.row.backoff_step, steps[i]);
    EXPECT_EQ(ev.row.next_probe_at, format_iso_ms(now + minutes[i] * kMin));
    // Still the time of entering quarantine, since a failed probe is not a state change.
    EXPECT_EQ(ev.row.state_changed_at, format_iso_ms(kNow));
  }
  EXPECT_EQ(ev.row.reason, "probe failed (unknown)");
  EXPECT_FALSE(ev.row.failure_class);

  // "UNSUPPORTED" re-probes after exactly 30 minutes, no jitter, step kept.
  Evaluate unsupported(obs("UNSUPPORTED"), ev.row, now);
  const Evaluation u = unsupported.run();
  EXPECT_EQ(u.row.next_probe_at, format_iso_ms(now + 30 * kMin));
  EXPECT_EQ(u.row.backoff_step, 3);

  // With jitter the wait is the hash-placed share of the step's minutes.
  Evaluate jittered(obs("FAIL", "PROBE_REJECTED"), u.row, now);
  const Evaluation j = jittered.run();
  EXPECT_EQ(j.row.next_probe_at, after(now, 360, "vod|alpha|3"));
  EXPECT_EQ(j.row.reason, "probe failed (PROBE_REJECTED)");
}

TEST(Lifecycle, RepeatedQuarantinesWithin24Hours) {
  LifecycleRow row = stored("RECOVERING");
  row.quarantine_count_24h = 1;
  // The gap is the time since the previous quarantine. Exactly 24 hours still counts, so the
  // stored 1 becomes 2; one millisecond more starts again at 1. The backoff step is the count
  // minus one, giving 120 minutes for a repeat and 60 otherwise, and a repeat needs 5 passes
  // instead of 3.
  for (const auto& [gap, count, step] : std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>>{
           {kDayMs - 1, 2, 1}, {kDayMs, 2, 1}, {kDayMs + 1, 1, 0}}) {
    row.last_quarantined_at = format_iso_ms(kNow - gap);
    const Evaluation ev = Evaluate(obs("FAIL"), row).run();
    EXPECT_EQ(ev.row.state, "QUARANTINED");
    EXPECT_EQ(ev.row.quarantine_count_24h, count) << gap;
    EXPECT_EQ(ev.row.backoff_step, step) << gap;
    EXPECT_EQ(ev.row.recovery_target, count >= 2 ? 5 : 3);
    EXPECT_EQ(ev.row.last_quarantined_at, format_iso_ms(kNow));
    EXPECT_EQ(ev.row.next_probe_at, after(kNow, step == 1 ? 120 : 60, step == 1 ? "vod|alpha|1" : "vod|alpha|0"));
  }
  row.last_quarantined_at = "not a time";  // unreadable: the stored count stays
  // The new quarantine is added to the stored 1, because a time that cannot be read does not reset
  // the count.
  EXPECT_EQ(Evaluate(obs("FAIL"), row).run().row.quarantine_count_24h, 2);
}

TEST(Lifecycle, RecoveryToTargetOrRegression) {
  Evaluation ev = Evaluate(obs("PASS"), stored("QUARANTINED")).run();
  ASSERT_EQ(ev.row.state, "RECOVERING");
  EXPECT_EQ(ev.row.reason, "first pass after quarantine");
  // The pass that ends the quarantine already counts towards the target, so two more are enough.
  EXPECT_EQ(ev.row.recovery_passes, 1);
  EXPECT_EQ(ev.row.recovery_target, 3);

  // Kept so that the regression further down starts from the same row as the successful path.
  const LifecycleRow one = ev.row;
  ev = Evaluate(obs("PASS"), one, kNow + 1).run();
  EXPECT_FALSE(ev.changed);
  EXPECT_EQ(ev.row.recovery_passes, 2);
  // No waiting between recovery passes: the next probe is due at once.
  EXPECT_EQ(ev.row.next_probe_at, format_iso_ms(kNow + 1));
  EXPECT_FALSE(Evaluate(obs("NO_LIVE_STREAMS"), ev.row).run().changed);
  ev = Evaluate(obs("PASS"), ev.row, kNow + 2).run();
  ASSERT_TRUE(ev.transition);
  EXPECT_EQ(*ev.transition, (Transition{"RECOVERING", "ACTIVE", "restored after 3 passes", std::nullopt}));
  EXPECT_EQ(ev.row.recovery_passes, 3);

  ev = Evaluate(obs("FAIL", "UPSTREAM_TRANSIENT"), one, kNow + 1).run();
  ASSERT_TRUE(ev.transition);
  EXPECT_EQ(*ev.transition,
            (Transition{"RECOVERING", "QUARANTINED", "regressed while recovering", "UPSTREAM_TRANSIENT"}));
  EXPECT_EQ(ev.row.recovery_passes, 0);

  // A stored target of 0 stands for 6.
  LifecycleRow zero = stored("RECOVERING");
  zero.recovery_target = 0;
  // The coming pass is added before the comparison: 4 + 1 stays below 6, while 5 + 1 reaches it.
  zero.recovery_passes = 4;
  EXPECT_EQ(Evaluate(obs("PASS"), zero).run().row.state, "RECOVERING");
  zero.recovery_passes = 5;
  EXPECT_EQ(Evaluate(obs("PASS"), zero).run().row.reason, "restored after 6 passes");
}

TEST(Lifecycle, MetricsFromTheObservationAloneAndReasons) {
  // Without metrics the observation counts as a single check, so a limit of 1 is reached by one
  // failure.
  Evaluate e(obs("FAIL"), stored("ACTIVE"));
  e.in.thresholds.max_consecutive_fails = 1;
  Evaluation ev = e.run();
  EXPECT_EQ(ev.row.reason, "1 consecutive fails");
  e.in.observation = obs("UNSUPPORTED");
  e.in.thresholds.max_consecutive_timeouts = 0;  // even a limit of 0 does not act on it
  EXPECT_FALSE(e.run().changed);

  e.in.observation = obs("FAIL");
  // "ETIMEDOUT" in the stack is enough to make this a timeout. The failure limit is raised to 5 so
  // that only the timeout rule can fire.
  e.in.observation.stack = "at fetch (ETIMEDOUT)";
  e.in.thresholds.max_consecutive_fails = 5;
  e.in.thresholds.max_consecutive_timeouts = 1;
  EXPECT_EQ(e.run().row.reason, "1 consecutive timeouts");

  // When both limits are reached, timeouts are named before plain failures.
  EXPECT_EQ(quarantine_reason(failing(3, 3), 3, 3), "3 consecutive timeouts");
  // With no consecutive counts the uptime text is what remains. The share 8/12 is 66.67 percent,
  // printed as 67.
  RollingMetrics m;
  m.checks_24h = 12;
  m.uptime_24h = 8.0 / 12.0;
  EXPECT_EQ(quarantine_reason(m, 3, 3), "24h uptime 67% over 12 checks");
  m.uptime_24h = 0.125;
  EXPECT_EQ(quarantine_reason(m, 3, 3), "24h uptime 13% over 12 checks");  // 12.5 rounds away from zero
}

TEST(Lifecycle, ObservationTimeoutWords) {
  Observation o = obs("FAIL");
  EXPECT_FALSE(o.is_timeout());
  // The words are searched without regard to case, across the note, error message and stack.
  o.note = "Gateway TimeOut";
  EXPECT_TRUE(o.is_timeout());
  o.note.reset();
  o.error_message = "request timed";
  o.stack = "out";  // the joined text reads "request timed  out": two blanks, no match
  EXPECT_FALSE(o.is_timeout());
  // The flag is sufficient by itself, although the text above does not match.
  o.timed_out = true;
  EXPECT_TRUE(o.to_check().timed_out);
}

TEST(Lifecycle, MergeLaysUpdatesOverStoredRows) {
  LifecycleRow old = stored("QUARANTINED");
  old.manual_override = "FORCE_QUARANTINED";
  old.override_note = "broken CDN";
  old.effective_priority = 130;
  old.latency_tier = "slow";
  old.backoff_step = 3;
  LifecycleRow older = old;
  // Same resolver and domain as old, but placed earlier in the stored rows. The merge must use the
  // later row, which the override FORCE_QUARANTINED below confirms.
  older.manual_override = "FORCE_ACTIVE";
  LifecycleRow other = stored("ACTIVE");
  other.resolver_id = "beta";

  LifecycleRow update;
  update.resolver_id = "alpha";
  // The domain differs from the stored "vod", yet the update still finds its row through the
  // resolver id.
  update.domain = "sports";
  update.reason = "probe failed (unknown)";
  // Zero is a real value here and replaces the stored 3, whereas fields the update leaves unset,
  // such as the override, keep what was stored.
  update.backoff_step = 0;
  update.recovery_target = 0;
  // Without a resolver id there is no stored row to match, so this one passes through with only
  // its state normalised.
  LifecycleRow lonely;
  lonely.state = "recovering";
  lonely.updated_at = "x";

  const std::vector<LifecycleRow> stored_rows = {older, other, old};
  const auto merged = merge_lifecycle_updates(stored_rows, std::vector{update, lonely});
  // One row per update, in the order given. The stored "beta" has no update and is not returned.
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].domain, "vod");  // the stored key wins
  EXPECT_EQ(merged[0].state, "QUARANTINED");
  EXPECT_EQ(merged[0].manual_override, "FORCE_QUARANTINED");
  EXPECT_EQ(merged[0].override_note, "broken CDN");
  EXPECT_EQ(merged[0].effective_priority, 130);
  EXPECT_EQ(merged[0].reason, "probe failed (unknown)");
  EXPECT_EQ(merged[0].backoff_step, 0);
  EXPECT_EQ(merged[0].recovery_target, 6);  // the update's 0, normalised
  EXPECT_EQ(merged[1].state, "RECOVERING");
  EXPECT_FALSE(merged[1].resolver_id);
  EXPECT_EQ(merged[1].updated_at, "x");
}

TEST(Lifecycle, RunOfObservationsEachAtItsOwnTime) {
  std::vector<Observation> run(3, obs("FAIL"));
  for (int i = 0; i < 3; ++i) run[i].checked_at_ms = kNow + i * 1000;
  LifecycleThresholds t = thresholds();
  t.max_consecutive_fails = 2;
  // The last argument is 0, but each row is stamped with its own observation's time. Results carry
  // over from one observation to the next: the first failure stays below the limit of 2, the
  // second quarantines, and the third counts as a failed probe and moves the backoff to step 1.
  const auto evs = compute_lifecycle_transitions("vod", "alpha", std::nullopt, run, fresh(), t, 0);
  ASSERT_EQ(evs.size(), 3u);
  EXPECT_EQ(evs[0].row.state, "ACTIVE");
  EXPECT_FALSE(evs[0].changed);
  EXPECT_EQ(evs[0].row.updated_at, format_iso_ms(kNow));
  EXPECT_TRUE(evs[1].changed);
  EXPECT_EQ(evs[1].row.reason, "2 consecutive fails");
  EXPECT_EQ(evs[1].row.backoff_step, 0);
  EXPECT_EQ(evs[1].row.next_probe_at, after(kNow + 1000, 60, "vod|alpha|0"));
  EXPECT_FALSE(evs[2].changed);
  EXPECT_EQ(evs[2].row.backoff_step, 1);
  EXPECT_EQ(evs[2].row.next_probe_at, after(kNow + 2000, 120, "vod|alpha|1"));
  // An empty run gives an empty list, not an evaluation of the initial row.
  EXPECT_TRUE(compute_lifecycle_transitions("vod", "a", std::nullopt, {}, fresh(), t, kNow).empty());
}

// The included table fills this struct by position, so changing the order of the members changes
// what its rows mean.
struct JitterCase {
  std::string_view key;
  std::int64_t base_minutes;
  double jitter;
  std::int64_t ms;
};

constexpr JitterCase kNodeTable[] = {
#include "jitter_table.inc"
};

TEST(Jitter, MatchesTheWorkedExampleAndNodesTable) {
  // Two hours are 7200000 ms, so this key's factor is 0.8484, inside the 0.8 to 1.2 that a jitter
  // of 0.2 allows.
  EXPECT_EQ(jittered_ms(120, "vod|alpha|1", 0.2), 6108480);  // 101.808 minutes
  for (const JitterCase& c : kNodeTable) {
    EXPECT_EQ(jittered_ms(c.base_minutes, c.key, c.jitter), c.ms) << testing::PrintToString(c.key);
  }
}

TEST(Extremes, Int64LimitsThroughEveryComputation) {
  constexpr std::int64_t kBig = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kSmall = std::numeric_limits<std::int64_t>::min();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Minutes times 60000 does not fit in 64 bits here, so the result stops at the limit on the same
  // side.
  EXPECT_EQ(jittered_ms(kBig, "k", 0), kBig);
  EXPECT_EQ(jittered_ms(kSmall, "k", 0), kSmall);
  // A NaN factor has no usable product and gives a wait of 0.
  EXPECT_EQ(jittered_ms(60, "k", nan), 0);
  EXPECT_EQ(jittered_ms(60, "k", 1e308), kSmall);  // "k" hashes to r = 0.41: a factor far below 0

  // Combines every time, state, status and override, 81 evaluations in all, mainly to run the
  // arithmetic at its limits. The checks inside only bound the backoff step.
  for (std::int64_t now : {kBig, kSmall, std::int64_t{0}}) {
    for (const char* state : {"ACTIVE", "QUARANTINED", "RECOVERING"}) {
      for (const char* status : {"PASS", "FAIL", "UNSUPPORTED"}) {
        for (const char* override_text : {"", "FORCE_QUARANTINED", "FORCE_ACTIVE"}) {
          LifecycleRow row = stored(state);
          row.backoff_step = kBig;
          row.recovery_passes = kBig;
          row.recovery_target = kSmall;
          row.quarantine_count_24h = kBig;
          row.last_quarantined_at = format_iso_ms(kSmall);
          // The empty string stands for no override, so the field is left unset.
          if (*override_text) row.manual_override = override_text;
          Evaluate e(obs(status), row, now);
          // Filled by position, in the order the members are declared. Adding or moving a
          // threshold would shift these values.
          e.in.thresholds = {kSmall, kBig, nan, kSmall, kBig, kSmall, nan, kBig, 1e300};
          const Evaluation ev = e.run();
          EXPECT_GE(ev.row.backoff_step, 0);
          EXPECT_LE(ev.row.backoff_step, kBig);
          (void)is_probe_due(ev.row, now);
        }
      }
    }
  }
  RollingMetrics m;
  m.consecutive_timeouts = kBig;
  m.uptime_24h = nan;
  EXPECT_EQ(quarantine_reason(m, kBig, kBig), "9223372036854775807 consecutive timeouts");
  m.consecutive_timeouts = 0;
  // NaN uptime is printed as 0 percent, and 1e300 below stops at the largest 64-bit value, because
  // converting either directly to an integer is undefined in C++.
  EXPECT_EQ(quarantine_reason(m, kBig, kBig), "24h uptime 0% over 0 checks");
  m.uptime_24h = 1e300;
  EXPECT_EQ(quarantine_reason(m, kBig, kBig), "24h uptime 9223372036854775807% over 0 checks");

  std::vector<Observation> run(2, obs("FAIL"));
  // The first observation lies at the earliest time while the call itself passes the latest, so
  // the run spans the full range. Two evaluations must still come back.
  run[0].checked_at_ms = kSmall;
  run[1].latency_ms = kBig;
  const auto evs = compute_lifecycle_transitions("", "", std::nullopt, run, fresh(), thresholds(), kBig);
  EXPECT_EQ(evs.size(), 2u);
}

}  // namespace
}  // namespace zelvik::health

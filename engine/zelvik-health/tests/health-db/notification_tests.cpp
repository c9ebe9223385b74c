/*
 * Checks how resolver alerts become notifications and how the state between runs is kept. The
 * evaluation tests pass alerts and a previous state to the evaluators and compare the resulting
 * lists and next state, which longer scenarios feed into the following call. Times are plain marks
 * such as "T0" and "NOW", so a result shows which call stamped it. The other tests take the state
 * through its JSON form, the in-memory store under threads and the store in the fixture's
 * database.
 */
#include <gtest/gtest.h>

#include <thread>

#include "db_fixture.hpp"
#include "zelvik/health/slack.hpp"

namespace zelvik::health {
namespace {

// Sets the fields that most cases need; the tests add lifecycle, unified status, fail streak or
// board flag by hand. A missing verdict leaves the decision to those.
ResolverAlert alert(std::string id, std::optional<std::string> verdict, std::optional<std::string> last_error = {}) {
  ResolverAlert a;
  a.resolver_id = std::move(id);
  a.verdict = std::move(verdict);
  a.last_error = std::move(last_error);
  return a;
}

// Joins the id and the start of the breakage, so one comparison checks both: "A@T0" is A, broken
// since T0, and a bare "B" has no start time.
std::vector<std::string> ids(const std::vector<ResolverAlert>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.resolver_id + (a.broken_since ? "@" + *a.broken_since : ""));
  return out;
}

TEST(NotificationEvaluation, BrokenRecoveredAndStillBroken) {
  // Entries hold the start time and the last error, and either may be absent. Boards live in a map
  // of their own.
  NotificationStateData prev;
  prev.broken["A"] = {"T0", "old"};
  prev.broken["N"] = {std::nullopt, "X"};
  prev.broken["kept"] = {"T9", std::nullopt};
  prev.broken["P"] = {"T1", std::nullopt};
  prev.broken["R"] = {"T3", std::nullopt};
  prev.broken_boards["epl_board"] = {"T2", std::nullopt};

  ResolverAlert transient_fail = alert("P", "TRANSIENT");
  transient_fail.unified_status = "FAIL";
  ResolverAlert quarantined = alert("C", "BROKEN", "e");
  quarantined.lifecycle_state = "QUARANTINED";
  ResolverAlert healing = alert("R", "HEALTHY");
  healing.lifecycle_state = "RECOVERING";
  // A board is known by the ending of its id, or by the flag as in the next alert, whose id says
  // nothing.
  ResolverAlert board = alert("x_board", "BROKEN");
  ResolverAlert flagged = alert("plain", "BROKEN");
  flagged.is_board = true;
  std::vector<ResolverAlert> alerts = {alert("A", "HEALTHY"), alert("B", "BROKEN", "boom"), alert("N", "BROKEN"),
                                       transient_fail,        quarantined,                  alert("D", "UNSUPPORTED"),
                                       alert("", "BROKEN"),   healing,                      board,
                                       flagged,               alert("epl_board", "UNSUPPORTED")};
  // The 2 is the fail streak needed when there is no verdict, and "NOW" is the stamp for entries
  // that start in this run.
  const auto ev = evaluate_notifications(alerts, prev, 2, "NOW");
  EXPECT_EQ(ids(ev.newly_broken), (std::vector<std::string>{"B"}));
  EXPECT_EQ(ids(ev.recovered), (std::vector<std::string>{"A@T0", "R@T3"}));  // R even while recovering
  // N was stored without a start time, so the current one is filled in, and the list already shows
  // it.
  EXPECT_EQ(ids(ev.still_broken), (std::vector<std::string>{"N@NOW"}));
  EXPECT_EQ(ids(ev.newly_broken_boards), (std::vector<std::string>{"x_board", "plain"}));
  // UNSUPPORTED ends a stored breakage just as HEALTHY does. D has the same verdict but was not
  // broken before, so it is neither listed nor stored.
  EXPECT_EQ(ids(ev.recovered_boards), (std::vector<std::string>{"epl_board@T2"}));
  EXPECT_TRUE(ev.still_broken_boards.empty());
  const auto& next = ev.next_state.broken;
  EXPECT_FALSE(next.contains("A"));
  EXPECT_EQ(next.at("B"), (BrokenEntry{"NOW", "boom"}));
  EXPECT_EQ(next.at("N"), (BrokenEntry{"NOW", "X"}));  // since filled, last error kept
  EXPECT_EQ(next.at("P"), (BrokenEntry{"T1", std::nullopt}));  // not broken without "PASS": unchanged
  EXPECT_EQ(next.at("C"), (BrokenEntry{"NOW", "e"}));  // quarantined: stored, not listed
  EXPECT_EQ(next.at("kept"), (BrokenEntry{"T9", std::nullopt}));  // not in this run: carried over
  EXPECT_FALSE(next.contains("D"));
  EXPECT_FALSE(next.contains(""));
  // C and R carry lifecycle states, yet this function leaves the lifecycle map alone;
  // evaluate_lifecycle_notifications fills it.
  EXPECT_TRUE(ev.next_state.lifecycle.empty());

  // C leaves quarantine still broken: still broken, not newly broken.
  ResolverAlert out_of_quarantine = alert("C", "BROKEN");
  // C was stored while quarantined, which is why it now counts as known. Its start stays NOW from
  // the first run, not LATER.
  const auto later = evaluate_notifications(std::vector{out_of_quarantine}, ev.next_state, 2, "LATER");
  EXPECT_EQ(ids(later.still_broken), (std::vector<std::string>{"C@NOW"}));
  EXPECT_TRUE(later.newly_broken.empty());

  // Recovery by "PASS" without a verdict of recovery.
  ResolverAlert passing = alert("P", "TRANSIENT");
  // The verdict is the same as in the failing case above; the unified status alone makes the
  // difference. The call starts from prev again, where P is broken since T1.
  passing.unified_status = "PASS";
  EXPECT_EQ(ids(evaluate_notifications(std::vector{passing}, prev, 2, "NOW").recovered),
            (std::vector<std::string>{"P@T1"}));
}

TEST(NotificationEvaluation, ThresholdsAndBoardKeys) {
  ResolverAlert streak = alert("S", std::nullopt);
  // Without a verdict the streak decides. Thresholds of 0 and -5 act like 1: a single failure is
  // enough, but at threshold 1 a streak of 0 is not broken.
  for (const auto& [threshold, fails, broken] :
       std::vector<std::tuple<std::int64_t, std::int64_t, bool>>{{2, 1, false}, {2, 2, true}, {0, 1, true},
                                                                 {1, 0, false}, {-5, 1, true}}) {
    streak.fail_streak = fails;
    EXPECT_EQ(evaluate_notifications(std::vector{streak}, {}, threshold, "N").newly_broken.size(), broken ? 1u : 0u)
        << threshold << " " << fails;
  }
  // The bare ending is enough to make a board, but the underscore belongs to it: "board" is listed
  // as a resolver.
  EXPECT_EQ(evaluate_notifications(std::vector{alert("_board", "BROKEN")}, {}, 2, "N").newly_broken_boards.size(), 1u);
  EXPECT_EQ(evaluate_notifications(std::vector{alert("board", "BROKEN")}, {}, 2, "N").newly_broken.size(), 1u);
}

TEST(NotificationEvaluation, LifecycleWalk) {
  ResolverAlert a = alert("A", std::nullopt);
  NotificationStateData state;
  // An entry holds the state, the time it was entered and the time of quarantine.
  state.lifecycle["A"] = {"ACTIVE", "T0", std::nullopt};
  state.lifecycle["other"] = {"RECOVERING", "T0", "Q0"};
  // Each step evaluates against the stored map and then replaces it, so the calls below depend on
  // their order. The pair counts quarantined and restored notices.
  auto step = [&](std::string lifecycle, std::string now) {
    a.lifecycle_state = std::move(lifecycle);
    auto ev = evaluate_lifecycle_notifications(std::vector{a}, state, now);
    state.lifecycle = ev.lifecycle;
    return std::make_pair(ids(ev.quarantined).size(), ids(ev.restored).size());
  };
  EXPECT_EQ(step("QUARANTINED", "T1"), std::make_pair(std::size_t{1}, std::size_t{0}));
  EXPECT_EQ(state.lifecycle.at("A"), (LifecycleNotifEntry{"QUARANTINED", "T1", "T1"}));
  // Staying in quarantine sends nothing, and the times remain at T1 instead of moving to T2.
  EXPECT_EQ(step("QUARANTINED", "T2"), std::make_pair(std::size_t{0}, std::size_t{0}));
  EXPECT_EQ(state.lifecycle.at("A"), (LifecycleNotifEntry{"QUARANTINED", "T1", "T1"}));
  // Recovering is silent. The state's own time moves to T3, but the quarantine time T1 is kept.
  EXPECT_EQ(step("RECOVERING", "T3"), std::make_pair(std::size_t{0}, std::size_t{0}));
  EXPECT_EQ(state.lifecycle.at("A"), (LifecycleNotifEntry{"RECOVERING", "T3", "T1"}));
  EXPECT_EQ(step("QUARANTINED", "T4"), std::make_pair(std::size_t{1}, std::size_t{0}));  // again from RECOVERING
  // Only the return to ACTIVE is reported as restored, and it clears the quarantine time.
  EXPECT_EQ(step("ACTIVE", "T5"), std::make_pair(std::size_t{0}, std::size_t{1}));
  EXPECT_EQ(state.lifecycle.at("A"), (LifecycleNotifEntry{"ACTIVE", "T5", std::nullopt}));
  EXPECT_EQ(state.lifecycle.at("other"), (LifecycleNotifEntry{"RECOVERING", "T0", "Q0"}));  // carried over

  state.lifecycle.clear();
  // A resolver with no stored entry that is ACTIVE has nothing to be restored from; one first seen
  // in quarantine is reported at once.
  EXPECT_EQ(step("ACTIVE", "T6"), std::make_pair(std::size_t{0}, std::size_t{0}));
  state.lifecycle.clear();
  EXPECT_EQ(step("QUARANTINED", "T7"), std::make_pair(std::size_t{1}, std::size_t{0}));
  // A quarantine stored without its time does not get one invented from T8.
  state.lifecycle["A"] = {"QUARANTINED", std::nullopt, std::nullopt};
  step("RECOVERING", "T8");
  EXPECT_EQ(state.lifecycle.at("A").quarantined_at, std::nullopt);
  // With no lifecycle state in the alert, the stored entry passes through unchanged.
  a.lifecycle_state.reset();
  EXPECT_TRUE(evaluate_lifecycle_notifications(std::vector{a}, state, "T9").lifecycle.at("A") ==
              state.lifecycle.at("A"));
}

TEST(NotificationState, JsonFormAndStrictReading) {
  NotificationStateData s;
  s.broken["b"] = {"T", "E"};
  s.broken["z"] = {};
  s.lifecycle["l"] = {"QUARANTINED", "T", "Q"};
  // Absent fields are left out, so an empty entry is written as {}, while the three top-level maps
  // are written even when empty.
  EXPECT_EQ(support::write_json(notification_state_to_json(s)),
            R"({"broken":{"b":{"lastError":"E","since":"T"},"z":{}},"brokenBoards":{},"lifecycle":{"l":{"quarantinedAt":"Q","since":"T","state":"QUARANTINED"}}})");
  EXPECT_EQ(*read_notification_state(support::write_json(notification_state_to_json(s))), s);
  EXPECT_EQ(*read_notification_state("{}"), NotificationStateData{});
  EXPECT_EQ(read_notification_state(R"({"broken":{"k":{}}})")->broken.at("k"), BrokenEntry{});
  // The array form is read by position: broken, boards, lifecycle, and within an entry first the
  // time, then the error.
  EXPECT_EQ(read_notification_state(R"([{"k":["S","E"]},{},{"l":["ACTIVE",null]}])")->broken.at("k"),
            (BrokenEntry{"S", "E"}));
  // Unknown members are skipped on both levels, and a null field reads as absent.
  EXPECT_EQ(read_notification_state(R"({"x":1,"broken":{"k":{"since":null,"other":3}}})")->broken.at("k"), BrokenEntry{});
  // Refused are repeated members, a lifecycle entry without a state, wrong types, null in place of
  // a map, an array with too many parts and text that breaks off.
  for (const char* bad : {R"({"broken":{},"broken":{}})", R"({"lifecycle":{"l":{"since":"T"}}})",
                          R"({"broken":[]})", R"({"broken":null})", R"({"broken":{"k":{"since":5}}})",
                          R"({"lifecycle":{"l":{"state":"A","state":"B"}}})", R"([{},{},{},{}])", "[1"}) {
    EXPECT_FALSE(read_notification_state(bad).ok()) << bad;
  }
}

TEST(NotificationStores, InMemoryUnderThreads) {
  InMemoryNotificationStore store;
  // A scope that was not saved reads as an empty state, not as an error.
  EXPECT_EQ(*store.get("missing"), NotificationStateData{});
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&store, i] {
      NotificationStateData s;
      s.broken["k" + std::to_string(i)] = {};
      for (int n = 0; n < 200; ++n) {
        // Even and odd threads share a scope, so four threads compete for each one.
        ASSERT_TRUE(store.save("scope" + std::to_string(i % 2), s, "t").ok());
        ASSERT_TRUE(store.get("scope" + std::to_string(i % 2)).ok());
      }
    });
  }
  for (auto& t : threads) t.join();
  // A save replaces the whole state of its scope. Threads 0, 2, 4 and 6 wrote different keys, and
  // just the last writer's remains; merging would leave four.
  EXPECT_EQ(store.get("scope0")->broken.size(), 1u);
}

using HranaStore = testing_db::DbTest;

TEST_F(HranaStore, SavedStateReadsBackEqualAndBadTextReadsEmpty) {
  HranaNotificationStore store(client());
  EXPECT_EQ(*store.get("vod"), NotificationStateData{});
  NotificationStateData s;
  s.broken_boards["x_board"] = {"T", std::nullopt};
  s.lifecycle["a"] = {"ACTIVE", std::nullopt, std::nullopt};
  ASSERT_TRUE(store.save("vod", s, "2024-06-01T00:00:00.000Z").ok());
  EXPECT_EQ(*store.get("vod"), s);
  EXPECT_EQ(*store.get("sports"), NotificationStateData{});
  // A member given twice in the stored text: the whole state reads as empty.
  sql(R"(UPDATE notification_state SET state = '{"broken":{"a":{}},"broken":{"b":{}}}';)");
  // Unreadable text is not an error to the caller, unlike the failed request below, which must not
  // pass for an empty state.
  EXPECT_EQ(*store.get("vod"), NotificationStateData{});
  standin().hook_call(1, testkit::HranaHook::answer(503, ""));
  EXPECT_EQ(store.get("vod").error().message(), "Turso HTTP 503");
}

}  // namespace
}  // namespace zelvik::health

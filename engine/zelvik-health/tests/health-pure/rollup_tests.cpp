/*
 * Exercises the path from raw checks, runs, node rows and lifecycle rows to a finished Rollup, and
 * the separate grouping of failing checks into incidents. Node freshness comes from the runs,
 * freshness helps pick the primary cell of a resolver, and that cell leads to the verdict, the
 * note, the counters and the sort order. Tests share no mutable state and pass in their own clock
 * value, mostly kT0, so results do not depend on the real time. Within a test, later sections
 * often edit the input of earlier ones, so the order of statements matters.
 */
#include <gtest/gtest.h>

#include "rollup_fixture.hpp"
#include "zelvik/health/rollup.hpp"

namespace zelvik::health {
namespace {

using namespace fixture;

// Resolvers are sorted by severity, so tests look them up by id instead of by position. The
// pointer goes into r.resolvers and must not be used after r is assigned again; null means the
// resolver is not listed.
const ResolverSummary* find(const Rollup& r, std::string_view id) {
  for (const auto& s : r.resolvers) {
    if (s.resolver_id == id) return &s;
  }
  return nullptr;
}

TEST(RollupRecords, MediaTypesAndRunTimes) {
  using support::Json;
  const std::vector<std::string> names = {"movie", "tv", "anime"};
  // A plain string is split at commas, the parts are trimmed and the empty part after the last
  // comma is dropped.
  EXPECT_EQ(normalize_media_types(Json(" movie , tv,anime ,")), names);
  EXPECT_EQ(normalize_media_types(Json::parse(R"([" movie", "tv ", "anime"])")), names);
  // A string that holds the text of a JSON array is parsed as that array first.
  EXPECT_EQ(normalize_media_types(Json(R"([" movie","tv","anime"])")), names);
  // Inside an array, the number and the entries that are empty after trimming are skipped without
  // rejecting the rest.
  EXPECT_EQ(normalize_media_types(Json::parse(R"(["  anime", 7, "", " "])")), std::vector<std::string>{"anime"});
  // Single quotes are not valid JSON, so this falls back to comma splitting: the brackets go, but
  // the single quotes stay part of the names.
  EXPECT_EQ(normalize_media_types(Json("['movie', 'tv']")), (std::vector<std::string>{"'movie'", "'tv'"}));
  // The unclosed array cannot be parsed either. The fallback strips the stray bracket and the
  // double quotes.
  EXPECT_EQ(normalize_media_types(Json(R"(["movie")")), std::vector<std::string>{"movie"});
  EXPECT_EQ(normalize_media_types(Json("\"movie\"")), std::vector<std::string>{"movie"});  // JSON text of a string
  // Trimming covers the no-break space and the ideographic space as well as ASCII blanks, and
  // repeated names are kept.
  EXPECT_EQ(normalize_media_types(Json("\u00A0tv\u3000,tv")), (std::vector<std::string>{"tv", "tv"}));
  EXPECT_TRUE(normalize_media_types(Json(42)).empty());
  EXPECT_TRUE(normalize_media_types(Json::object({{"a", "movie"}})).empty());
  EXPECT_TRUE(normalize_media_types(Json()).empty());

  // The finish time is taken from finished_ms, then finished_at, then started_at, and a text that
  // does not parse counts as absent. Hence "yesterday" gives way to the start time, 1000.
  RunSummaryRow r;
  r.finished_at = "yesterday";
  r.started_at = "1970-01-01T00:00:01Z";
  EXPECT_EQ(run_finished_ms(r), 1000);
  r.finished_at = "1970-01-01T00:00:02Z";
  EXPECT_EQ(run_finished_ms(r), 2000);
  r.finished_ms = 5;
  EXPECT_EQ(run_finished_ms(r), 5);
  EXPECT_EQ(run_finished_ms(RunSummaryRow{}), std::nullopt);

  RollupCheck c;
  // Upper-casing touches ASCII letters only; the two UTF-8 bytes of the accented letter must come
  // through unchanged.
  c.status = "fail_resolve\xC3\xA9";
  EXPECT_EQ(c.status_upper(), "FAIL_RESOLVE\xC3\xA9");
}

// Pins the defaults that apply when the input sets nothing: domain vod, 35 minutes, threshold 2
// and time 0.
TEST(Rollup, EmptyInput) {
  const Rollup r = build_rollup(RollupInput{});
  EXPECT_EQ(r.domain, "vod");
  EXPECT_EQ(r.now_ms, 0);
  EXPECT_EQ(r.generated_at, "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(r.stale_minutes, 35);
  EXPECT_EQ(r.broken_after, 2);
  EXPECT_TRUE(r.nodes.empty());
  EXPECT_TRUE(r.resolvers.empty());
  EXPECT_EQ(r.total + r.healthy + r.transient + r.broken + r.unsupported + r.no_live_streams + r.quarantined +
                r.recovering,
            0);
  EXPECT_FALSE(r.latest_run);
}

TEST(Rollup, NodeBar) {
  const std::int64_t now = kT0;
  // The row with the empty id is dropped, and of the two cloud-linux rows the later one gives the
  // display name.
  const std::vector<ProbeNodeRow> nodes = {node("lan-linux", "", "node-lan"), node("", "ghost"),
                                           node("cloud-linux", "Old"), node("cloud-linux", "Cloud box"),
                                           node("android-phone", "Pixel")};
  // The limit is inclusive: a run exactly 35 minutes old is online and one millisecond more is
  // stale. An empty run type counts as a full run. The targeted run puts sgp in the bar but gives
  // it no full-run time, so it is offline.
  const std::vector<RunSummaryRow> runs = {
      run("lan-linux", now - 35 * kMinute),      run("lan-linux", now - 50 * kMinute),
      run("cloud-linux", now - 35 * kMinute - 1), run("android-phone", now + 1000, ""),
      run("sgp", now, "targeted"),               run("", now)};
  const auto bar = build_node_bar(nodes, runs, now, 35);
  ASSERT_EQ(bar.size(), 4u);
  EXPECT_EQ(bar[0].node_id, "android-phone");
  EXPECT_EQ(bar[0].status, "online");
  // The run lies one second after now, and a negative age is raised to 0.
  EXPECT_EQ(bar[0].age_ms, 0);
  // label is a short name of its own and does not follow the display name, which is "Pixel" here.
  EXPECT_EQ(bar[0].label, "Android");
  EXPECT_EQ(bar[1].node_id, "cloud-linux");
  EXPECT_EQ(bar[1].display_name, "Cloud box");
  EXPECT_EQ(bar[1].node_kind, "node-cloud");
  EXPECT_EQ(bar[1].status, "stale");
  EXPECT_FALSE(bar[1].fresh);
  EXPECT_EQ(bar[1].age_ms, 35 * kMinute + 1);
  EXPECT_EQ(bar[2].node_id, "lan-linux");
  EXPECT_EQ(bar[2].display_name, "lan-linux");
  EXPECT_EQ(bar[2].node_kind, "node-lan");
  EXPECT_EQ(bar[2].status, "online");
  EXPECT_TRUE(bar[2].is_lan);
  EXPECT_EQ(bar[2].last_full_run_at, format_iso_ms(now - 35 * kMinute));
  EXPECT_EQ(bar[3].node_id, "sgp");
  EXPECT_EQ(bar[3].status, "offline");
  EXPECT_EQ(bar[3].node_kind, "node-cloud");
  // A node without a full run leaves its time and age unset, which differs from an age of 0.
  EXPECT_FALSE(bar[3].last_full_run_ms);
  EXPECT_FALSE(bar[3].age_ms);
}

TEST(Rollup, CellsPrimaryAndNotes) {
  const std::int64_t now = kT0;
  RollupInput in;
  in.now_ms = now;
  // old-lan is fresh but has no checks, so no resolver gets a cell for it.
  in.runs = {run("lan-linux", now - kMinute), run("cloud-linux", now - kMinute), run("old-lan", now)};
  // The checks of a resolver need not arrive in time order. By time, streak reads PASS,
  // FAIL_PLAYBACK, fail: two failures since the last pass. Both the FAIL_ form and lower case
  // count.
  in.checks = {
      // LAN fresh, two failures in a row: BROKEN at broken_after 2.
      check("streak", "lan-linux", "FAIL_PLAYBACK", now - 20), check("streak", "lan-linux", "fail", now - 10, 900),
      check("streak", "lan-linux", "PASS", now - 30),
      // Only the latest failing: TRANSIENT.
      check("once", "lan-linux", "PASS", now - 20), check("once", "lan-linux", "FAIL", now - 10),
      // LAN passes, cloud fails: cloud_blocked.
      check("blocked", "lan-linux", "PASS", now - 10, 840), check("blocked", "cloud-linux", "FAIL_RESOLVE", now - 5),
      // Other domain and empty resolver ids are skipped.
      check("", "lan-linux", "FAIL", now),
  };
  // Has to run before foreign is appended, since back() would then be that check.
  in.checks.back().domain = "";
  RollupCheck foreign = check("foreign", "lan-linux", "FAIL", now);
  foreign.domain = "sports";
  in.checks.push_back(foreign);
  in.checks[1].error_message = "boom | bang";
  in.checks[0].note = "older note";

  Rollup r = build_rollup(in);
  ASSERT_EQ(r.total, 3);
  const ResolverSummary* streak = find(r, "streak");
  ASSERT_TRUE(streak);
  EXPECT_EQ(streak->unified_status, "FAIL");
  EXPECT_EQ(streak->fail_streak, 2);
  EXPECT_EQ(streak->verdict, "BROKEN");
  EXPECT_EQ(streak->cells.at("lan-linux").verdict, "BROKEN");
  EXPECT_EQ(streak->latency_ms, 900);
  // The rollup keeps the raw "|"; it is replaced only when the report is rendered.
  EXPECT_EQ(streak->last_error, "boom | bang");
  EXPECT_EQ(streak->source_node, "lan-linux");
  EXPECT_EQ(find(r, "once")->verdict, "TRANSIENT");
  const ResolverSummary* blocked = find(r, "blocked");
  // The cloud failure is newer, but the fresh LAN cell is primary and decides the status.
  EXPECT_EQ(blocked->unified_status, "PASS");
  EXPECT_EQ(blocked->verdict, "HEALTHY");
  EXPECT_EQ(blocked->note, "cloud_blocked");
  EXPECT_EQ(blocked->cells.size(), 2u);
  EXPECT_FALSE(find(r, "foreign"));

  // LAN stale but newest, cloud fresh: the cloud cell is primary.
  in.runs[0].finished_ms = now - 36 * kMinute;
  // Freshness follows the last run of the node, not the time of the check. The LAN run is 36
  // minutes old, past the default of 35, so its newer PASS loses to the cloud FAIL.
  in.checks = {check("fallback", "lan-linux", "PASS", now - 1), check("fallback", "cloud-linux", "FAIL", now - 50)};
  r = build_rollup(in);
  ASSERT_EQ(r.total, 1);
  EXPECT_EQ(r.resolvers[0].source_node, "cloud-linux");
  EXPECT_EQ(r.resolvers[0].note, "cloud_only_fallback");
  EXPECT_EQ(r.resolvers[0].verdict, "TRANSIENT");

  // Nothing fresh: the newest cell that is not the phone's, without a note.
  in.runs.clear();
  // The phone's check is the newest of the three, which shows that it is passed over as a source.
  in.checks.push_back(check("fallback", "android-phone", "UNSUPPORTED", now));
  r = build_rollup(in);
  EXPECT_EQ(r.resolvers[0].source_node, "lan-linux");
  EXPECT_FALSE(r.resolvers[0].note);
}

TEST(Rollup, LifecycleOnlyAndPhoneOnlyResolvers) {
  RollupInput in;
  in.now_ms = kT0;
  // Checks from the phone alone do not list a resolver, so "phone" is missing from the result.
  // phone-q appears because its lifecycle row is quarantined.
  in.checks = {check("phone", "android-phone", "PASS", kT0), check("phone-q", "android-phone", "FAIL", kT0)};
  // The state is matched without regard to case and stored in upper case. ACTIVE without any
  // checks adds no row.
  in.lifecycle = {lifecycle("phone-q", "quarantined"), lifecycle("rec", "RECOVERING"), lifecycle("gone", "ACTIVE")};
  in.lifecycle[1].recovery_passes = 2;
  in.lifecycle[1].reason = "first pass after quarantine";
  in.lifecycle.push_back(LifecycleRow{});  // no resolver id: ignored
  const Rollup r = build_rollup(in);
  ASSERT_EQ(r.total, 2);
  EXPECT_FALSE(find(r, "phone"));
  EXPECT_FALSE(find(r, "gone"));
  const ResolverSummary* q = find(r, "phone-q");
  EXPECT_EQ(q->unified_status, "QUARANTINED");
  EXPECT_EQ(q->verdict, "QUARANTINED");
  EXPECT_EQ(q->lifecycle_state, "QUARANTINED");
  // The phone's cell is kept for display although it is not the source, so its FAIL does not set
  // the verdict.
  EXPECT_EQ(q->cells.size(), 1u);
  EXPECT_FALSE(q->source_node);
  const ResolverSummary* rec = find(r, "rec");
  EXPECT_EQ(rec->verdict, "RECOVERING");
  EXPECT_EQ(rec->recovery_passes, 2);
  EXPECT_EQ(rec->recovery_target, 6);
  EXPECT_EQ(rec->lifecycle_reason, "first pass after quarantine");
  EXPECT_EQ(r.recovering, 1);
  EXPECT_EQ(r.quarantined, 1);
  // Resolvers whose verdict is QUARANTINED or RECOVERING are left out of these five counters.
  EXPECT_EQ(r.healthy + r.transient + r.broken + r.unsupported + r.no_live_streams, 0);
}

TEST(Rollup, StaleScheduleBoards) {
  RollupInput in;
  in.now_ms = kT0;
  in.runs = {run("lan-linux", kT0)};
  // Two routes lead to a stale board: a check that passes with the stage board_stale_schedule, and
  // an html resolver with sports media whose board_meta says allExpired.
  in.checks = {check("epl_board", "lan-linux", "PASS", kT0), check("fail_board", "lan-linux", "FAIL", kT0),
               check("schedule", "lan-linux", "NO_LIVE_STREAMS", kT0), check("page", "lan-linux", "PASS", kT0)};
  in.checks[0].stage = "board_stale_schedule";
  in.checks[1].stage = "board_stale_schedule";
  in.checks[2].kind = "html";
  in.checks[2].media_types = {"sports"};
  in.checks[2].board_meta = support::Json::parse(R"({"allExpired":true})");
  in.checks[3].kind = "html";
  in.checks[3].board_meta = support::Json::parse(R"({"allExpired":true})");  // not a board: no sports
  const Rollup r = build_rollup(in);
  // A stale board is BROKEN at once, without needing the two failures in a row that the threshold
  // asks for elsewhere.
  for (const char* id : {"epl_board", "schedule"}) {
    const ResolverSummary* s = find(r, id);
    EXPECT_TRUE(s->is_board) << id;
    EXPECT_EQ(s->unified_status, "FAIL") << id;
    EXPECT_EQ(s->verdict, "BROKEN") << id;
    EXPECT_EQ(s->note, "board_stale_schedule") << id;
  }
  const ResolverSummary* failed = find(r, "fail_board");
  // A check that already failed is judged as an ordinary failure: one in a row is TRANSIENT, and
  // the stage adds no note.
  EXPECT_EQ(failed->verdict, "TRANSIENT");
  EXPECT_FALSE(failed->note);
  EXPECT_EQ(find(r, "page")->verdict, "HEALTHY");
  EXPECT_FALSE(find(r, "page")->is_board);
}

TEST(Rollup, SortCountsDefaultsAndLatestRun) {
  RollupInput in;
  in.runs = {run("lan-linux", kT0), run("lan-linux", kT0), run("cloud-linux", kT0 - 5)};
  in.runs[0].command = "first";
  in.runs[1].command = "second";  // a tie: the later run wins
  // The newest run of all, but of another domain, so it must not become latest_run.
  RunSummaryRow other = run("lan-linux", kT0 + 99);
  other.domain = "sports";
  in.runs.push_back(other);
  // now_ms is unset, so the clock comes from the newest check, "a" at kT0. Its unknown status
  // "weird" is treated as a failure, not as healthy.
  in.checks = {check("h", "lan-linux", "PASS", kT0 - 1), check("b", "lan-linux", "FAIL", kT0 - 3),
               check("b", "lan-linux", "FAIL", kT0 - 2), check("u", "lan-linux", "UNSUPPORTED", kT0 - 1),
               check("q", "lan-linux", "PASS", kT0 - 1), check("a", "lan-linux", "weird", kT0)};
  in.lifecycle = {lifecycle("q", "QUARANTINED")};
  in.lifecycle[0].recovery_target = 0;
  // Values that are zero or negative fall back to the defaults, 35 and 2.
  in.stale_minutes = -4;
  in.broken_after = 0;
  const Rollup r = build_rollup(in);
  EXPECT_EQ(r.now_ms, kT0);  // the latest check time
  EXPECT_EQ(r.stale_minutes, 35);
  EXPECT_EQ(r.broken_after, 2);
  std::vector<std::string> order;
  for (const auto& s : r.resolvers) order.push_back(s.resolver_id + ":" + s.verdict);
  // Severity comes before the id, which puts b ahead of a.
  EXPECT_EQ(order, (std::vector<std::string>{"b:BROKEN", "a:TRANSIENT", "u:UNSUPPORTED", "h:HEALTHY", "q:HEALTHY"}));
  EXPECT_EQ(r.broken, 1);
  EXPECT_EQ(r.transient, 1);
  EXPECT_EQ(r.unsupported, 1);
  // q counts twice, as healthy by its passing check and as quarantined by its lifecycle row, so
  // the counters may add up to more than the total.
  EXPECT_EQ(r.healthy, 2);
  EXPECT_EQ(r.quarantined, 1);
  ASSERT_TRUE(r.latest_run);
  EXPECT_EQ(r.latest_run->command, "second");
  EXPECT_EQ(severity("QUARANTINED"), 0);
  EXPECT_EQ(severity("RECOVERING"), 1);
  EXPECT_EQ(severity("DISABLED"), 5);
  // Verdict names are matched exactly; an unknown one gets 99, behind the known ones.
  EXPECT_EQ(severity("broken"), 99);
  EXPECT_EQ(node_display("lan-linux"), "LAN");
  EXPECT_EQ(node_display("pi"), "pi");
}

TEST(Incidents, RunsOfFailures) {
  const std::int64_t now = kT0;
  // Failures on different nodes belong to one incident as long as no pass of the same resolver
  // lies between them.
  std::vector<RollupCheck> checks = {check("r", "lan-linux", "PASS", now - 40), check("r", "lan-linux", "FAIL", now - 30),
                                     check("r", "cloud-linux", "fail_resolve", now - 20),
                                     check("r", "lan-linux", "PASS", now - 10)};
  checks[1].stage = "resolve";
  checks[1].note = "note first";
  checks[2].stage = "probe";
  checks[2].error_message = "error later";
  // After the checks come the window, the most incidents to return, the fewest failures that make
  // an incident, and the current time.
  auto incidents = build_incidents(checks, 1, 10, 2, now);
  ASSERT_EQ(incidents.size(), 1u);
  const Incident& i = incidents[0];
  EXPECT_FALSE(i.open);
  EXPECT_EQ(i.failure_count, 2);
  EXPECT_EQ(i.node_id, "lan-linux");
  EXPECT_EQ(i.started_at, format_iso_ms(now - 30));
  EXPECT_EQ(i.ended_at, format_iso_ms(now - 10));
  // The incident lasts until the pass that ends it, not until its last failure: from now - 30 to
  // now - 10.
  EXPECT_EQ(i.duration_ms, 20);
  // The stage comes from the later failure, while the error text is the note of the first.
  EXPECT_EQ(i.stage, "probe");
  EXPECT_EQ(i.error, "note first");
  EXPECT_TRUE(build_incidents(checks, 1, 10, 3, now).empty());

  // Two failures at the end stay open until now; open ones sort first, then the longest.
  checks.push_back(check("r", "lan-linux", "FAIL", now - 5));
  checks.push_back(check("r", "lan-linux", "FAIL", now - 4));
  checks.push_back(check("s", "lan-linux", "FAIL", now - 3000));
  checks.push_back(check("s", "lan-linux", "", now - 1000));  // an empty status closes the run
  // Two days back is outside the window, so this pair yields no incident.
  checks.push_back(check("old", "lan-linux", "FAIL", now - 2 * kDayMs));
  checks.push_back(check("old", "lan-linux", "FAIL", now - 2 * kDayMs));
  incidents = build_incidents(checks, 1, 0, 0, now);
  ASSERT_EQ(incidents.size(), 1u);  // a limit of 0 keeps one
  EXPECT_TRUE(incidents[0].open);
  // Runs from the first of the two open failures, at now - 5, up to now.
  EXPECT_EQ(incidents[0].duration_ms, 5);
  incidents = build_incidents(checks, 1, 10, 1, now);
  // The order is r open for 5 ms, s closed after 2000 ms, then r closed after 20 ms: being open
  // outranks being long.
  ASSERT_EQ(incidents.size(), 3u);
  EXPECT_EQ(incidents[1].resolver_id, "s");
  EXPECT_EQ(incidents[1].duration_ms, 2000);
  EXPECT_EQ(incidents[2].duration_ms, 20);

  // A check without a time is taken only while the window starts at or before 0.
  RollupCheck timeless = check("t", "lan-linux", "FAIL", 0);
  timeless.checked_ms.reset();
  timeless.checked_at.reset();
  EXPECT_TRUE(build_incidents(std::vector{timeless}, 1, 5, 1, now).empty());
  incidents = build_incidents(std::vector{timeless}, 1, 5, 1, 1000);
  ASSERT_EQ(incidents.size(), 1u);
  EXPECT_EQ(incidents[0].started_at, "");
  // Without a start time there is nothing to measure from, so the duration is 0 and not 1000.
  EXPECT_EQ(incidents[0].duration_ms, 0);
  // These two calls push the window arithmetic to the int64 limits, where plain signed math would
  // overflow, which is undefined in C++. Both have to return an empty list.
  EXPECT_TRUE(build_incidents(std::vector{timeless}, INT64_MAX, 5, INT64_MAX, INT64_MIN).empty());
  EXPECT_EQ(build_incidents(std::vector{timeless}, INT64_MIN, SIZE_MAX, INT64_MIN, INT64_MAX).size(), 0u);
}

TEST(Rollup, ExtremeNumbers) {
  RollupInput in;
  // Here and below, differences between times and the minutes turned into milliseconds would not
  // fit in an int64.
  in.now_ms = INT64_MIN;
  in.stale_minutes = INT64_MAX;
  in.broken_after = INT64_MAX;
  in.runs = {run("lan-linux", INT64_MAX), run("cloud-linux", INT64_MIN)};
  in.checks = {check("x", "lan-linux", "FAIL", INT64_MAX), check("x", "cloud-linux", "FAIL", INT64_MIN)};
  in.checks[0].latency_ms = INT64_MIN;
  Rollup r = build_rollup(in);
  ASSERT_EQ(r.total, 1);
  EXPECT_EQ(r.resolvers[0].verdict, "TRANSIENT");
  // nodes[1] is lan-linux, whose run lies far after now, so its age is 0.
  EXPECT_EQ(r.nodes[1].age_ms, 0);
  in.now_ms = INT64_MAX;
  r = build_rollup(in);
  // nodes[0] is cloud-linux. INT64_MAX minus INT64_MIN does not fit, so the age stops at
  // INT64_MAX.
  EXPECT_EQ(r.nodes[0].age_ms, INT64_MAX);
}

}  // namespace
}  // namespace zelvik::health

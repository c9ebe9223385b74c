#include <gtest/gtest.h>

#include <thread>

#include "db_fixture.hpp"

namespace zelvik::health {
namespace {

using testing_db::DbTest;
using testing_db::kNow;

RecordCheck check(std::string id, std::string status, std::string checked_at = "") {
  RecordCheck c;
  c.resolver_id = std::move(id);
  c.kind = "wasm";
  c.status = std::move(status);
  c.checked_at = std::move(checked_at);
  c.media_types = {"movie", "tv"};
  return c;
}

RecordRunInput run(std::vector<RecordCheck> checks = {}) {
  RecordRunInput in;
  in.domain = "vod";
  in.node_id = "lan-linux";
  in.started_at = "2024-05-31T23:50:00.000Z";
  in.finished_at = "2024-06-01T00:00:00.000Z";
  in.duration_ms = 600000;
  in.command = "probe --all";
  in.checks = std::move(checks);
  return in;
}

using RecordRun = DbTest;

TEST_F(RecordRun, SchemaTextsAreSplitAndCommentsDropped) {
  EXPECT_EQ(*client().apply_schema("-- only a comment\r\n   \n  -- another\n"), 0u);
  EXPECT_TRUE(bodies().empty());
  auto sent = client().apply_schema(
      "CREATE TABLE t1 (a TEXT); -- kept with the next statement\n  -- dropped line\nCREATE TABLE t2 (b TEXT);;");
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  EXPECT_EQ(*sent, 2u);
  const Json body = bodies().back();
  EXPECT_EQ(body["requests"][1]["stmt"]["sql"], "-- kept with the next statement\nCREATE TABLE t2 (b TEXT)");
  EXPECT_EQ(body["requests"][2]["type"], "close");
  // A ";" inside a quoted text splits there: the schema text decides.
  EXPECT_FALSE(client().apply_schema("INSERT INTO t1 VALUES ('a;b');").ok());
}

TEST_F(RecordRun, StoresTheRunAndItsChecksInOneTransaction) {
  std::vector<RecordCheck> checks;
  for (int i = 0; i < 41; ++i) checks.push_back(check("r" + std::to_string(i), i % 2 ? "pass" : "fail_playback"));
  checks[0].note = "note becomes the error";
  checks[1].note = "a pass keeps no error";
  checks[2].error_message = "own error";
  checks[3].status = " pass";  // kept as " PASS": counted in the total only
  checks[4].status = "";
  checks[5].board_meta = Json("stale");
  checks[6].resolve_ok = true;
  checks[6].playback_ok = false;
  checks.push_back(check("   ", "FAIL"));  // dropped before counting
  RecordRunInput in = run(std::move(checks));
  in.meta = Json::array({1});
  const auto out = client().record_run(in);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out->total_count, 41);
  EXPECT_EQ(out->fail_count, 20);  // r0, r2, ..., r40 less r4 (empty: PASS)
  EXPECT_EQ(out->pass_count, 20);
  EXPECT_EQ(out->overall_status, "FAIL");
  EXPECT_EQ(sql("SELECT count(*), min(status), max(checked_at) FROM check_results;"),
            "41| PASS|2024-06-01T00:00:00.000Z\n");
  EXPECT_EQ(sql("SELECT error_message FROM check_results WHERE resolver_id IN ('r0','r1','r2') ORDER BY id;"),
            "note becomes the error\n\nown error\n");
  EXPECT_EQ(sql("SELECT board_meta, media_types FROM check_results WHERE resolver_id = 'r5';"), "\"stale\"|[\"movie\",\"tv\"]\n");
  EXPECT_EQ(sql("SELECT resolve_ok, playback_ok, typeof(latency_ms) FROM check_results WHERE resolver_id = 'r6';"),
            "1|0|null\n");
  EXPECT_EQ(sql("SELECT id, run_type, total_count, overall_status FROM runs;"), std::to_string(out->run_id) + "|full|41|FAIL\n");
  EXPECT_EQ(sql("SELECT node_id, display_name, node_kind, last_seen_at, meta FROM probe_nodes;"),
            "lan-linux|lan-linux|node-cloud|2024-06-01T00:00:00.000Z|{}\n");

  // The calls: [PRAGMA, BEGIN], [node, run], [40 + 1 check rows, prune], [COMMIT, close].
  const auto b = bodies();
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(support::write_json(b[0]),
            R"({"requests":[{"stmt":{"args":[],"sql":"PRAGMA foreign_keys = ON;"},"type":"execute"},{"stmt":{"args":[],"sql":"BEGIN IMMEDIATE;"},"type":"execute"}]})");
  EXPECT_TRUE(b[1]["baton"].is_string());
  EXPECT_EQ(b[1]["requests"].size(), 2u);
  EXPECT_EQ(b[1]["requests"][0]["stmt"]["args"].size(), 6u);
  EXPECT_EQ(b[1]["requests"][0]["stmt"]["args"][4], Json::parse(R"({"type":"null"})"));  // an array meta is no meta
  EXPECT_TRUE(b[1]["requests"][1]["stmt"]["sql"].get<std::string>().ends_with("RETURNING id;"));
  EXPECT_EQ(b[1]["requests"][1]["stmt"]["args"].size(), 13u);
  ASSERT_EQ(b[2]["requests"].size(), 3u);
  const std::string insert = b[2]["requests"][0]["stmt"]["sql"];
  EXPECT_TRUE(insert.starts_with(
      "INSERT INTO check_results (run_id, domain, node_id, resolver_id, kind, media_types, status, stage, latency_ms, "
      "resolve_ok, playback_ok, playback_ms, resolution, stream_probed, stream_url, probe_status, note, error_message, "
      "stack, repro_command, board_meta, checked_at, failure_class) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?), ("));
  EXPECT_EQ(b[2]["requests"][0]["stmt"]["args"].size(), 40u * 23u);
  EXPECT_EQ(b[2]["requests"][1]["stmt"]["args"].size(), 23u);
  EXPECT_EQ(b[2]["requests"][2]["stmt"]["sql"], "DELETE FROM runs WHERE started_at < ?;");
  EXPECT_EQ(b[2]["requests"][2]["stmt"]["args"][0]["value"], "2024-03-03T00:00:00.000Z");
  EXPECT_EQ(b[3]["requests"][0]["stmt"]["sql"], "COMMIT;");
  EXPECT_EQ(b[3]["requests"][1]["type"], "close");
  EXPECT_EQ(standin().open_streams(), 0u);
}

TEST_F(RecordRun, DefaultsRunTypesAndNodeMeta) {
  RecordRunInput in = run();
  in.started_at.clear();
  in.finished_at.clear();
  in.run_type = "FULL";  // not accepted as given: inferred from the command
  in.command = "probe --type html";
  in.meta = Json::parse(R"({"os":"linux"})");
  auto out = client().record_run(in);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->overall_status, "PASS");
  EXPECT_EQ(out->total_count, 0);
  EXPECT_EQ(sql("SELECT started_at, finished_at, run_type FROM runs;"),
            "2024-06-01T00:00:00.000Z|2024-06-01T00:00:00.000Z|targeted\n");
  EXPECT_EQ(bodies()[2]["requests"].size(), 1u);  // only the prune beside the checks' absence
  in.meta = Json::array();
  in.run_type = "retry";
  in.node_kind = "node-lan";
  in.display_name = "LAN box";
  ASSERT_TRUE(client().record_run(in).ok());
  EXPECT_EQ(sql("SELECT display_name, node_kind, meta FROM probe_nodes;"), "LAN box|node-lan|{\"os\":\"linux\"}\n");
  EXPECT_EQ(sql("SELECT run_type FROM runs ORDER BY id;"), "targeted\nretry\n");

  const std::size_t calls = standin().calls();
  EXPECT_EQ(client().record_run([&] { auto r = run(); r.domain = "VOD"; return r; }()).error().message(),
            "invalid domain: VOD");
  EXPECT_EQ(client().record_run([&] { auto r = run(); r.node_id = " \t"; return r; }()).error().message(),
            "nodeId is required");
  EXPECT_EQ(standin().calls(), calls);  // nothing sent for the two refused runs
}

TEST_F(RecordRun, HostileTextsStayData) {
  RecordRunInput in = run({check("x'); DROP TABLE runs; --", "FAIL")});
  in.node_id = "node\"; DELETE FROM probe_nodes; --";
  in.checks[0].error_message = "' OR 1=1 --";
  ASSERT_TRUE(client().record_run(in).ok());
  EXPECT_EQ(sql("SELECT resolver_id, error_message FROM check_results;"), "x'); DROP TABLE runs; --|' OR 1=1 --\n");
  EXPECT_EQ(sql("SELECT count(*) FROM runs; SELECT node_id FROM probe_nodes;"),
            "1\nnode\"; DELETE FROM probe_nodes; --\n");
  auto history = client().get_resolver_history("vod", "x'); DROP TABLE runs; --", 5, 0);
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(history->total, 1);
}

// Nothing of a run stays behind when any part of it fails.
class RecordRunFailure : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(client().record_run(run({check("seed", "PASS")})).ok());
    before_ = state();
    ASSERT_EQ(before_, "1\n1\nlan-linux\n");
    origin_.clear_log();
  }
  std::string state() const {
    return sql("SELECT count(*) FROM runs; SELECT count(*) FROM check_results; "
               "SELECT group_concat(node_id) FROM probe_nodes;");
  }
  static RecordRunInput cloud_run() {
    RecordRunInput in = run({check("a", "PASS"), check("b", "FAIL")});
    in.node_id = "cloud-linux";
    return in;
  }
  std::string before_;
};

TEST_F(RecordRunFailure, CheckTheSchemaRefuses) {
  RecordRunInput in = cloud_run();
  in.checks.push_back(check(std::string(300, 'z'), "FAIL"));  // longer than the schema allows
  auto refused = client().record_run(in);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), HealthError::Kind::Statement);
  EXPECT_EQ(bodies().size(), 4u);  // begin, node and run, the refused rows (rolled back at once)
  EXPECT_EQ(bodies().back()["requests"][0]["stmt"]["sql"], "ROLLBACK;");
  EXPECT_EQ(state(), before_);
}

TEST_F(RecordRunFailure, RefusedBegin) {
  standin().fail_statements("BEGIN IMMEDIATE", "database is locked");
  EXPECT_EQ(client().record_run(cloud_run()).error().message(), "Turso request failed: database is locked");
  EXPECT_EQ(bodies().size(), 2u);  // the BEGIN call and its roll-back: no write is sent
  EXPECT_EQ(state(), before_);
}

TEST_F(RecordRunFailure, ReplyCutInTheThirdCall) {
  // The server ran the check rows inside the transaction; the stream, never continued, is rolled
  // back once idle.
  standin().set_idle_timeout(std::chrono::milliseconds(200));
  standin().hook_call(3, testkit::HranaHook::cut(30));
  EXPECT_EQ(client().record_run(cloud_run()).error().message(),
            "Turso request failed: Turso response read failed (body read failed)");
  for (int i = 0; i < 1500 && standin().open_streams() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(standin().open_streams(), 0u);
  EXPECT_EQ(state(), before_);
}

TEST_F(RecordRunFailure, RunInsertWithoutId) {
  standin().hook_call(2, testkit::HranaHook::answer(200, R"({"baton":"stale","results":[{"type":"ok","response":{"type":"execute","result":{}}},
      {"type":"ok","response":{"type":"execute","result":{"cols":[],"rows":[],"last_insert_rowid":null}}}]})"));
  standin().set_idle_timeout(std::chrono::milliseconds(200));
  EXPECT_EQ(client().record_run(cloud_run()).error().message(), "the run insert returned no id");
  const auto b = bodies();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[2]["baton"], "stale");
  EXPECT_EQ(b[2]["requests"][0]["stmt"]["sql"], "ROLLBACK;");
  for (int i = 0; i < 1500 && standin().open_streams() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(state(), before_);
}

TEST_F(RecordRun, PruningNeverReachesPastNow) {
  const auto started = [](std::int64_t days_ago) { return format_iso_ms(kNow - days_ago * kDayMs); };
  for (std::int64_t days : {100, 10}) {
    RecordRunInput old = run({check("old", "PASS")});
    old.started_at = started(days);
    old.finished_at = started(days);
    ASSERT_TRUE(client().record_run(old).ok());
  }
  // A finish time 200 days ahead (a clock set ahead): the cut-off stays 90 days before now, so
  // the run of 10 days ago stays, with its checks; the one of 100 days ago goes, with its checks.
  RecordRunInput ahead = run({check("new", "PASS")});
  ahead.started_at = started(-200);
  ahead.finished_at = started(-200);
  ASSERT_TRUE(client().record_run(ahead).ok());
  EXPECT_EQ(sql("SELECT started_at FROM runs ORDER BY id;"), started(10) + "\n" + started(-200) + "\n");
  EXPECT_EQ(sql("SELECT group_concat(resolver_id) FROM (SELECT resolver_id FROM check_results ORDER BY id);"),
            "old,new\n");
  // A finish time that does not parse prunes nothing.
  RecordRunInput odd = run();
  odd.finished_at = "yesterday";
  ASSERT_TRUE(client().record_run(odd).ok());
  const auto b = bodies();
  EXPECT_EQ(b[b.size() - 2]["requests"].back()["stmt"]["args"][0]["value"], "1969-10-03T00:00:00.000Z");
  EXPECT_EQ(sql("SELECT count(*) FROM runs;"), "3\n");
}

TEST(RowReaders, DefaultsForMissingCells) {
  const RowMap empty;
  const LifecycleRow l = lifecycle_row_from_map(empty);
  EXPECT_EQ(l.state, "ACTIVE");
  EXPECT_EQ(l.recovery_target, 6);
  EXPECT_EQ(l.backoff_step + l.recovery_passes + l.quarantine_count_24h, 0);
  const RunSummaryRow r = run_row_from_map({{"started_at", "1970-01-01T00:00:01Z"}, {"finished_at", "later"}});
  EXPECT_EQ(r.finished_ms, 1000);
  EXPECT_EQ(r.run_type, "full");
  EXPECT_EQ(r.overall_status, "PASS");
  RollupCheck c = check_row_from_map({{"board_meta", "\"stale\""}, {"media_types", "movie, tv"}, {"resolve_ok", nullptr}});
  EXPECT_EQ(c.board_meta, Json("stale"));
  EXPECT_EQ(c.media_types, (std::vector<std::string>{"movie", "tv"}));
  EXPECT_EQ(c.status, "PASS");
  EXPECT_FALSE(c.resolve_ok);
  EXPECT_FALSE(check_row_from_map({{"board_meta", "{bad"}}).board_meta);
  EXPECT_EQ(check_row_from_map({{"board_meta", nullptr}}).board_meta, Json(nullptr));
  EXPECT_FALSE(check_row_from_map(empty).board_meta);
}

}  // namespace
}  // namespace zelvik::health

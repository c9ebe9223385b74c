#include <gtest/gtest.h>

#include "db_fixture.hpp"

namespace zelvik::health {
namespace {

using testing_db::DbTest;
using testing_db::kNow;

class Reads : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    sql("INSERT INTO probe_nodes VALUES ('lan-linux', 'LAN', 'node-lan', '2024-05-31T00:00:00.000Z', '{\"a\":1}');"
        "INSERT INTO probe_nodes (node_id, display_name, meta) VALUES (42, 'numeric', 'null');"
        "INSERT INTO runs (domain, node_id, started_at, finished_at, run_type) VALUES "
        " ('vod', 'lan-linux', '2024-05-30T00:00:00.000Z', '2024-05-30T00:10:00.000Z', 'full'),"
        " ('vod', 'lan-linux', '2024-05-31T00:00:00.000Z', '2024-05-31T00:10:00.000Z', 'targeted'),"
        " ('sports', 'cloud-linux', '2024-05-31T00:00:00.000Z', '2024-05-31T00:20:00.000Z', 'full');"
        "INSERT INTO check_results (run_id, domain, node_id, resolver_id, status, checked_at, resolve_ok, stack,"
        " media_types, board_meta) VALUES"
        " (1, 'vod', 'lan-linux', 'alpha', 'FAIL', '2024-05-30T00:01:00.000Z', 1, 'trace', '[\"movie\"]', '{\"allExpired\":true}'),"
        " (2, 'vod', 'lan-linux', 'alpha', 'PASS', '2024-05-31T00:01:00.000Z', 0, 'trace', 'tv, anime', NULL),"
        " (3, 'sports', 'cloud-linux', 'alpha', 'PASS', '2024-05-31T00:02:00.000Z', 1, NULL, '[]', NULL);"
        "INSERT INTO source_lifecycle (domain, resolver_id, state, manual_override, override_note, recovery_target)"
        " VALUES ('vod', 'beta', 'quarantined', 'FORCE_QUARANTINED', 'note', 0), ('sports', 'gamma', 'ACTIVE', NULL, NULL, 6);");
    origin_.clear_log();
  }
};

TEST_F(Reads, SnapshotOfOneDomain) {
  auto snap = client().snapshot("vod", "2024-05-30T00:00:00.000Z", 10);
  ASSERT_TRUE(snap.ok()) << snap.error().message();
  ASSERT_EQ(snap->nodes.size(), 2u);
  EXPECT_EQ(snap->nodes[0].node_id, "42");  // a numeric cell reads as its decimal text
  EXPECT_EQ(snap->nodes[0].meta, "null");
  EXPECT_EQ(snap->nodes[0].node_kind, "node-cloud");
  EXPECT_EQ(snap->nodes[1].meta, "{\"a\":1}");
  ASSERT_EQ(snap->runs.size(), 2u);
  EXPECT_EQ(snap->runs[0].run_type, "targeted");  // newest first
  EXPECT_EQ(snap->runs[0].finished_ms, parse_iso_ms("2024-05-31T00:10:00.000Z"));
  ASSERT_EQ(snap->checks.size(), 2u);
  EXPECT_EQ(snap->checks[0].media_types, (std::vector<std::string>{"tv", "anime"}));
  EXPECT_EQ(snap->checks[1].board_meta, Json::parse(R"({"allExpired":true})"));
  for (const RollupCheck& c : snap->checks) {
    EXPECT_FALSE(c.resolve_ok);  // never selected by the snapshot
    EXPECT_FALSE(c.stack);
    EXPECT_FALSE(c.id);
  }
  ASSERT_EQ(snap->lifecycle.size(), 1u);
  EXPECT_EQ(snap->lifecycle[0].state, "QUARANTINED");
  EXPECT_EQ(snap->lifecycle[0].recovery_target, 6);
  EXPECT_FALSE(snap->lifecycle[0].override_note);  // not one of the nine columns
  EXPECT_EQ(bodies()[0]["requests"][2]["stmt"]["args"][2], Json::parse(R"({"type":"integer","value":"10"})"));

  auto empty = client().snapshot("movies", "", 10);
  EXPECT_EQ(empty->nodes.size(), 2u);
  EXPECT_TRUE(empty->runs.empty() && empty->checks.empty() && empty->lifecycle.empty());
  // The rollup takes the snapshot as it comes.
  const Rollup r = build_rollup_ref("vod", snap->nodes, snap->runs, snap->checks, snap->lifecycle, kNow, 35, 2);
  EXPECT_EQ(r.quarantined, 1);
}

TEST_F(Reads, RecentRunsHistoryNodesAndLastFullRuns) {
  auto runs = client().get_recent_runs(std::nullopt, 0, "FULL", std::nullopt);
  ASSERT_TRUE(runs.ok());
  EXPECT_EQ(runs->size(), 1u);  // page size 1; "FULL" adds no condition
  EXPECT_EQ(bodies()[0]["requests"][0]["stmt"]["sql"], "SELECT * FROM runs ORDER BY id DESC LIMIT ?;");
  runs = client().get_recent_runs("vod", 10, "full", "");
  EXPECT_EQ(bodies()[1]["requests"][0]["stmt"]["sql"],
            "SELECT * FROM runs WHERE started_at >= ? AND domain = ? AND run_type = ? ORDER BY id DESC LIMIT ?;");
  EXPECT_EQ(bodies()[1]["requests"][0]["stmt"]["args"][3]["value"], "10");
  ASSERT_EQ(runs->size(), 1u);
  EXPECT_EQ((*runs)[0].id, 1);

  auto history = client().get_resolver_history("", "alpha", -5, -3);
  ASSERT_TRUE(history.ok());
  EXPECT_EQ(history->total, 3);
  EXPECT_EQ(history->limit, 1);
  EXPECT_EQ(history->offset, 0);
  ASSERT_EQ(history->checks.size(), 1u);
  EXPECT_EQ(history->checks[0].domain, "sports");
  EXPECT_EQ(history->checks[0].resolve_ok, true);  // the history reads every column
  history = client().get_resolver_history("vod", "alpha", 10, 1);
  EXPECT_EQ(history->total, 2);
  ASSERT_EQ(history->checks.size(), 1u);
  EXPECT_EQ(history->checks[0].stack, "trace");
  standin().hook_call(1, testkit::HranaHook::answer(200, R"({"results":[{"type":"ok","response":{"result":{"cols":[{"name":"count"}],"rows":[[{"type":"text","value":"many"}]]}}}]})"));
  EXPECT_EQ(client().get_resolver_history("vod", "alpha", 10, 0)->total, 0);

  auto nodes = client().get_probe_nodes();
  ASSERT_TRUE(nodes.ok());
  EXPECT_EQ(nodes->size(), 2u);

  auto last = client().get_node_last_full_runs(std::nullopt, std::nullopt);
  ASSERT_TRUE(last.ok());
  const Json body = bodies().back();
  EXPECT_EQ(body["requests"][0]["stmt"]["sql"],
            "SELECT node_id, MAX(finished_at) AS finished_at\n        FROM runs\n       WHERE run_type = 'full' AND "
            "started_at >= ? AND 1 = 1\n       GROUP BY node_id;");
  EXPECT_EQ(body["requests"][0]["stmt"]["args"].size(), 1u);
  EXPECT_EQ(body["requests"][0]["stmt"]["args"][0]["value"], "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(last->size(), 2u);
  last = client().get_node_last_full_runs("vod", "2024-05-01");
  ASSERT_EQ(last->size(), 1u);
  EXPECT_EQ((*last)[0].node_id, "lan-linux");
  EXPECT_EQ((*last)[0].finished_at, "2024-05-30T00:10:00.000Z");
  EXPECT_EQ((*last)[0].run_type, "full");
}

using LifecycleStore = DbTest;

LifecycleRow update(std::string id, std::string state = "ACTIVE") {
  LifecycleRow r;
  r.resolver_id = std::move(id);
  r.state = std::move(state);
  r.recovery_target = 6;
  return r;
}

TEST_F(LifecycleStore, UpsertMergesReadsAndWritesInOneTransaction) {
  sql("INSERT INTO source_lifecycle (domain, resolver_id, state, manual_override, override_note, latency_tier,"
      " last_version, effective_priority) VALUES ('vod', 'r0', 'QUARANTINED', 'FORCE_QUARANTINED', 'cdn', 'slow', '1.2', 130);"
      "INSERT INTO source_lifecycle (domain, resolver_id, state) VALUES ('vod', '', 'ACTIVE');");
  origin_.clear_log();
  std::vector<LifecycleRow> updates;
  for (int i = 0; i < 85; ++i) updates.push_back(update("r" + std::to_string(i)));
  updates[0].state = "";
  updates[0].reason = "";
  updates[0].state_changed_at = "";
  updates[1].domain = "sports";
  updates.push_back(update(""));  // never written
  updates.push_back(LifecycleRow{});
  EXPECT_EQ(client().upsert_lifecycle_states("vod", updates), 85u);
  const auto b = bodies();
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b[0]["requests"][0]["stmt"]["sql"], "BEGIN IMMEDIATE;");
  EXPECT_EQ(b[0]["requests"][1]["stmt"]["sql"], "SELECT * FROM source_lifecycle WHERE domain = ? ORDER BY resolver_id;");
  ASSERT_EQ(b[1]["requests"].size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(b[1]["requests"][i]["stmt"]["args"].size(), (i < 2 ? 40u : 5u) * 20u);
  }
  EXPECT_NE(b[1]["requests"][0]["stmt"]["sql"].get<std::string>().find(
                ")\n               ON CONFLICT(domain, resolver_id) DO UPDATE SET state = excluded.state, reason = "
                "excluded.reason, "),
            std::string::npos);
  EXPECT_EQ(b[2]["requests"][0]["stmt"]["sql"], "COMMIT;");
  EXPECT_EQ(sql("SELECT state, reason IS NULL, reason, manual_override, override_note, latency_tier, last_version,"
                " effective_priority, state_changed_at FROM source_lifecycle WHERE resolver_id = 'r0';"),
            "QUARANTINED|0||FORCE_QUARANTINED|cdn|slow|1.2|130|2024-06-01T00:00:00.000Z\n");
  EXPECT_EQ(sql("SELECT domain, typeof(effective_priority) FROM source_lifecycle WHERE resolver_id = 'r1';"),
            "sports|null\n");
  EXPECT_EQ(sql("SELECT count(*) FROM source_lifecycle;"), "86\n");

  auto stored = client().get_lifecycle_states("vod");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->size(), 85u);  // 84 vod rows and the one keyed ""
  EXPECT_TRUE(stored->contains(""));

  origin_.clear_log();
  EXPECT_EQ(client().upsert_lifecycle_states("vod", std::vector{update("")}), 0u);
  EXPECT_TRUE(bodies().empty());
}

TEST_F(LifecycleStore, FailedReadWritesNothing) {
  sql("INSERT INTO source_lifecycle (domain, resolver_id, state, manual_override, override_note)"
      " VALUES ('vod', 'r0', 'QUARANTINED', 'FORCE_QUARANTINED', 'cdn');");
  standin().fail_statements("SELECT * FROM source_lifecycle", "disk I/O error");
  EXPECT_EQ(client().upsert_lifecycle_states("vod", std::vector{update("r0")}), 0u);
  EXPECT_EQ(sql("SELECT state, manual_override, override_note FROM source_lifecycle;"), "QUARANTINED|FORCE_QUARANTINED|cdn\n");
  // A write that fails reports 0 too.
  standin().fail_statements("INSERT INTO source_lifecycle", "constraint failed");
  EXPECT_EQ(client().upsert_lifecycle_states("sports", std::vector{update("x")}), 0u);
}

TEST_F(LifecycleStore, MissingTableReadsAsNoRows) {
  sql("DROP TABLE source_lifecycle;");
  auto rows = client().get_lifecycle_states("vod");
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
  standin().hook_call(1, testkit::HranaHook::answer(500, R"({"message":"boom"})"));
  EXPECT_EQ(client().get_lifecycle_states("vod").error().message(), "Turso HTTP 500: boom");
}

using NotificationRows = DbTest;

TEST_F(NotificationRows, StateRoundTripAndUnreadableText) {
  auto none = client().get_notification_state("vod");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->first, Json::object());
  EXPECT_FALSE(none->second);
  Json state = Json::object();
  state["lifecycle"] = Json::object();
  state["broken"] = Json::object();
  ASSERT_TRUE(client().set_notification_state("vod", state, "t1").ok());
  EXPECT_EQ(sql("SELECT state, updated_at FROM notification_state;"), "{\"broken\":{},\"lifecycle\":{}}|t1\n");
  sql("UPDATE notification_state SET state = 'not json';");
  auto bad = client().get_notification_state("vod");
  EXPECT_EQ(bad->first, Json::object());
  EXPECT_EQ(bad->second, "t1");
}

TEST_F(NotificationRows, ManifestRevisions) {
  EXPECT_EQ(client().allocate_manifest_revision("vod", "video", 0, "h1"), std::make_pair(std::int64_t{1}, true));
  EXPECT_EQ(client().allocate_manifest_revision("vod", "html", 10, "h1"), std::make_pair(std::int64_t{10}, true));
  EXPECT_EQ(client().allocate_manifest_revision("vod", "video", 0, "h1"), std::make_pair(std::int64_t{2}, true));
  EXPECT_TRUE(client().commit_manifest_publish("vod", "video", 2, "h1", "nightly"));
  EXPECT_EQ(client().allocate_manifest_revision("vod", "video", 50, "h1"), std::make_pair(std::int64_t{2}, false));
  EXPECT_TRUE(client().commit_manifest_publish("vod", "video", 1, "h0", "late"));  // older: keeps the newer's record
  auto row = client().get_manifest_revision("vod", "video");
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ((*row)->current_revision, 2);
  EXPECT_EQ((*row)->last_bundle_hash, "h1");
  EXPECT_EQ((*row)->last_reason, "nightly");
  EXPECT_EQ((*row)->last_published_at, "2024-06-01T00:00:00.000Z");
  EXPECT_TRUE(client().commit_manifest_publish("vod", "video", 2, "h2", "same revision"));
  EXPECT_EQ((*client().get_manifest_revision("vod", "video"))->last_bundle_hash, "h2");
  // No hash stored and none given: unchanged, no update.
  EXPECT_EQ(client().allocate_manifest_revision("sports", "html", 3, std::nullopt), std::make_pair(std::int64_t{0}, false));
  const std::size_t calls = standin().calls();
  EXPECT_EQ(client().allocate_manifest_revision("VOD", "video", 7, "h"), std::make_pair(std::int64_t{7}, false));
  EXPECT_FALSE(client().commit_manifest_publish("vod", "Video", 7, "h", std::nullopt));
  EXPECT_EQ(standin().calls(), calls);
  EXPECT_FALSE(*client().get_manifest_revision("sports", "video"));
  standin().fail_statements("UPDATE manifest_revisions", "locked");
  EXPECT_EQ(client().allocate_manifest_revision("vod", "video", 9, "h3"), std::make_pair(std::int64_t{9}, false));
  EXPECT_EQ((*client().get_manifest_revision("vod", "video"))->current_revision, 2);
}

TEST_F(NotificationRows, EdgeTreeAndDeviceTokens) {
  sql("DROP TABLE edge_tree_state;");
  ASSERT_TRUE(client().ensure_edge_tree_table().ok());
  EXPECT_FALSE(*client().get_edge_tree("vod"));
  ASSERT_TRUE(client().upsert_edge_tree("vod", "{\"a.json\":\"h\"}", "t1", "ci").ok());
  ASSERT_TRUE(client().upsert_edge_tree("vod", "not json", "t2", "ci2").ok());
  auto tree = client().get_edge_tree("vod");
  ASSERT_TRUE(tree.ok() && *tree);
  EXPECT_EQ((*tree)->updated_by, "ci2");
  EXPECT_EQ((*tree)->files(), Json::object());

  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string hash = sha256_hex("device-token-1");
  sql("INSERT INTO device_ingest_tokens (token_hash, node_id, label, enabled, created_at) VALUES ('" + hash +
      "', 'android-phone', 'Pixel', 1, 't0'), ('" + sha256_hex("off") + "', 'x', '', 0, 't0');");
  auto row = client().verify_device_token("  device-token-1 \n");
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ((*row)->node_id, "android-phone");
  EXPECT_EQ((*row)->node_kind, "device-android");
  EXPECT_TRUE((*row)->enabled);
  EXPECT_FALSE((*row)->last_used_at);
  EXPECT_EQ(origin_.requests("/v2/pipeline").back().body.find("device-token-1"), std::string::npos);
  ASSERT_TRUE(client().touch_device_token(hash, "2024-06-01T00:00:01.000Z").ok());
  EXPECT_EQ((*client().get_device_token(hash))->last_used_at, "2024-06-01T00:00:01.000Z");
  EXPECT_TRUE(client().touch_device_token("unknown", "t").ok());
  EXPECT_FALSE(*client().verify_device_token("off"));
  const std::size_t calls = standin().calls();
  EXPECT_FALSE(*client().verify_device_token(" \t "));
  EXPECT_EQ(standin().calls(), calls);
}

}  // namespace
}  // namespace zelvik::health

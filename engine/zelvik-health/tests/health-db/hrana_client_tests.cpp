#include <gtest/gtest.h>

#include <cstdlib>

#include "db_fixture.hpp"
#include "zelvik/testkit/test_ca.hpp"

namespace zelvik::health {
namespace {

using testing_db::DbTest;
using testing_db::kToken;

TEST(HranaValues, EncodeAndDecode) {
  EXPECT_EQ(encode_value(nullptr), Json::parse(R"({"type":"null"})"));
  // Booleans travel as the integers 1 and 0. Integers go as decimal strings, because a reader that
  // holds JSON numbers as doubles would lose digits above 2^53.
  EXPECT_EQ(encode_value(true), Json::parse(R"({"type":"integer","value":"1"})"));
  EXPECT_EQ(encode_value(-42), Json::parse(R"({"type":"integer","value":"-42"})"));
  // Above the signed 64-bit range the unsigned digits are sent, not a value wrapped round to -1.
  EXPECT_EQ(encode_value(Json(UINT64_MAX)), Json::parse(R"({"type":"integer","value":"18446744073709551615"})"));
  EXPECT_EQ(encode_value(1.5), Json::parse(R"({"type":"float","value":1.5})"));
  // JSON has no way to write NaN, so null stands in its place. The written text is compared
  // because a NaN equals nothing, itself included.
  EXPECT_EQ(support::write_json(encode_value(std::nan(""))), R"({"type":"float","value":null})");
  EXPECT_EQ(encode_value("x"), Json::parse(R"({"type":"text","value":"x"})"));
  // Arrays and objects become text holding their JSON with sorted keys: b comes first in the input
  // and a in the result.
  EXPECT_EQ(encode_value(Json::parse(R"({"b":1,"a":[2]})")), Json::parse(R"({"type":"text","value":"{\"a\":[2],\"b\":1}"})"));

  // Pairs of a raw cell and its decoded value. Twenty nines do not fit in 64 bits, so that integer
  // stays a string instead of being rounded. A value of the wrong JSON type, a missing one, or a
  // cell that has no type or is no object gives null, while a type the client does not know passes
  // its value through.
  const std::pair<const char*, Json> cells[] = {
      {R"({"type":"integer","value":"-7"})", -7},
      {R"({"type":"integer","value":"+7"})", 7},
      {R"({"type":"integer","value":"99999999999999999999"})", "99999999999999999999"},
      {R"({"type":"integer","value":12})", 12},
      {R"({"type":"integer","value":true})", nullptr},
      {R"({"type":"integer"})", nullptr},
      {R"({"type":"float","value":"odd"})", "odd"},
      {R"({"type":"text","value":3})", nullptr},
      {R"({"type":"blob","base64":"AAE="})", "AAE="},
      {R"({"type":"blob","base64":"AQI"})", "AQI="},  // unpadded, as some servers send it
      {R"({"type":"blob","base64":"A"})", "A"},       // not base64: kept as sent
      {R"({"type":"null","value":5})", nullptr},
      {R"({"type":"future","value":[1]})", Json::parse("[1]")},
      {R"({"value":1})", nullptr},
      {R"("text")", nullptr},
  };
  for (const auto& [cell, want] : cells) EXPECT_EQ(decode_cell(Json::parse(cell)), want) << cell;
}

TEST(HranaValues, ResultsRowsAndCells) {
  // The reply is uneven: four columns, a first row with three cells and a second row that is a
  // bare 7.
  ExecData d = exec_data_of(Json::parse(R"({"type":"ok","response":{"type":"execute","result":{
      "cols":[{"name":"a"},{"decltype":"x"},{"name":"a"},{"name":"b"}],
      "rows":[[{"type":"integer","value":"1"},{"type":"text","value":"2"},{"type":"text","value":"3"}], 7],
      "affected_row_count":3,"last_insert_rowid":"42"}}})"));
  // A column without a name keeps its place, so later cells stay under their own names.
  EXPECT_EQ(d.cols, (std::vector<std::optional<std::string>>{"a", std::nullopt, "a", "b"}));
  // An assertion that stops the test, because the next line indexes the second row.
  ASSERT_EQ(d.rows.size(), 2u);
  EXPECT_EQ(d.rows[1].size(), 1u);  // a row that is not an array is one cell
  EXPECT_EQ(d.affected_row_count, 3);
  EXPECT_EQ(d.last_insert_rowid, 42);
  // Cells are matched to columns by position: "1" goes to a, "2" to the nameless column, "3" to a
  // again, and b has no cell, so it gets no key.
  const auto maps = d.row_maps();
  EXPECT_EQ(maps[0].at("a"), "3");  // the later column of the same name wins
  EXPECT_EQ(maps[0].size(), 1u);    // the nameless cell is not in the map
  EXPECT_FALSE(maps[0].contains("b"));
  // The result object may also come without the response around it, and the row id may be a number
  // as well as a string.
  EXPECT_EQ(exec_data_of(Json::parse(R"({"last_insert_rowid":42})")).last_insert_rowid, 42);
  EXPECT_EQ(exec_data_of(Json::parse(R"({"last_insert_rowid":null})")).last_insert_rowid, std::nullopt);
  // A fractional count is not cut down to 1; it reads as 0, like a missing one.
  EXPECT_EQ(exec_data_of(Json::parse(R"({"affected_row_count":1.5})")).affected_row_count, 0);
  EXPECT_EQ(exec_data_of(Json()).cols.size(), 0u);
  EXPECT_FALSE(ExecData{}.first_row());

  const RowMap row = {{"plus", "+7"},   {"blank", "7 "},  {"f", 2.9},      {"nf", -2.9},      {"big", Json(UINT64_MAX)},
                      {"int", 5},       {"t", true},      {"one", "1"},    {"word", "true"},  {"null", nullptr},
                      {"huge", 1e300},  {"min", "-9223372036854775808"}, {"over", "9223372036854775808"}};
  // Integer text may carry a plus sign, but the whole string must be the number: the blank after
  // "7 " makes it unreadable.
  EXPECT_EQ(cell_i64(row, "plus"), 7);
  EXPECT_EQ(cell_i64(row, "blank"), std::nullopt);
  // Fractions are cut toward zero, so -2.9 gives -2 and not -3.
  EXPECT_EQ(cell_i64(row, "f"), 2);
  EXPECT_EQ(cell_i64(row, "nf"), -2);
  // Numbers beyond the signed range are clamped: UINT64_MAX and 1e300 both end at INT64_MAX.
  EXPECT_EQ(cell_i64(row, "big"), INT64_MAX);
  EXPECT_EQ(cell_i64(row, "huge"), INT64_MAX);
  EXPECT_EQ(cell_i64(row, "min"), INT64_MIN);
  // Text is not clamped. This one is INT64_MAX plus one and gives no value, whereas the JSON
  // numbers above saturate.
  EXPECT_EQ(cell_i64(row, "over"), std::nullopt);
  // A JSON true is no number here, although encode_value would send it as 1.
  EXPECT_EQ(cell_i64(row, "t"), std::nullopt);
  EXPECT_EQ(cell_i64(row, "missing"), std::nullopt);
  EXPECT_EQ(cell_str(row, "int"), "5");
  EXPECT_EQ(cell_str(row, "f"), "2.9");
  EXPECT_EQ(cell_str(row, "t"), std::nullopt);
  EXPECT_EQ(cell_bool(row, "one"), true);
  EXPECT_EQ(cell_bool(row, "word"), std::nullopt);
  EXPECT_EQ(cell_bool(row, "int"), true);
  // cell_bool is stricter than testing cell_i64 against zero: that function reads this cell as
  // INT64_MAX and 2.9 as 2, yet neither is accepted as a boolean.
  EXPECT_EQ(cell_bool(row, "big"), std::nullopt);
  EXPECT_EQ(cell_bool(row, "f"), std::nullopt);
  EXPECT_EQ(cell_bool(row, "null"), std::nullopt);
}

TEST(HranaClientSetup, AddressesTokensAndEnvironment) {
  // Blanks and trailing slashes go, the scheme is matched without regard to case, and the case of
  // the host and any inner path are kept. The secure socket scheme turns into https and the plain
  // one into http. Input made up of slashes or blanks ends empty.
  const std::pair<const char*, const char*> urls[] = {
      {"  LibSQL://Db-Org.turso.io/// ", "https://Db-Org.turso.io"},
      {"ibsql://db.example", "https://db.example"},
      {"WSS://db.example/x/", "https://db.example/x"},
      {"ws://localhost:8080", "http://localhost:8080"},
      {"https://db.example", "https://db.example"},
      {"///", ""},
      {" ", ""},
  };
  for (const auto& [in, want] : urls) EXPECT_EQ(normalize_turso_http_url(in), want) << in;

  // The address is checked before the token, so with both blank only the address is named. Blank
  // counts as missing.
  EXPECT_EQ(HranaClient::create("   ", " ").error().message(), "missing config: tursoUrl");
  EXPECT_EQ(HranaClient::create("https://db.example", " \t").error().message(), "missing config: tursoAuthToken");
  // A timeout of 0 is kept as given and not replaced by the default. Address and token are trimmed
  // before use.
  const auto c = HranaClient::create_with_timeout("libsql://db.example/", " tok ", 0);
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(c->base_url(), "https://db.example");
  EXPECT_EQ(c->timeout_ms(), 0u);
  // A token may only travel over https, or plain http to this machine.
  for (const char* url : {"http://192.0.2.10:8080", "http://db.example", "ftp://db.example", "http://127.0.0.1.example"}) {
    // The last address begins like loopback but is an ordinary host name, so comparing prefixes
    // would not be enough to tell this machine from another.
    const auto refused = HranaClient::create(url, "tok");
    ASSERT_FALSE(refused.ok()) << url;
    EXPECT_EQ(refused.error().kind(), HealthError::Kind::Invalid);
    // The refusal must not quote the address it refuses.
    EXPECT_EQ(refused.error().message().find("192.0.2.10"), std::string::npos);
  }
  for (const char* url : {"http://127.0.0.9:1", "http://[::1]:1", "ws://localhost:1"}) {
    EXPECT_TRUE(HranaClient::create(url, "tok").ok()) << url;
  }

  ::setenv("TURSO_URL", "   ", 1);
  ::setenv("HEALTH_DB_URL", "https://health.example/", 1);
  ::setenv("TURSO_AUTH_TOKEN", "env-token", 1);
  // TURSO_URL holds only blanks and counts as unset, so HEALTH_DB_URL is used, without its
  // trailing slash.
  auto env = HranaClient::from_env();
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env->base_url(), "https://health.example");
  EXPECT_EQ(env->timeout_ms(), 10000u);
  ::unsetenv("TURSO_URL");
  ::unsetenv("HEALTH_DB_URL");
  // The token is still set here, so the missing address alone causes the error. The variables
  // belong to the whole process and would reach later tests if they stayed set.
  EXPECT_EQ(HranaClient::from_env().error().message(), "missing config: tursoUrl");
  ::unsetenv("TURSO_AUTH_TOKEN");

  EXPECT_EQ(sanitize_http_error({HttpFailure::Kind::Status, 502}), "http status 502");
  EXPECT_EQ(sanitize_http_error({HttpFailure::Kind::Decode, 0}), "decode failed");
  // The SQLite code stays out of the message; callers read it through code().
  EXPECT_EQ(HealthError::statement("m", "SQLITE_BUSY").message(), "Turso request failed: m");
}

using HranaPipeline = DbTest;

// Every error text of the client, none holding the token or the address.
TEST_F(HranaPipeline, ErrorTexts) {
  std::vector<std::string> texts;
  // Returns the message for the comparison at hand and also collects it for the search at the end.
  // An unexpected success adds a placeholder, since such a result has no error to ask.
  auto fails = [&](const Result<ExecData>& r) {
    EXPECT_FALSE(r.ok());
    texts.push_back(r.ok() ? std::string("(succeeded)") : r.error().message());
    return texts.back();
  };
  // The 1 counts from the placing of the hook, so the same number serves before each later call. A
  // body that is not JSON adds nothing to the status.
  standin().hook_call(1, testkit::HranaHook::answer(500, "<html>oops</html>"));
  EXPECT_EQ(fails(client().execute("SELECT 1;")), "Turso HTTP 500");
  // The server's text repeats the client's own token, which must be replaced before the message is
  // built.
  standin().hook_call(1, testkit::HranaHook::answer(401, R"({"error":{"message":"token secret-token-123 expired"}})"));
  EXPECT_EQ(fails(client().execute("SELECT 1;")), "Turso HTTP 401: token <redacted> expired");
  standin().hook_call(1, testkit::HranaHook::answer(403, R"({"message":"nope","error_description":"later"})"));
  EXPECT_EQ(fails(client().execute("SELECT 1;")), "Turso HTTP 403: nope");
  EXPECT_EQ(fails(client().execute("SELECT * FROM missing_table;")), "Turso request failed: no such table: missing_table");
  // An HTTP 200 can still carry a failed statement. Without a message the text is a fixed one, but
  // the code is kept.
  standin().hook_call(1, testkit::HranaHook::answer(200, R"({"results":[{"type":"error","error":{"code":"X"}}]})"));
  const auto unknown = client().execute("SELECT 1;");
  EXPECT_EQ(fails(unknown), "Turso request failed: unknown error");
  EXPECT_EQ(unknown.error().code(), "X");

  // The reply comes after 1500 ms. The fixture's client would wait up to 10000 ms and succeed,
  // hence one with a limit of 200 ms.
  standin().hook_call(1, testkit::HranaHook::delayed(std::chrono::milliseconds(1500)));
  EXPECT_EQ(fails(make_client(200).execute("SELECT 1;")), "Turso request failed: Turso request timed out after 200ms");
  standin().hook_call(1, testkit::HranaHook::cut(40));
  EXPECT_EQ(fails(client().execute("SELECT 1;")),
            "Turso request failed: Turso response read failed (body read failed)");
  {
    std::string url;
    {
      testkit::FakeOrigin gone;  // closed again at once: nothing listens on its port
      url = "http://127.0.0.1:" + std::to_string(gone.port());
    }
    // Creating a client needs no connection, so this succeeds though nothing listens; the first
    // request is what fails.
    auto closed = HranaClient::create(url, kToken);
    ASSERT_TRUE(closed.ok());
    EXPECT_EQ(fails(closed->execute("SELECT 1;")), "Turso request failed: Turso request failed (connect failed)");
  }
  for (const std::string& t : texts) {
    EXPECT_EQ(t.find(kToken), std::string::npos) << t;
    EXPECT_EQ(t.find("127.0.0.1"), std::string::npos) << t;
  }
  // A 2xx reply that is not JSON, or has no results, is no failure.
  standin().hook_call(1, testkit::HranaHook::answer(200, "not json"));
  const auto empty = client().execute("SELECT 1;");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->cols.empty());
}

TEST_F(HranaPipeline, BodiesBatonsAndRollBack) {
  auto rows = client().query("SELECT 1 AS one, 'x' AS two, NULL AS three, 2.5 AS four;");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0].at("one"), 1);
  EXPECT_EQ((*rows)[0].at("three"), nullptr);
  EXPECT_EQ((*rows)[0].at("four"), 2.5);
  standin().set_integers_as_numbers(true);  // the other integer encoding reads the same
  EXPECT_EQ((*client().query("SELECT 1 AS one;"))[0].at("one"), 1);
  // The local hides the fixture method of the same name, hence this->. It is a snapshot and has to
  // be taken again after further calls.
  auto bodies = this->bodies();
  // The fixture cleared the log after applying the schema, so index 0 is the first query. A single
  // query closes its stream in the same body.
  EXPECT_EQ(support::write_json(bodies[0]),
            R"({"requests":[{"stmt":{"args":[],"sql":"SELECT 1 AS one, 'x' AS two, NULL AS three, 2.5 AS four;"},"type":"execute"},{"type":"close"}]})");
  EXPECT_EQ(origin_.requests("/v2/pipeline")[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(origin_.requests("/v2/pipeline")[0].header("Accept"), "application/json");

  // A stream kept open across calls; a null baton is left out of the body.
  origin_.clear_log();
  // There is no close request, so the stream stays open and the reply brings a baton for the next
  // call.
  auto open = client().pipeline({execute_request("BEGIN IMMEDIATE;", {}),
                                 execute_request("INSERT INTO edge_tree_state (subtree, updated_at) VALUES ('a', 't');", {})},
                                Json(nullptr));
  ASSERT_TRUE(open.ok());
  ASSERT_TRUE(open->baton);
  // Results follow the order of the requests: index 0 is BEGIN, index 1 the insert.
  EXPECT_EQ(open->results[1].affected_row_count, 1);
  EXPECT_FALSE(this->bodies()[0].contains("baton"));
  // The second of three fails: one roll-back call, and the first one's write is gone.
  auto failed = client().pipeline({execute_request("INSERT INTO edge_tree_state (subtree, updated_at) VALUES ('b', 't');", {}),
                                   execute_request("INSERT INTO nowhere VALUES (1);", {}),
                                   execute_request("SELECT 1;", {})},
                                  open->baton, open->base_url);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), HealthError::Kind::Statement);
  bodies = this->bodies();
  // The opening call, the failing call and the roll-back, counted since the log was cleared.
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[2]["requests"][0]["stmt"]["sql"], "ROLLBACK;");
  EXPECT_EQ(bodies[2]["requests"][1]["type"], "close");
  // Both inserts ran inside the one transaction, so the row from the earlier call is gone as well.
  // The shell is a separate process and sees only committed rows.
  EXPECT_EQ(sql("SELECT count(*) FROM edge_tree_state;"), "0\n");
  EXPECT_EQ(standin().open_streams(), 0u);

  // The roll-back's own failure is not reported: the statement error still is.
  standin().fail_statements("ROLLBACK", "rollback refused");
  // The transaction is opened in a call of its own, so the failing statement runs on a stream that
  // has something to roll back.
  auto second = client().pipeline({execute_request("BEGIN;", {})});
  auto again = client().pipeline({execute_request("SELECT * FROM nowhere;", {})}, second->baton);
  EXPECT_EQ(again.error().message(), "Turso request failed: no such table: nowhere");
}

TEST_F(HranaPipeline, BaseAddressOnlyOfTheSameOrigin) {
  // Another origin's base, from a reply or a caller, is never followed.
  standin().set_base_url("http://127.0.0.2:" + std::to_string(origin_.port()) + "/");
  auto open = client().pipeline({execute_request("BEGIN;", {})});
  ASSERT_TRUE(open.ok());
  // The reply's base is reported to the caller, less its trailing slash, even though it is not
  // followed.
  EXPECT_EQ(open->base_url, "http://127.0.0.2:" + std::to_string(origin_.port()));
  // Passing that base back does no harm: the COMMIT still goes to the client's own address, where
  // the baton is known.
  auto closed = client().pipeline({execute_request("COMMIT;", {}), close_request()}, open->baton, open->base_url);
  EXPECT_TRUE(closed.ok());
  EXPECT_TRUE(client().pipeline({execute_request("SELECT 1;", {}), close_request()}, std::nullopt,
                                "https://evil.example").ok());
  // The same origin's base is used, path and all; an empty one is ignored.
  EXPECT_TRUE(client().pipeline({execute_request("SELECT 1;", {}), close_request()}, std::nullopt, " / ").ok());
  auto moved = client().pipeline({execute_request("SELECT 1;", {}), close_request()}, std::nullopt, base() + "/shard-2/");
  ASSERT_FALSE(moved.ok());
  EXPECT_EQ(moved.error().message(), "Turso HTTP 404");
  EXPECT_EQ(origin_.requests("/shard-2/v2/pipeline").size(), 1u);
}

TEST(HranaTls, RecordAndReadOverTlsWithTheTestCa) {
  testkit::TestCa ca;
  // The listed name must cover the host in the URL, or the certificate check would fail even with
  // the CA trusted.
  testkit::FakeOrigin origin(ca, {"127.0.0.1"});
  const auto dir = testing_db::fresh_dir();
  testkit::HranaStandIn standin(origin, dir / "health.db", kToken);
  const std::string url = "https://127.0.0.1:" + std::to_string(origin.port());
  HranaOptions options;
  options.trust_pem = ca.cert_pem();
  // No clock is set, unlike in the fixture, so the checks below compare no times.
  auto client = HranaClient::create_with_options(url, kToken, options);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(client->apply_schema(testkit::health_schema_sql()).ok());
  RecordRunInput run;
  run.domain = "vod";
  run.node_id = "lan-linux";
  RecordCheck alpha;
  alpha.resolver_id = "alpha";
  alpha.status = "pass";
  run.checks.push_back(alpha);
  auto recorded = client->record_run(run);
  ASSERT_TRUE(recorded.ok()) << recorded.error().message();
  auto snap = client->snapshot("vod", "", 10);
  ASSERT_TRUE(snap.ok());
  EXPECT_EQ(snap->checks.size(), 1u);
  // The system's roots do not know the test CA.
  auto untrusted = HranaClient::create(url, kToken);
  // A failed certificate check reads the same as a closed port: both are reported as a failed
  // connection.
  EXPECT_EQ(untrusted->execute("SELECT 1;").error().message(), "Turso request failed: Turso request failed (connect failed)");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zelvik::health

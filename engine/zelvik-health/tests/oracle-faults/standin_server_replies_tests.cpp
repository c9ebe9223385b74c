// The Hrana stand-in answers as the database server does where the health library could lean on
// it: error codes of statement texts and arguments, and the changes and row id of each kind of
// statement.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "health-db/db_fixture.hpp"

namespace zelvik::health {
namespace {

using testing_db::DbTest;

using StandInAsServer = DbTest;

// The arguments go by position. Rows that need named ones spell out the request as JSON, because
// this helper has no place for names.
Json exec(const std::string& sql, const std::vector<Json>& args = {}) { return execute_request(sql, args); }

// Here the text sits beside the type at the top level, while an execute request nests it under
// "stmt". It serves the sequence and describe rows.
Json text_request(const char* type, const std::string& sql) { return Json{{"type", type}, {"sql", sql}}; }

// A failed statement is expected to fail the whole pipeline call, so each row reads its code from
// the call's error and not from a result entry.
TEST_F(StandInAsServer, ErrorCodesOfTextsAndArguments) {
  const struct {
    const char* what;
    Json request;
    const char* code;  // nullptr: succeeds
    // Left null, only the code is compared. The text stands without the client's prefix, which the
    // loop puts in front.
    const char* message = nullptr;
  } cases[] = {
      {"empty text", exec(""), "SQL_NO_STATEMENT"},
      {"only a comment and a semicolon", exec("-- nothing\n;"), "SQL_NO_STATEMENT"},
      {"two statements", exec("SELECT 1; SELECT 2"), "SQL_MANY_STATEMENTS"},
      {"a second one with a comment after it", exec("SELECT 1; SELECT * FROM nowhere; -- x"),
       "SQL_MANY_STATEMENTS"},
      {"a statement then a comment", exec("SELECT 1; -- done"), nullptr},
      {"text that does not parse", exec("SELEC 1"), "SQL_PARSE_ERROR"},
      {"an unterminated text", exec("SELECT 'open"), "SQL_PARSE_ERROR"},
      {"an unfinished statement", exec("SELECT 1 FROM"), "SQL_PARSE_ERROR"},
      {"a second statement that does not parse", exec("SELECT 1; SELEC 2"), "SQL_PARSE_ERROR"},
      {"a missing table is SQLite's", exec("SELECT * FROM nowhere"), "SQLITE_ERROR"},
      {"too few arguments", exec("SELECT ?, ?", {1}), "ARGS_INVALID", "value for parameter 2 not found"},
      {"too many arguments", exec("SELECT ?", {1, 2}), "ARGS_INVALID"},
      {"a position for a named parameter", exec("SELECT :a", {1}), "ARGS_INVALID",
       "value for parameter :a not found"},
      {"numbered positions", exec("SELECT ?2, ?1", {1, 2}), nullptr},
      {"a name the statement lacks",
       Json{{"type", "execute"},
            {"stmt", {{"sql", "SELECT :a"}, {"named_args", Json::array({{{"name", "b"}, {"value", {{"type", "null"}}}}})}}}},
       "ARGS_INVALID"},
      {"a named parameter left out",
       Json{{"type", "execute"},
            {"stmt",
             {{"sql", "SELECT :a, :b"}, {"named_args", Json::array({{{"name", "a"}, {"value", {{"type", "null"}}}}})}}}},
       "ARGS_INVALID", "value for parameter :b not found"},
      {"a sequence that does not parse", text_request("sequence", "SELECT 1; SELEC 2"), "SQL_PARSE_ERROR"},
      {"describe of an empty text", text_request("describe", " "), "SQL_NO_STATEMENT"},
      {"describe of two statements", text_request("describe", "SELECT 1; SELECT 2"), "SQL_MANY_STATEMENTS"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One pipeline per row, closed at its end, so that a failing request cannot hide the outcome
    // of the next row.
    auto r = client().pipeline({c.request, close_request()});
    if (c.code == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error().message();
      continue;
    }
    // An unexpected success ends the test here, since there would be no error to read below. A
    // wrong code or message only marks the row and lets the others run.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code(), c.code) << r.error().message();
    if (c.message) {
      EXPECT_EQ(r.error().message(), std::string("Turso request failed: ") + c.message);
    }
  }
}

// SQLite keeps the last change count and row id across statements; the server reports changes
// only for INSERT, UPDATE and DELETE and a row id only for INSERT. Both integer encodings.
TEST_F(StandInAsServer, ChangesAndRowIdPerKindOfStatement) {
  // The order matters, as each step works on what the earlier ones left. Rows 1 and 2 become 11
  // and 12 in the UPDATE, the DELETE removes the 11 at row id 1, and the next INSERT follows row
  // id 2 with 3.
  const struct {
    const char* sql;
    std::int64_t changes;
    std::optional<std::int64_t> rowid;
  } steps[] = {
      {"CREATE TABLE t (a INTEGER)", 0, std::nullopt},
      {"INSERT INTO t VALUES (1), (2)", 2, 2},
      {"CREATE TABLE u (b)", 0, std::nullopt},
      {"SELECT * FROM t", 0, std::nullopt},
      {"CREATE TRIGGER tu AFTER UPDATE ON t BEGIN INSERT INTO u VALUES (1); END", 0, std::nullopt},
      {"UPDATE t SET a = a + 10", 2, std::nullopt},  // the trigger's inserts are not the statement's
      {"CREATE INDEX ta ON t (a)", 0, std::nullopt},
      {"DELETE FROM t WHERE a = 11", 1, std::nullopt},
      {"WITH c AS (SELECT 5) INSERT INTO t SELECT * FROM c", 1, 3},
      {"PRAGMA user_version", 0, std::nullopt},
      {"DROP TABLE u", 0, std::nullopt},
  };
  // The whole table runs once per encoding, with the same expectations.
  for (bool numbers : {false, true}) {
    SCOPED_TRACE(numbers ? "integers as numbers" : "integers as texts");
    standin().set_integers_as_numbers(numbers);
    // The steps leave t behind, so the second round must remove it before creating it again. Its
    // index and trigger go with it, and u is dropped by the last step.
    ASSERT_TRUE(client().execute("DROP TABLE IF EXISTS t").ok());
    // All steps share one pipeline, so a count or row id left over from an INSERT would show up in
    // the statements after it.
    std::vector<Json> requests;
    for (const auto& s : steps) requests.push_back(exec(s.sql));
    requests.push_back(close_request());
    auto r = client().pipeline(requests);
    ASSERT_TRUE(r.ok()) << r.error().message();
    // The close request comes last, so a step and its result have the same index.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(steps[i].sql);
      EXPECT_EQ(r->results.at(i).affected_row_count, steps[i].changes);
      EXPECT_EQ(r->results.at(i).last_insert_rowid, steps[i].rowid);
    }
  }
}

}  // namespace
}  // namespace zelvik::health

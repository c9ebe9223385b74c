// The Hrana stand-in against the real JavaScript client, the client against replies real servers
// send, and the health library's addresses as curl would read them.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>

#include "health-db/db_fixture.hpp"
#include "zelvik/health/slack.hpp"

namespace zelvik::health {
namespace {

using testing_db::DbTest;
using testing_db::kToken;

using HranaPeer = DbTest;

// The real @libsql/hrana-client, installed by scripts/install-deps.sh, over a table of statements.
TEST_F(HranaPeer, RealClientAgreesWithTheStandIn) {
  const std::filesystem::path peer = ZELVIK_HRANA_PEER_DIR;
  ASSERT_TRUE(std::filesystem::exists(peer / "node_modules/@libsql/hrana-client/package.json"))
      << "the real Hrana client is missing: run scripts/install-deps.sh";
  const auto r = testing_db::shell(std::string(ZELVIK_NODE) + " '" + (peer / "stand_in_table.mjs").string() + "' '" +
                                   base() + "' '" + kToken + "'");
  EXPECT_EQ(r.exit, 0) << r.output;
  EXPECT_NE(r.output.find(" cases agree"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("FAIL"), std::string::npos) << r.output;
}

// What real servers send that the client must read: unpadded blobs, nameless columns (the
// protocol allows a null name), infinite floats as out-of-range numbers.
TEST_F(HranaPeer, ClientReadsWhatRealServersSend) {
  standin().hook_call(1, testkit::HranaHook::answer(200, R"({"baton":null,"results":[{"type":"ok","response":{
      "type":"execute","result":{"cols":[{"name":"a"},{"name":null},{"name":"c"}],
      "rows":[[{"type":"blob","base64":"AQI"},{"type":"integer","value":"2"},{"type":"float","value":1e999}]],
      "affected_row_count":0,"last_insert_rowid":null}}},{"type":"ok","response":{"type":"close"}}]})"));
  auto rows = client().query("SELECT 1;");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  ASSERT_EQ(rows->size(), 1u);
  const RowMap& row = rows->front();
  EXPECT_EQ(row.size(), 2u);
  EXPECT_EQ(row.at("a"), "AQI=");
  ASSERT_TRUE(row.at("c").is_number_float());  // not the nameless column's 2
  EXPECT_TRUE(std::isinf(row.at("c").get<double>()));

  // The stand-in's own replies: an unpadded blob argument binds its bytes, an infinite float
  // comes back as one.
  auto sent = client().pipeline({Json{{"type", "execute"},
                                      {"stmt", {{"sql", "SELECT hex(?) AS h, 9e999 AS inf, -9e999 AS ninf;"},
                                                {"args", Json::array({Json{{"type", "blob"}, {"base64", "AQI"}}})}}}},
                                 close_request()});
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  const auto back = sent->results.at(0).first_row();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at("h"), "0102");
  EXPECT_EQ(back->at("inf"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(back->at("ninf"), -std::numeric_limits<double>::infinity());
}

// Addresses that our URL parser and curl read differently ("\" is "/" to the parser, a user name
// character to curl): every request goes where the parser, which checked the address, says.
TEST_F(HranaPeer, AddressesGoWhereTheParserReadsThem) {
  testkit::FakeOrigin trap;
  const std::string here = "127.0.0.1:" + std::to_string(origin_.port());
  const std::string there = "127.0.0.1:" + std::to_string(trap.port());
  origin_.route("/@" + there + "/v2/pipeline", testkit::Reply::text(R"({"results":[]})", 200, "application/json"));
  origin_.route("/@" + there + "/hook", testkit::Reply::text("ok", 200));
  origin_.route("/@" + there + "/chat.postMessage", testkit::Reply::text(R"({"ok":true,"ts":"1"})", 200, "application/json"));
  origin_.route("/@db.example/v2/pipeline", testkit::Reply::text(R"({"results":[]})", 200, "application/json"));

  struct Case {
    const char* what;
    std::function<bool()> send;
    std::string path;  // where the request must land on this origin
  };
  const std::vector<Case> cases = {
      {"database address",
       [&] { return HranaClient::create("http://" + here + "\\@" + there, kToken)->execute("SELECT 1;").ok(); },
       "/@" + there + "/v2/pipeline"},
      {"database address with a host name after the @",
       [&] { return HranaClient::create("http://" + here + "\\@db.example", kToken)->execute("SELECT 1;").ok(); },
       "/@db.example/v2/pipeline"},
      {"base address handed back by the database",
       [&] {
         standin().set_base_url("http://" + here + "\\@" + there);
         auto open = client().pipeline({execute_request("SELECT 1;", {})});
         standin().set_base_url(std::nullopt);
         return open.ok() && client().pipeline({close_request()}, open->baton, open->base_url).ok();
       },
       "/@" + there + "/v2/pipeline"},
      {"Slack webhook",
       [&] {
         SlackConfig config;
         config.webhook_url = "http://" + here + "\\@" + there + "/hook";
         return send_slack_message({"t", Json::array()}, config).ok();
       },
       "/@" + there + "/hook"},
      {"Slack API base",
       [&] {
         SlackConfig config;
         config.api_base_url = "http://" + here + "\\@" + there;
         config.bot_token = "xoxb-token";
         config.channel = "#c";
         return send_slack_message({"t", Json::array()}, config).ok();
       },
       "/@" + there + "/chat.postMessage"},
  };
  for (const Case& c : cases) {
    origin_.clear_log();
    EXPECT_TRUE(c.send()) << c.what;
    EXPECT_EQ(origin_.requests(c.path).size(), 1u) << c.what;
  }
  EXPECT_TRUE(trap.requests().empty());
}

}  // namespace
}  // namespace zelvik::health

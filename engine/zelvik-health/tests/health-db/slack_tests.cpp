#include <gtest/gtest.h>

#include "zelvik/health/slack.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/slack_standin.hpp"

namespace zelvik::health {
namespace {

using testkit::Reply;
using testkit::SlackStandIn;

constexpr const char* kBotToken = "xoxb-secret-bot-token";

ResolverAlert named(std::string id, std::optional<std::string> display = {}) {
  ResolverAlert a;
  a.resolver_id = std::move(id);
  a.display_name = std::move(display);
  return a;
}

std::string section_text(const SlackPayload& p, std::size_t block) { return p.blocks[block]["text"]["text"]; }

std::size_t chars(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(SlackText, EscapeTruncateAndDurations) {
  EXPECT_EQ(escape_mrkdwn("a & <b> &amp;"), "a &amp; &lt;b&gt; &amp;amp;");
  EXPECT_EQ(truncate_text("  line one\n\tline   two  ", 220), "line one line two");
  EXPECT_EQ(truncate_text(" \n\u3000", 220), "Unknown error");
  EXPECT_EQ(truncate_text(std::string(300, 'x'), 220), std::string(217, 'x') + "...");
  EXPECT_EQ(truncate_text(std::string(200, 'y'), 200), std::string(200, 'y'));
  EXPECT_EQ(truncate_text("abcdef gh", 9), "abcdef gh");
  EXPECT_EQ(truncate_text("abcdef ghij", 10), "abcdef...");  // the blank before the cut is dropped
  EXPECT_EQ(truncate_text("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 4), "\xC3\xA9...");  // counts characters
  const std::pair<std::int64_t, std::optional<std::string>> durations[] = {
      {-1, std::nullopt}, {0, "0ms"}, {999, "999ms"}, {59999, "59s"}, {3599999, "59m"}, {3600000, "1h 0m"},
      {86400000, "1d 0h"}, {90061000, "1d 1h"}, {5400000, "1h 30m"}, {INT64_MAX, "106751991167d 7h"}};
  for (const auto& [ms, want] : durations) EXPECT_EQ(format_duration(ms), want) << ms;
  EXPECT_EQ(named("id", "").label(), "id");
  EXPECT_EQ(named("id", "Shown").label(), "Shown");
}

TEST(SlackPayloadFormat, HeadlinesLinesAndCuts) {
  const std::vector<ResolverAlert> none;
  std::vector<ResolverAlert> three = {named("A"), named("B"), named("C")};
  auto payload = [&](std::span<const ResolverAlert> down, std::span<const ResolverAlert> up,
                     std::span<const ResolverAlert> quarantined = {}) {
    return format_slack_payload(down, up, none, none, none, quarantined, none, "https://dash", "NOW");
  };
  const auto header = [](const SlackPayload& p) { return p.blocks[0]["text"]["text"].get<std::string>(); };
  auto p = payload(three, none);
  EXPECT_EQ(header(p), "3 providers down (A, B +1 more)");
  EXPECT_EQ(p.text, "3 providers down: A, B +1 more");
  EXPECT_EQ(header(payload(std::span(three).first(2), none)), "2 providers down (A, B +0 more)");
  EXPECT_EQ(header(payload(std::span(three).first(1), none)), "Provider down: A");
  p = payload(std::span(three).first(1), std::span(three).subspan(1));
  EXPECT_EQ(header(p), "Outage update: 1 down, 2 recovered");
  EXPECT_EQ(p.text, "1 down: A; 2 recovered: B, C");
  p = payload(none, std::span(three).first(1));
  EXPECT_EQ(header(p), "All clear \u2014 A recovered");
  EXPECT_EQ(p.text, "All clear: A recovered");
  p = payload(none, three);
  EXPECT_EQ(header(p), "All clear \u2014 3 providers recovered");
  EXPECT_EQ(p.text, "All clear: A, B, C recovered");

  ResolverAlert q = named("q<&>", "Q & <co>");
  std::vector<ResolverAlert> quarantined = {q};
  p = payload(none, none, quarantined);
  EXPECT_EQ(header(p), "ZelvikResolvers Health Update");
  EXPECT_EQ(p.text, "ZelvikResolvers status update");
  EXPECT_EQ(section_text(p, 1), ":no_entry: Quarantined *Q &amp; &lt;co&gt;* from the CDN (sustained failure) \u2014 probing on 1h backoff.");
  quarantined[0].failure_class = "STRUCTURAL";
  quarantined[0].lifecycle_reason = "3 consecutive fails";
  EXPECT_NE(section_text(payload(none, none, quarantined), 1).find("(STRUCTURAL: 3 consecutive fails)"), std::string::npos);
  quarantined[0].failure_class = "";
  EXPECT_NE(section_text(payload(none, none, quarantined), 1).find("(: 3 consecutive fails)"), std::string::npos);

  // Every block, in order, for a run with all kinds of lines.
  ResolverAlert down = named("d", "D & co");
  down.last_error = "bad `tick`\n and <tag>";
  ResolverAlert board = named("b_board");
  ResolverAlert restored = named("r");
  restored.recovery_passes = 3;
  restored.recovery_target = 3;
  const std::vector<ResolverAlert> downs = {down}, boards = {board}, restoreds = {restored}, ups = {named("u")},
                                   still = {named("s1"), named("s2 <x>")}, up_boards = {named("ub_board")};
  p = format_slack_payload(downs, ups, still, boards, up_boards, {}, restoreds, "https://dash/x?a=1&b=2", "2024-06-01");
  ASSERT_EQ(p.blocks.size(), 6u);
  EXPECT_EQ(p.blocks[0], Json::parse(R"({"type":"header","text":{"type":"plain_text","text":"Outage update: 1 down, 1 recovered","emoji":false}})"));
  EXPECT_EQ(section_text(p, 1),
            ":no_entry: *D &amp; co* \u2014 bad 'tick' and &lt;tag&gt;\n"
            ":no_entry: *b_board* (board) \u2014 Unknown error\n"
            ":white_check_mark: Restored *r* to the CDN (3/3 healthy checks).");
  EXPECT_EQ(section_text(p, 2), "*Still down (2)*\ns1\ns2 &lt;x&gt;");
  EXPECT_EQ(section_text(p, 3), "*Recovered (2)*\n\u2022 *u*\n\u2022 *ub_board*");
  EXPECT_EQ(p.blocks[4], Json::parse(R"({"type":"actions","elements":[{"type":"button","action_id":"open_health_dashboard",
      "text":{"type":"plain_text","text":"Open Health Dashboard","emoji":false},"url":"https://dash/x?a=1&b=2"}]})"));
  EXPECT_EQ(p.blocks[5], Json::parse(R"({"type":"context","elements":[{"type":"mrkdwn","text":"Updated 2024-06-01"}]})"));
  EXPECT_EQ(p.text, "1 down: D & co; 1 recovered: u");  // labels unescaped outside the sections

  // The cuts: header 150, sections 2900, fallback 300 characters, without a marker.
  std::vector<ResolverAlert> many;
  for (int i = 0; i < 40; ++i) {
    ResolverAlert a = named("r" + std::to_string(i), std::string(60, 'n') + "\u00e9" + std::to_string(i));
    a.last_error = std::string(400, 'e');
    many.push_back(a);
  }
  p = format_slack_payload(many, many, none, none, none, {}, {}, "u", "n");
  EXPECT_EQ(chars(section_text(p, 1)), 2900u);
  EXPECT_EQ(chars(p.text), 300u);
  const std::vector<ResolverAlert> long_label = {named("x", std::string(199, 'h') + "\u00e9")};
  p = format_slack_payload(long_label, none, none, none, none, {}, {}, "u", "n");
  EXPECT_EQ(header(p), "Provider down: " + std::string(135, 'h'));
}

class SlackSend : public ::testing::Test {
 protected:
  SlackConfig config(bool bot, bool webhook) const {
    SlackConfig c;
    c.api_base_url = base() + "/api//";
    c.dashboard_url = "https://dash";
    c.username = "health-bot";
    if (bot) {
      c.bot_token = kBotToken;
      c.channel = "#alerts";
    }
    if (webhook) c.webhook_url = base() + SlackStandIn::kWebhookPath;
    return c;
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(origin_.port()); }
  SlackPayload payload() const { return format_slack_payload(std::vector{named("A")}, {}, {}, {}, {}, {}, {}, "d", "n"); }

  testkit::FakeOrigin origin_;
  SlackStandIn slack_{origin_, kBotToken};
};

TEST_F(SlackSend, BotModeWebhookModeAndNotConfigured) {
  auto sent = send_slack_message(payload(), config(true, true));  // both set: the bot wins
  ASSERT_TRUE(sent.ok()) << sent.error().message();
  EXPECT_EQ(sent->status, "sent");
  EXPECT_EQ(sent->mode, "bot");
  EXPECT_EQ(sent->ts, "1700000000.000100");
  EXPECT_EQ(sent->channel, "C0123ALERTS");
  ASSERT_EQ(slack_.api_requests().size(), 1u);
  EXPECT_TRUE(slack_.webhook_requests().empty());
  const auto req = slack_.api_requests()[0];
  EXPECT_EQ(req.header("Authorization"), std::string("Bearer ") + kBotToken);
  EXPECT_EQ(req.header("Content-Type"), "application/json; charset=utf-8");
  const Json body = Json::parse(req.body);
  EXPECT_EQ(body["channel"], "#alerts");
  EXPECT_EQ(body["username"], "health-bot");
  EXPECT_EQ(body["text"], "Provider down: A");
  EXPECT_EQ(body["blocks"], payload().blocks);

  SlackConfig webhook = config(true, true);
  webhook.channel = "";  // an incomplete bot setting falls to the webhook
  sent = send_slack_message(payload(), webhook);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent->mode, "webhook");
  EXPECT_FALSE(sent->ts);
  ASSERT_EQ(slack_.webhook_requests().size(), 1u);
  EXPECT_FALSE(slack_.webhook_requests()[0].header("Authorization"));
  EXPECT_FALSE(Json::parse(slack_.webhook_requests()[0].body).contains("channel"));

  sent = send_slack_message(payload(), config(false, false));
  EXPECT_EQ(sent->status, "not_configured");
  EXPECT_FALSE(sent->sent);
  EXPECT_FALSE(sent->mode);
}

TEST_F(SlackSend, RepliesAndTheirErrors) {
  const SlackConfig bot = config(true, false);
  slack_.script_api({Reply::text(R"({"ok":false,"error":"channel_not_found"})", 200),
                     Reply::text("<html>", 200),
                     Reply::text("upstream " + std::string(kBotToken) + " broke\n\n" + std::string(300, 'z'), 502),
                     Reply::text(R"({"ok":false,"error":"bad xoxb-secret-bot-token"})", 200)});
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) texts.push_back(send_slack_message(payload(), bot).error().message());
  EXPECT_EQ(texts[0], "Slack chat.postMessage error: channel_not_found");
  EXPECT_EQ(texts[1], "Slack chat.postMessage error: unknown_error");
  EXPECT_EQ(texts[2], "Turso HTTP 502: Slack chat.postMessage HTTP 502: upstream <redacted> broke " + std::string(171, 'z') + "...");
  EXPECT_EQ(texts[3], "Slack chat.postMessage error: bad <redacted>");
  EXPECT_EQ(send_slack_message(payload(), config(false, true)).ok(), true);
  slack_.script_webhook({Reply::text("", 500), Reply::text("", 204)});
  const auto failed = send_slack_message(payload(), config(false, true));
  EXPECT_EQ(failed.error().kind(), HealthError::Kind::HttpStatus);
  EXPECT_EQ(failed.error().status(), 500);
  EXPECT_EQ(failed.error().text(), "Slack webhook HTTP 500: Unknown error");
  EXPECT_TRUE(send_slack_message(payload(), config(false, true))->sent);  // 204 counts as sent

  // Unreachable, and addresses a credential may not go to.
  SlackConfig closed = config(false, false);
  {
    testkit::FakeOrigin gone;
    closed.webhook_url = "http://127.0.0.1:" + std::to_string(gone.port()) + "/hook";
  }
  EXPECT_EQ(send_slack_message(payload(), closed).error().message(), "Turso request failed: Slack webhook failed (connect failed)");
  closed.webhook_url = "http://192.0.2.7/services/T/B/secret";
  const auto refused = send_slack_message(payload(), closed);
  EXPECT_EQ(refused.error().kind(), HealthError::Kind::Invalid);
  EXPECT_EQ(refused.error().message().find("secret"), std::string::npos);
  SlackConfig plain_api = bot;
  plain_api.api_base_url = "http://slack.example/api";
  EXPECT_EQ(send_slack_message(payload(), plain_api).error().kind(), HealthError::Kind::Invalid);
  for (const auto& t : texts) EXPECT_EQ(t.find(kBotToken), std::string::npos);
}

// Counts the store's calls, so a test can see that it was never read.
class CountingStore : public NotificationStore {
 public:
  Result<NotificationStateData> get(std::string_view key) override {
    ++gets;
    return inner.get(key);
  }
  Result<void> save(std::string_view key, const NotificationStateData& s, std::string_view at) override {
    ++saves;
    return inner.save(key, s, at);
  }
  InMemoryNotificationStore inner;
  int gets = 0;
  int saves = 0;
};

TEST_F(SlackSend, AlertsSendOnceAndSaveOnlyAfterDelivery) {
  CountingStore store;
  ResolverAlert broken = named("it's; --\"x\"");  // hostile ids stay data
  broken.verdict = "BROKEN";
  broken.last_error = "boom";
  ResolverAlert quarantined = named("q");
  quarantined.lifecycle_state = "QUARANTINED";
  const std::vector<ResolverAlert> alerts = {broken, quarantined};

  auto result = send_slack_alerts(alerts, store, "vod", config(false, false), 2, "T1");
  EXPECT_EQ(result->status, "not_configured");
  EXPECT_EQ(store.gets + store.saves, 0);

  // A failed delivery saves nothing, so the next call reports the same changes again.
  slack_.script_webhook({Reply::text("", 503)});
  EXPECT_EQ(send_slack_alerts(alerts, store, "vod", config(false, true), 2, "T1").error().status(), 503);
  EXPECT_EQ(store.saves, 0);
  result = send_slack_alerts(alerts, store, "vod", config(false, true), 2, "T2");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->status, "sent");
  EXPECT_TRUE(result->sent);
  EXPECT_EQ(result->newly_broken, std::vector<std::string>{"it's; --\"x\""});
  EXPECT_EQ(result->quarantined, std::vector<std::string>{"q"});
  ASSERT_EQ(slack_.webhook_requests().size(), 2u);
  const Json body = Json::parse(slack_.webhook_requests()[1].body);
  EXPECT_EQ(body["text"], "Provider down: it's; --\"x\"");
  EXPECT_EQ(store.inner.get("vod")->broken.at("it's; --\"x\"").since, "T2");

  // The same alerts again: nothing changed, nothing sent, the state saved.
  result = send_slack_alerts(alerts, store, "vod", config(false, true), 2, "T3");
  EXPECT_EQ(result->status, "no_changes");
  EXPECT_FALSE(result->sent);
  EXPECT_EQ(slack_.webhook_requests().size(), 2u);
  EXPECT_EQ(store.saves, 2);
  EXPECT_EQ(store.inner.get("vod")->lifecycle.at("q").since, "T2");
}

}  // namespace
}  // namespace zelvik::health

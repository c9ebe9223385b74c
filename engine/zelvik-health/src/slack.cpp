/*
 * Decides whether resolver changes call for a Slack message, builds it and posts it.
 * send_slack_alerts leads: it loads the stored state, has the evaluators compare the alerts with
 * it, passes changes through format_slack_payload to send_slack_message, and saves the new state
 * last. The text helpers keep labels and errors from breaking Slack markup or growing too long.
 * format_slack_payload and send_slack_message keep nothing between calls and also work without the
 * store.
 */
#include <chrono>

#include "http.hpp"
#include "zelvik/health/slack.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::health {
namespace {

constexpr std::string_view kDash = "\xE2\x80\x94";  // U+2014

// The first `n` characters (code points) of a text.
std::string cut(std::string_view text, std::size_t n) {
  // next_utf8 moves pos past a whole character, so the cut does not fall inside a multi-byte
  // sequence.
  std::size_t pos = 0;
  for (std::size_t count = 0; count < n && pos < text.size(); ++count) support::next_utf8(text, pos);
  return std::string(text.substr(0, pos));
}

std::string joined_labels(std::span<const ResolverAlert> alerts, std::size_t limit = SIZE_MAX) {
  std::string out;
  for (std::size_t i = 0; i < alerts.size() && i < limit; ++i) {
    if (i) out += ", ";
    out += alerts[i].label();
  }
  return out;
}

// Returns the title of the message and its fallback text, chosen by how many resolvers are down
// and how many are up. Boards and lifecycle changes are not passed in, so a message about those
// alone gets the general update title.
std::pair<std::string, std::string> headline(std::span<const ResolverAlert> down, std::span<const ResolverAlert> up) {
  const std::size_t n = down.size();
  const std::size_t m = up.size();
  const std::string sn = std::to_string(n);
  const std::string sm = std::to_string(m);
  if (n == 0 && m == 0) return {"ZelvikResolvers Health Update", "ZelvikResolvers status update"};
  if (n == 0 && m == 1) {
    return {"All clear " + std::string(kDash) + " " + up[0].label() + " recovered",
            "All clear: " + up[0].label() + " recovered"};
  }
  if (n == 0) {
    return {"All clear " + std::string(kDash) + " " + sm + " providers recovered",
            "All clear: " + joined_labels(up) + " recovered"};
  }
  if (m == 0 && n == 1) {
    std::string text = "Provider down: " + down[0].label();
    return {text, text};
  }
  if (m == 0) {
    const std::string more = joined_labels(down, 2) + " +" + std::to_string(n - 2) + " more";
    return {sn + " providers down (" + more + ")", sn + " providers down: " + more};
  }
  return {"Outage update: " + sn + " down, " + sm + " recovered",
          sn + " down: " + joined_labels(down) + "; " + sm + " recovered: " + joined_labels(up)};
}

// Shortening comes before escaping; the other way round, the 220 limit could split an entity such
// as &amp;. The escaped text may therefore be longer than 220 characters.
std::string error_text(const ResolverAlert& alert) {
  std::string text = escape_mrkdwn(truncate_text(alert.last_error.value_or("Unknown error"), 220));
  for (char& c : text) {
    if (c == '`') c = '\'';
  }
  return text;
}

Json section(std::string text) {
  return Json{{"type", "section"}, {"text", Json{{"type", "mrkdwn"}, {"text", cut(text, 2900)}}}};
}

// An empty setting counts as missing.
bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

std::string trim_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

// Works in one pass over the input, so the '&' of an entity just written is not escaped again:
// "R&D" becomes "R&amp;D". A second call would escape it again, so each text must go through once.
std::string escape_mrkdwn(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Folds each run of white space into one blank, drops it at both ends, then limits the length in
// characters rather than bytes. Text with nothing else in it becomes "Unknown error", which also
// applies to empty reply bodies.
std::string truncate_text(std::string_view text, std::size_t max) {
  std::string folded;
  std::size_t chars = 0;
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = support::next_utf8(text, pos);
    if (support::is_white_space(c)) {
      // The blank is only noted here and written once another character follows, which is what
      // drops it at both ends: " a  b " gives "a b", counted as 3 characters.
      pending_blank = !folded.empty();
      continue;
    }
    if (pending_blank) {
      folded += ' ';
      ++chars;
      pending_blank = false;
    }
    folded.append(text.substr(start, pos - start));
    ++chars;
  }
  if (folded.empty()) return "Unknown error";
  if (chars <= max) return folded;
  // With a limit of 220, 217 characters are kept to leave room for the dots; a blank at the cut is
  // dropped before they are added.
  std::string out = cut(folded, max > 3 ? max - 3 : 0);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out + "...";
}

// Shows two units from an hour up and one below that, rounding down: 59999 gives "59s", 5400000
// gives "1h 30m" and 90000000 gives "1d 1h". A negative duration gives no text.
std::optional<std::string> format_duration(std::int64_t ms) {
  if (ms < 0) return std::nullopt;
  if (ms < 1000) return std::to_string(ms) + "ms";
  if (ms < 60000) return std::to_string(ms / 1000) + "s";
  if (ms < 3600000) return std::to_string(ms / 60000) + "m";
  if (ms < 86400000) return std::to_string(ms / 3600000) + "h " + std::to_string(ms / 60000 % 60) + "m";
  return std::to_string(ms / 86400000) + "d " + std::to_string(ms / 3600000 % 24) + "h";
}

// Adds the blocks in reading order: header, changes, still down, recovered, button, time. The
// three in the middle are left out when they have no entries. Labels are escaped for the mrkdwn
// sections, while the header is plain_text and takes them as they are.
SlackPayload format_slack_payload(std::span<const ResolverAlert> newly_broken, std::span<const ResolverAlert> recovered,
                                  std::span<const ResolverAlert> still_broken,
                                  std::span<const ResolverAlert> newly_broken_boards,
                                  std::span<const ResolverAlert> recovered_boards,
                                  std::span<const ResolverAlert> quarantined, std::span<const ResolverAlert> restored,
                                  std::string_view dashboard_url, std::string_view now) {
  const auto [header, fallback] = headline(newly_broken, recovered);
  const std::string dash(kDash);

  std::vector<std::string> lines;
  for (const ResolverAlert& a : newly_broken) {
    // error_text has already escaped its result, so only the label is escaped here.
    lines.push_back(":no_entry: *" + escape_mrkdwn(a.label()) + "* " + dash + " " + error_text(a));
  }
  for (const ResolverAlert& a : newly_broken_boards) {
    lines.push_back(":no_entry: *" + escape_mrkdwn(a.label()) + "* (board) " + dash + " " + error_text(a));
  }
  for (const ResolverAlert& a : quarantined) {
    // Class and reason are joined first so that one escape covers both. Without a class the reason
    // stands alone, and without a reason "sustained failure" takes its place.
    const std::string prefix = a.failure_class ? *a.failure_class + ": " : "";
    lines.push_back(":no_entry: Quarantined *" + escape_mrkdwn(a.label()) + "* from the CDN (" +
                    escape_mrkdwn(prefix + a.lifecycle_reason.value_or("sustained failure")) + ") " + dash +
                    " probing on 1h backoff.");
  }
  for (const ResolverAlert& a : restored) {
    lines.push_back(":white_check_mark: Restored *" + escape_mrkdwn(a.label()) + "* to the CDN (" +
                    std::to_string(a.recovery_passes) + "/" + std::to_string(a.recovery_target) + " healthy checks).");
  }

  Json blocks = Json::array();
  blocks.push_back(Json{{"type", "header"},
                        {"text", Json{{"type", "plain_text"}, {"text", cut(header, 150)}, {"emoji", false}}}});
  auto join = [](const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i) out += "\n";
      out += parts[i];
    }
    return out;
  };
  if (!lines.empty()) blocks.push_back(section(join(lines)));
  if (!still_broken.empty()) {
    std::vector<std::string> labels;
    for (const ResolverAlert& a : still_broken) labels.push_back(escape_mrkdwn(a.label()));
    blocks.push_back(section("*Still down (" + std::to_string(still_broken.size()) + ")*\n" + join(labels)));
  }
  if (!recovered.empty() || !recovered_boards.empty()) {
    std::vector<std::string> items;
    // Boards share the list and the count with other resolvers: two of those and one board give
    // "Recovered (3)".
    for (auto list : {recovered, recovered_boards}) {
      for (const ResolverAlert& a : list) items.push_back("\xE2\x80\xA2 *" + escape_mrkdwn(a.label()) + "*");
    }
    blocks.push_back(section("*Recovered (" + std::to_string(items.size()) + ")*\n" + join(items)));
  }
  blocks.push_back(Json{
      {"type", "actions"},
      {"elements", Json::array({Json{{"type", "button"},
                                     {"action_id", "open_health_dashboard"},
                                     {"text", Json{{"type", "plain_text"}, {"text", "Open Health Dashboard"}, {"emoji", false}}},
                                     {"url", std::string(dashboard_url)}}})}});
  blocks.push_back(Json{{"type", "context"},
                        {"elements", Json::array({Json{{"type", "mrkdwn"}, {"text", "Updated " + std::string(now)}}})}});
  return SlackPayload{cut(fallback, 300), std::move(blocks)};
}

// Posts through the bot API when both token and channel are set, otherwise through the webhook.
// Missing settings are not an error but an outcome with status "not_configured". A refused
// address, a failed request, a status outside 200 to 299 and a refusal by Slack come back as
// HealthError.
Result<SendOutcome> send_slack_message(const SlackPayload& payload, const SlackConfig& config) {
  const detail::BlockingHttp http(std::chrono::seconds(10), config.trust_pem);
  const bool bot = present(config.bot_token) && present(config.channel);
  const bool webhook = !bot && present(config.webhook_url);
  if (!bot && !webhook) return SendOutcome{"not_configured", std::nullopt, std::nullopt, std::nullopt, false};

  // Trailing slashes of the base address are dropped so that the join has exactly one.
  const std::string url = bot ? trim_slashes(config.api_base_url) + "/chat.postMessage" : *config.webhook_url;
  const std::string_view what = bot ? "Slack chat.postMessage" : "Slack webhook";
  // The token rides in a header and the webhook address is itself the credential.
  if (!detail::is_credential_safe_url(url)) {
    return HealthError::invalid(std::string(what) + " address must use https (plain http only to a loopback host)");
  }
  // For reply text that ends up in an error message, which could repeat one of these configured
  // values.
  auto secret_free = [&](std::string text) {
    return detail::redact(std::move(text),
                          {config.bot_token.value_or(""), config.webhook_url.value_or(""), config.api_base_url});
  };

  Json body = {{"text", payload.text}, {"username", config.username}, {"blocks", payload.blocks}};
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json; charset=utf-8"}};
  if (bot) {
    body["channel"] = *config.channel;
    headers.emplace_back("Authorization", "Bearer " + *config.bot_token);
  }
  const auto sent = http.post(url, headers, support::write_json(body));
  if (const auto* failed = std::get_if<HttpFailure>(&sent)) {
    return HealthError::request(std::string(what) + " failed (" + sanitize_http_error(*failed) +
                                ")");
  }
  const auto& reply = std::get<detail::HttpReply>(sent);
  // An unreadable body counts as empty. With a 2xx status the webhook path still succeeds, while
  // the bot path needs the body and ends in "unknown_error".
  const std::string reply_body = reply.body_failed ? std::string() : reply.body;
  if (reply.status < 200 || reply.status > 299) {
    // redact gets the whole reply before it is cut to 200 characters; a value cut in half would no
    // longer match.
    return HealthError::http_status(reply.status, std::string(what) + " HTTP " + std::to_string(reply.status) + ": " +
                                                      truncate_text(secret_free(reply_body), 200));
  }
  if (!bot) return SendOutcome{"sent", "webhook", std::nullopt, std::nullopt, true};

  const Json value = support::parse_json(reply_body).value_or(Json());
  auto text_of = [&value](const char* name) -> std::optional<std::string> {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(name);
    return it != value.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
  };
  // Slack's Web API can refuse a message with HTTP status 200 and ok set to false, so the status
  // alone does not prove delivery here.
  if (value.is_object() && value.contains("ok") && value["ok"] == true) {
    return SendOutcome{"sent", "bot", text_of("ts"), text_of("channel"), true};
  }
  return HealthError::invalid("Slack chat.postMessage error: " + secret_free(text_of("error").value_or("unknown_error")));
}

// Runs one round of alerts for scope_key. Errors from loading, sending or saving end the round and
// are returned as they are; the id lists are filled before sending and reach the caller only if
// the round completes.
Result<SlackAlertResult> send_slack_alerts(std::span<const ResolverAlert> alerts, NotificationStore& store,
                                           std::string_view scope_key, const SlackConfig& config,
                                           std::int64_t failure_threshold, std::string_view now) {
  SlackAlertResult result;
  const bool configured = (present(config.bot_token) && present(config.channel)) || present(config.webhook_url);
  // Tested before the store is touched, so the saved state stays as it was and later rounds
  // compare with it once Slack is configured.
  if (!configured) {
    result.status = "not_configured";
    return result;
  }
  auto previous = store.get(scope_key);
  if (!previous) return std::move(previous).error();
  // Both evaluators read the same previous state. The lifecycle part of the second then goes into
  // the next state of the first, so one save covers both.
  NotificationEvaluation ev = evaluate_notifications(alerts, *previous, failure_threshold, now);
  LifecycleNotificationEvaluation lc = evaluate_lifecycle_notifications(alerts, *previous, now);
  NotificationStateData next = std::move(ev.next_state);
  next.lifecycle = std::move(lc.lifecycle);

  auto ids = [](const std::vector<ResolverAlert>& list) {
    std::vector<std::string> out;
    for (const ResolverAlert& a : list) out.push_back(a.resolver_id);
    return out;
  };
  result.newly_broken = ids(ev.newly_broken);
  result.recovered = ids(ev.recovered);
  result.quarantined = ids(lc.quarantined);
  result.restored = ids(lc.restored);

  // still_broken is not a change: those resolvers are listed only in a message that something else
  // has caused.
  const bool changed = !ev.newly_broken.empty() || !ev.recovered.empty() || !ev.newly_broken_boards.empty() ||
                       !ev.recovered_boards.empty() || !lc.quarantined.empty() || !lc.restored.empty();
  if (changed) {
    const SlackPayload payload =
        format_slack_payload(ev.newly_broken, ev.recovered, ev.still_broken, ev.newly_broken_boards,
                             ev.recovered_boards, lc.quarantined, lc.restored, config.dashboard_url, now);
    auto sent = send_slack_message(payload, config);
    // Leaving here keeps the old state in the store, so the next round can find the same changes
    // again. Saving before sending would lose them after a failed post.
    if (!sent) return std::move(sent).error();
  }
  // Also runs without changes, so that whatever the evaluators put in next is kept for the
  // following round.
  if (auto saved = store.save(scope_key, next, now); !saved) return std::move(saved).error();
  result.status = changed ? "sent" : "no_changes";
  result.sent = changed;
  return result;
}

}  // namespace zelvik::health

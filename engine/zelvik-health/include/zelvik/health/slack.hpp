// The health library's Slack notifier: the notification state kept per scope key, the two
// evaluations of what changed since the last notice, the stores of that state, and one Block Kit
// message posted by chat.postMessage or an incoming webhook.
//
// The bot token and the webhook address go only to an https address, or to plain http on a
// loopback host, and no error text or result holds them.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelvik/health/error.hpp"
#include "zelvik/health/hrana.hpp"

namespace zelvik::health {

// ---- Notification state ---------------------------------------------------------------------

struct BrokenEntry {
  std::optional<std::string> since;       // "since"
  std::optional<std::string> last_error;  // "lastError"

  friend bool operator==(const BrokenEntry&, const BrokenEntry&) = default;
};

struct LifecycleNotifEntry {
  std::string state;                          // "state"
  std::optional<std::string> since;           // "since"
  std::optional<std::string> quarantined_at;  // "quarantinedAt"

  friend bool operator==(const LifecycleNotifEntry&, const LifecycleNotifEntry&) = default;
};

struct NotificationStateData {
  std::map<std::string, BrokenEntry> broken;         // "broken"
  std::map<std::string, BrokenEntry> broken_boards;  // "brokenBoards"
  std::map<std::string, LifecycleNotifEntry> lifecycle;  // "lifecycle"

  friend bool operator==(const NotificationStateData&, const NotificationStateData&) = default;
};

// The stored JSON form: all three maps, absent entry members left out.
Json notification_state_to_json(const NotificationStateData& state);
// Strict: a member given twice, a map that is not an object or an entry of the wrong shape fails
// with the reader's text (Invalid).
Result<NotificationStateData> read_notification_state(std::string_view json_text);
Result<NotificationStateData> notification_state_from_json(const Json& value);

// One resolver or board of a run, as the caller sees it.
struct ResolverAlert {
  std::string resolver_id;  // the key; empty keys are skipped
  std::optional<std::string> display_name;
  std::optional<std::string> verdict;  // "BROKEN", "HEALTHY", "UNSUPPORTED", ...
  std::optional<std::string> unified_status;
  std::int64_t fail_streak = 0;
  std::optional<std::string> last_error;
  std::optional<std::string> lifecycle_state;
  std::optional<std::string> lifecycle_reason;
  std::optional<std::string> failure_class;
  std::int64_t recovery_passes = 0;
  std::int64_t recovery_target = 0;
  bool is_board = false;
  std::optional<std::string> broken_since;  // set on the copies the evaluation lists
  // Caller data, copied along and never read.
  std::optional<std::int64_t> latency_ms;
  std::optional<std::int64_t> probe_status;
  std::optional<std::int64_t> checked_ms;
  std::vector<std::string> media_types;
  std::optional<std::string> kind;
  std::optional<std::string> stage;

  // The display name when present and not empty, else the key.
  std::string label() const;
};

struct NotificationEvaluation {
  std::vector<ResolverAlert> newly_broken;
  std::vector<ResolverAlert> recovered;
  std::vector<ResolverAlert> still_broken;
  std::vector<ResolverAlert> newly_broken_boards;
  std::vector<ResolverAlert> recovered_boards;
  std::vector<ResolverAlert> still_broken_boards;
  NotificationStateData next_state;  // its lifecycle map stays empty
};

struct LifecycleNotificationEvaluation {
  std::vector<ResolverAlert> quarantined;
  std::vector<ResolverAlert> restored;
  std::map<std::string, LifecycleNotifEntry> lifecycle;
};

// Broken, recovered and still-broken resolvers and boards against the stored broken maps.
NotificationEvaluation evaluate_notifications(std::span<const ResolverAlert> alerts,
                                              const NotificationStateData& previous,
                                              std::int64_t failure_threshold, std::string_view now);
// Newly quarantined and restored resolvers, and the next lifecycle map.
LifecycleNotificationEvaluation evaluate_lifecycle_notifications(std::span<const ResolverAlert> alerts,
                                                                 const NotificationStateData& previous,
                                                                 std::string_view now);

// Where the notification state of each scope key is kept.
class NotificationStore {
 public:
  virtual ~NotificationStore() = default;
  // The empty state when nothing is stored under the key.
  virtual Result<NotificationStateData> get(std::string_view scope_key) = 0;
  virtual Result<void> save(std::string_view scope_key, const NotificationStateData& state,
                            std::string_view updated_at) = 0;
};

// A map behind one lock; never fails, ignores `updated_at`.
class InMemoryNotificationStore final : public NotificationStore {
 public:
  Result<NotificationStateData> get(std::string_view scope_key) override;
  Result<void> save(std::string_view scope_key, const NotificationStateData& state,
                    std::string_view updated_at) override;

 private:
  std::mutex mutex_;
  std::map<std::string, NotificationStateData, std::less<>> states_;
};

// The table `notification_state` of the health database; an unreadable stored state reads as
// the empty one.
class HranaNotificationStore final : public NotificationStore {
 public:
  explicit HranaNotificationStore(HranaClient client) : client_(std::move(client)) {}
  Result<NotificationStateData> get(std::string_view scope_key) override;
  Result<void> save(std::string_view scope_key, const NotificationStateData& state,
                    std::string_view updated_at) override;

 private:
  HranaClient client_;
};

// ---- Slack ---------------------------------------------------------------------------------

struct SlackConfig {
  std::string api_base_url;  // "/chat.postMessage" is appended after trailing "/" are cut
  std::string dashboard_url;
  std::string username;
  std::optional<std::string> bot_token;
  std::optional<std::string> channel;
  std::optional<std::string> webhook_url;
  // PEM certificates to trust instead of the system's roots.
  std::optional<std::string> trust_pem;
};

struct SlackPayload {
  std::string text;  // fallback text, at most 300 characters
  Json blocks;       // Block Kit blocks
};

struct SendOutcome {
  std::string status;  // "sent" or "not_configured"
  std::optional<std::string> mode;  // "bot" or "webhook"
  std::optional<std::string> ts;
  std::optional<std::string> channel;
  bool sent = false;
};

struct SlackAlertResult {
  std::string status;  // "not_configured", "no_changes" or "sent"
  std::vector<std::string> newly_broken;
  std::vector<std::string> recovered;
  std::vector<std::string> quarantined;
  std::vector<std::string> restored;
  bool sent = false;
};

// Evaluates the alerts against the stored state, posts one message when something changed and
// saves the next state after a delivered message or when nothing changed.
Result<SlackAlertResult> send_slack_alerts(std::span<const ResolverAlert> alerts, NotificationStore& store,
                                           std::string_view scope_key, const SlackConfig& config,
                                           std::int64_t failure_threshold, std::string_view now);
SlackPayload format_slack_payload(std::span<const ResolverAlert> newly_broken, std::span<const ResolverAlert> recovered,
                                  std::span<const ResolverAlert> still_broken,
                                  std::span<const ResolverAlert> newly_broken_boards,
                                  std::span<const ResolverAlert> recovered_boards,
                                  std::span<const ResolverAlert> quarantined, std::span<const ResolverAlert> restored,
                                  std::string_view dashboard_url, std::string_view now);
// Bot mode (token and channel), else webhook mode, else "not_configured" without a request.
Result<SendOutcome> send_slack_message(const SlackPayload& payload, const SlackConfig& config);
// "&", "<", ">" as entities.
std::string escape_mrkdwn(std::string_view text);
// White space runs folded to one blank; "Unknown error" when empty; past `max` characters cut to
// max - 3 and "..." appended.
std::string truncate_text(std::string_view text, std::size_t max);
// "999ms", "59s", "59m", "1h 0m", "1d 0h"; nothing for a negative time.
std::optional<std::string> format_duration(std::int64_t ms);

}  // namespace zelvik::health

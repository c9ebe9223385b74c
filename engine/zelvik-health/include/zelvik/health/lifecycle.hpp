// Resolver lifecycle: rolling metrics of a resolver's recent checks, the health database's time
// texts, the state machine of quarantine, back-off and recovery, guard facts and tiers.
// Everything here is a pure function of its arguments: the caller supplies "now" (epoch
// milliseconds) and every threshold. Sums, differences and products of stored counters and
// caller numbers saturate at the signed 64-bit limits.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelvik::health {

// ---- Rolling metrics and time texts ------------------------------------------------------

struct RollingCheck {
  std::optional<std::int64_t> latency_ms;
  std::optional<std::int64_t> checked_at_ms;
  std::string status;
  bool timed_out = false;
};

struct RollingMetrics {
  std::optional<std::int64_t> p95_latency_ms;  // of the positive latencies of counted checks
  std::int64_t checks_24h = 0;                 // passes and failures in the window
  std::int64_t passes_24h = 0;
  std::int64_t fails_24h = 0;
  std::int64_t timeouts_24h = 0;
  double uptime_24h = 1.0;  // passes / checks; 1.0 without checks
  std::int64_t consecutive_fails = 0;
  std::int64_t consecutive_timeouts = 0;

  friend bool operator==(const RollingMetrics&, const RollingMetrics&) = default;
};

inline constexpr std::int64_t kDayMs = 86400000;

// The checks of the 24 hours up to `now_ms` (a check without a time stays in, as time 0).
RollingMetrics compute_rolling_metrics(std::span<const RollingCheck> checks, std::int64_t now_ms);
// Epoch milliseconds of a time text ("1970-01-01T00:00:00.000Z" and a few looser forms).
std::optional<std::int64_t> parse_iso_ms(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC; the year has at least four characters with its sign.
std::string format_iso_ms(std::int64_t ms);
// Days from 1970-01-01 to a proleptic Gregorian date; a day past the month's end counts on.
std::int64_t civil_to_days(std::int64_t year, std::uint32_t month, std::uint32_t day);

// ---- Lifecycle rows and the state machine ---------------------------------------------------

inline constexpr std::string_view kActive = "ACTIVE";
inline constexpr std::string_view kQuarantined = "QUARANTINED";
inline constexpr std::string_view kRecovering = "RECOVERING";

// One resolver's lifecycle in one domain; the fields are the columns of `source_lifecycle`.
// An absent optional field differs from an empty text.
struct LifecycleRow {
  std::optional<std::string> domain;
  std::optional<std::string> resolver_id;
  std::string state;
  std::optional<std::string> reason;
  std::optional<std::string> failure_class;
  std::optional<std::string> state_changed_at;
  std::optional<std::string> next_probe_at;
  std::int64_t backoff_step = 0;
  std::int64_t recovery_passes = 0;
  std::int64_t recovery_target = 0;  // 0 stands for 6
  std::int64_t quarantine_count_24h = 0;
  std::optional<std::string> last_quarantined_at;
  std::optional<std::string> last_version;
  std::optional<std::string> manual_override;  // "FORCE_QUARANTINED", "FORCE_ACTIVE"
  std::optional<std::string> override_note;
  std::optional<std::int64_t> effective_priority;
  std::optional<std::string> latency_tier;
  std::optional<std::string> reliability_tier;
  std::optional<std::string> priority_updated_at;
  std::optional<std::string> updated_at;

  // "ACTIVE" with the three times at `now_ms`, target 6, counters 0.
  static LifecycleRow initial(std::optional<std::string> domain, std::optional<std::string> resolver_id,
                              std::int64_t now_ms);

  friend bool operator==(const LifecycleRow&, const LifecycleRow&) = default;
};

// One probe result of one resolver.
struct Observation {
  std::optional<std::int64_t> checked_at_ms;
  std::optional<std::int64_t> latency_ms;
  std::string status;
  std::optional<std::string> failure_class;
  std::optional<std::string> error_message;
  std::optional<std::string> note;
  std::optional<std::string> stack;
  bool timed_out = false;

  // The flag, or a time-out word in the error, note or stack.
  bool is_timeout() const;
  RollingCheck to_check() const;
};

// Facts about the probing environment that gate the state machine.
struct LifecycleGuards {
  std::optional<std::string> version;
  bool lan_run_fresh = false;  // false: nothing is applied
  bool mass_failure = false;   // the quarantine rule of an ACTIVE resolver does not act
  bool last_provider = false;  // likewise
  bool version_changed = false;

  friend bool operator==(const LifecycleGuards&, const LifecycleGuards&) = default;
};

// The caller's limits; the library holds no defaults for them.
struct LifecycleThresholds {
  std::int64_t max_consecutive_fails = 0;
  std::int64_t max_consecutive_timeouts = 0;
  double min_uptime = 0;
  std::int64_t min_checks = 0;
  std::int64_t recovery_target = 0;
  std::int64_t repeat_recovery_target = 0;
  double mass_failure_ratio = 0;
  std::int64_t mass_failure_min = 0;
  double jitter = 0;
};

struct EvaluateInput {
  Observation observation;
  std::optional<LifecycleRow> current;  // absent for a resolver seen the first time
  std::optional<RollingMetrics> metrics;  // absent: from this observation alone
  std::optional<std::string> domain;
  std::optional<std::string> resolver_id;
  LifecycleGuards guards;
  LifecycleThresholds thresholds;
  std::int64_t now_ms = 0;
};

struct Transition {
  std::string from_state;
  std::string to_state;
  std::string reason;
  std::optional<std::string> failure_class;

  friend bool operator==(const Transition&, const Transition&) = default;
};

struct Evaluation {
  LifecycleRow row;
  std::optional<Transition> transition;  // present exactly when the state changed
  bool changed = false;
};

// Upper-cased known state (anything else "ACTIVE"); a recovery target of 0 becomes 6.
LifecycleRow normalize_lifecycle_row(LifecycleRow row);
// One observation against the stored row.
Evaluation evaluate_lifecycle(EvaluateInput input);
// A run of observations of one resolver, each evaluated at its own check time.
std::vector<Evaluation> compute_lifecycle_transitions(std::string_view domain, std::string_view resolver_id,
                                                      std::optional<LifecycleRow> current,
                                                      std::span<const Observation> observations,
                                                      const LifecycleGuards& guards,
                                                      const LifecycleThresholds& thresholds,
                                                      std::int64_t now_ms);
// One row per update, laid over the stored row of its resolver id; absent fields keep stored ones.
std::vector<LifecycleRow> merge_lifecycle_updates(std::span<const LifecycleRow> stored,
                                                  std::span<const LifecycleRow> updates);
// False only for a "QUARANTINED" row whose readable next probe time is still ahead.
bool is_probe_due(const LifecycleRow& row, std::int64_t now_ms);
// "N consecutive timeouts", "N consecutive fails" or "24h uptime P% over N checks".
std::string quarantine_reason(const RollingMetrics& metrics, std::int64_t fail_limit,
                              std::int64_t timeout_limit);
// base minutes spread by up to ±jitter, placed by a hash of `key` (FNV-1a over UTF-16 units;
// bytes that are not UTF-8 count as U+FFFD).
std::int64_t jittered_ms(std::int64_t base_minutes, std::string_view key, double jitter);

// ---- Guards and effective priority --------------------------------------------------------

struct PriorityTiers {
  std::string latency_tier;      // "fast", "slow", "very_slow", "unknown"
  std::string reliability_tier;  // "reliable", "slightly_flaky", "flaky", "unknown"
  std::int64_t effective_priority = 0;
  std::int64_t penalty = 0;

  friend bool operator==(const PriorityTiers&, const PriorityTiers&) = default;
};

// Tiers from the metrics, worsening at once and improving only past a margin over the
// previous tiers.
PriorityTiers effective_priority(std::int64_t base_priority, const RollingMetrics& metrics,
                                 std::optional<std::string_view> previous_latency_tier,
                                 std::optional<std::string_view> previous_reliability_tier);

struct RunSnapshot {
  std::optional<std::int64_t> finished_at_ms;
  std::string node_id;
  std::string run_type;
};

struct ResultSnapshot {
  std::optional<std::int64_t> checked_at_ms;
  std::string resolver_id;
  std::string node_id;
  std::string status;
  std::vector<std::string> media_types;
};

struct GuardSnapshot {
  std::span<const RunSnapshot> runs;
  std::span<const ResultSnapshot> results;
  std::span<const LifecycleRow> lifecycle;
  std::span<const std::string> resolver_ids;  // empty: every active resolver
  std::int64_t window_minutes = 0;
  LifecycleThresholds thresholds;
  std::int64_t now_ms = 0;
};

// Fresh LAN run, mass failure and last provider; `version` absent, `version_changed` false.
LifecycleGuards guards_from_snapshot(const GuardSnapshot& snapshot);

}  // namespace zelvik::health

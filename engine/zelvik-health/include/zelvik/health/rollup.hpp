// Rollup of a domain's probe records (nodes, runs, checks, lifecycle rows) into a node bar,
// resolver summaries and incidents, and the markdown health report. Pure functions: no clock,
// no database; every result owns its texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelvik/health/lifecycle.hpp"
#include "zelvik/support/json.hpp"

namespace zelvik::health {

// ---- Input records ------------------------------------------------------------------------

// One row of `check_results` as the rollup reads it.
struct RollupCheck {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> run_id;
  std::optional<std::int64_t> latency_ms;
  std::optional<std::int64_t> playback_ms;
  std::optional<std::int64_t> probe_status;
  std::optional<std::int64_t> checked_ms;  // `checked_at` parsed
  std::string domain;
  std::string node_id;
  std::string resolver_id;
  std::string kind;
  std::vector<std::string> media_types;
  std::string status = "PASS";
  std::optional<std::string> stage;
  std::optional<std::string> failure_class;
  std::optional<std::string> resolution;
  std::optional<std::string> stream_probed;
  std::optional<std::string> stream_url;
  std::optional<std::string> note;
  std::optional<std::string> error_message;
  std::optional<std::string> stack;
  std::optional<std::string> repro_command;
  std::optional<std::string> checked_at;
  std::optional<support::Json> board_meta;
  std::optional<bool> resolve_ok;
  std::optional<bool> playback_ok;

  // `status` with a-z turned to A-Z.
  std::string status_upper() const;
};

// One row of `runs`.
struct RunSummaryRow {
  std::optional<std::int64_t> id;
  std::optional<std::int64_t> finished_ms;  // `finished_at` parsed, else `started_at` parsed
  std::string domain;
  std::string node_id;
  std::string command;
  std::string run_type = "full";
  std::string overall_status = "PASS";
  std::optional<std::string> started_at;
  std::optional<std::string> finished_at;
  std::int64_t duration_ms = 0;
  std::int64_t total_count = 0;
  std::int64_t pass_count = 0;
  std::int64_t no_streams_count = 0;
  std::int64_t unsupported_count = 0;
  std::int64_t fail_count = 0;
};

// One row of `probe_nodes`.
struct ProbeNodeRow {
  std::string node_id;
  std::string display_name;
  std::string node_kind;
  std::string meta = "{}";  // JSON text of the node's meta object
  std::optional<std::string> last_seen_at;
};

// A stored media types cell (JSON array, JSON text of one, or names separated by commas) to
// trimmed names; any other value gives none.
std::vector<std::string> normalize_media_types(const support::Json& value);
// `finished_ms`, else `finished_at` parsed, else `started_at` parsed.
std::optional<std::int64_t> run_finished_ms(const RunSummaryRow& run);

// ---- Rollup -------------------------------------------------------------------------------

struct NodeSummary {
  std::string node_id;
  std::string display_name;
  std::string node_kind;
  std::string label;
  std::string status;  // "online", "stale", "offline"
  std::optional<std::string> last_seen_at;
  std::optional<std::int64_t> last_full_run_ms;
  std::optional<std::string> last_full_run_at;
  std::optional<std::int64_t> age_ms;
  bool fresh = false;
  bool is_lan = false;
};

struct NodeCell {
  std::string status;  // upper-cased
  std::string verdict;
  std::int64_t fail_streak = 0;
  std::optional<std::int64_t> latency_ms;
  std::optional<std::int64_t> checked_ms;
  std::optional<std::string> checked_at;
};

struct ResolverSummary {
  std::string resolver_id;
  std::string label;
  std::string kind;
  std::string unified_status;
  std::string verdict;
  std::string lifecycle_state;
  std::optional<std::string> source_node;
  std::optional<std::string> note;  // "cloud_only_fallback", "cloud_blocked", "board_stale_schedule"
  std::optional<std::string> last_error;
  std::optional<std::int64_t> latency_ms;
  std::optional<std::int64_t> probe_status;
  std::optional<std::int64_t> checked_ms;
  std::optional<std::string> stage;
  std::optional<std::string> checked_at;
  std::int64_t fail_streak = 0;
  bool is_board = false;
  std::map<std::string, NodeCell> cells;  // by node id
  std::optional<std::string> lifecycle_reason;
  std::optional<std::string> failure_class;
  std::optional<std::string> next_probe_at;
  std::optional<std::string> manual_override;
  std::int64_t recovery_passes = 0;
  std::int64_t recovery_target = 0;
};

struct Incident {
  std::string resolver_id;
  std::string node_id;
  std::string kind;
  std::vector<std::string> media_types;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> stage;
  std::optional<std::string> error;
  std::int64_t failure_count = 0;
  std::int64_t duration_ms = 0;
  bool open = false;
};

struct RollupInput {
  std::string domain;
  std::vector<ProbeNodeRow> nodes;
  std::vector<RunSummaryRow> runs;
  std::vector<RollupCheck> checks;
  std::vector<LifecycleRow> lifecycle;
  std::int64_t now_ms = 0;
  std::int64_t stale_minutes = 0;
  std::int64_t broken_after = 0;
};

struct Rollup {
  std::string domain;
  std::string generated_at;
  std::int64_t now_ms = 0;
  std::int64_t stale_minutes = 35;
  std::int64_t broken_after = 2;
  std::vector<NodeSummary> nodes;          // by node id
  std::vector<ResolverSummary> resolvers;  // by verdict severity, then resolver id
  std::optional<RunSummaryRow> latest_run;
  std::int64_t total = 0;
  std::int64_t healthy = 0;
  std::int64_t transient = 0;
  std::int64_t broken = 0;
  std::int64_t unsupported = 0;
  std::int64_t no_live_streams = 0;
  std::int64_t quarantined = 0;
  std::int64_t recovering = 0;
};

// build_rollup_ref over views of the input's fields.
Rollup build_rollup(const RollupInput& input);
// Empty domain means "vod", now 0 the latest check time, stale below 1 means 35 minutes and
// broken_after below 1 means 2. Runs and checks of other domains are skipped.
Rollup build_rollup_ref(std::string_view domain, std::span<const ProbeNodeRow> nodes,
                        std::span<const RunSummaryRow> runs, std::span<const RollupCheck> checks,
                        std::span<const LifecycleRow> lifecycle, std::int64_t now_ms,
                        std::int64_t stale_minutes, std::int64_t broken_after);
// The node bar over every run given, without defaults; sorted by node id.
std::vector<NodeSummary> build_node_bar(std::span<const ProbeNodeRow> nodes, std::span<const RunSummaryRow> runs,
                                        std::int64_t now_ms, std::int64_t stale_minutes);
// The same over a selection of runs.
std::vector<NodeSummary> build_node_bar_ref(std::span<const ProbeNodeRow> nodes,
                                            std::span<const RunSummaryRow* const> runs, std::int64_t now_ms,
                                            std::int64_t stale_minutes);
// Runs of consecutive failed checks per resolver within the window, open ones first, then the
// longest; at most `limit` (0 counts as 1); min_failures below 2 counts as 1.
std::vector<Incident> build_incidents(std::span<const RollupCheck> checks, std::int64_t window_days,
                                      std::size_t limit, std::int64_t min_failures, std::int64_t now_ms);
// Sort rank of a verdict or lifecycle state: BROKEN/QUARANTINED 0 ... DISABLED 5, other 99.
int severity(std::string_view status) noexcept;
// "LAN", "Cloud", "Android" for the well-known nodes, else the id.
std::string node_display(std::string_view node_id);

// ---- Report -------------------------------------------------------------------------------

// The markdown report of a rollup; line breaks inside a cell become blanks.
std::string render_stream_health_md(const Rollup& rollup);

}  // namespace zelvik::health

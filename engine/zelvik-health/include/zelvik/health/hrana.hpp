// HranaClient: the health library's client of its remote health database, a libSQL database
// spoken to with JSON pipelines of the Hrana protocol (version 2) over HTTP. The handle is cheap
// to copy and may serve several threads; every operation blocks its caller until the reply is
// read or the time-out passes. libcurl stays behind it.
//
// Credentials go only to an https address, or to a plain http one on a loopback host; a base
// address that a reply or a caller hands back is used only when it has the client's origin. No
// error text holds the address or the token.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "zelvik/health/error.hpp"
#include "zelvik/health/lifecycle.hpp"
#include "zelvik/health/rollup.hpp"
#include "zelvik/support/json.hpp"

namespace zelvik::health {

using support::Json;

// ---- Wire values and results -------------------------------------------------------------

// A failed HTTP request, by kind only.
struct HttpFailure {
  enum class Kind : std::uint8_t { Timeout, Connect, Redirect, Status, BodyRead, Decode, Request };
  Kind kind = Kind::Request;
  std::uint16_t status = 0;  // for Status
};

// "timeout", "connect failed", "redirect failed", "http status N", "body read failed",
// "decode failed" or "request failed".
std::string sanitize_http_error(const HttpFailure& failure);

// Column name to decoded cell.
using RowMap = std::unordered_map<std::string, Json>;

// The result of one request of a pipeline; rows hold the Hrana values as received.
struct ExecData {
  // By position; a column the reply gives no name (the protocol allows null) holds its place.
  std::vector<std::optional<std::string>> cols;
  std::vector<std::vector<Json>> rows;
  std::int64_t affected_row_count = 0;
  std::optional<std::int64_t> last_insert_rowid;

  // One map per row; a later column of the same name wins; missing cells and nameless columns
  // are left out.
  std::vector<RowMap> row_maps() const;
  std::optional<RowMap> first_row() const;
};

struct PipelineOutcome {
  std::vector<ExecData> results;
  std::optional<std::string> base_url;  // the reply's, normalised
  std::optional<Json> baton;            // present while the stream stays open
};

// {"stmt":{"args":[...],"sql":...},"type":"execute"}, each argument through encode_value.
Json execute_request(std::string_view sql, std::span<const Json> args);
// {"type":"close"}
Json close_request();
// A JSON value to its Hrana value ({"type":"integer","value":"5"}, ...).
Json encode_value(const Json& value);
// A Hrana value to a JSON value; integers given as text become integers when they fit; a blob
// stays base64 text, padded whether the peer padded it or not.
Json decode_cell(const Json& cell);
// One element of a reply's "results".
ExecData exec_data_of(const Json& result);
std::optional<std::int64_t> cell_i64(const RowMap& row, std::string_view column);
std::optional<std::string> cell_str(const RowMap& row, std::string_view column);
std::optional<bool> cell_bool(const RowMap& row, std::string_view column);
// Trimmed; libsql://, ibsql:// and wss:// become https://, ws:// http://; trailing "/" cut.
std::string normalize_turso_http_url(std::string_view url);

// ---- Stored records ------------------------------------------------------------------------

// One check of a recorded run; each field fills the `check_results` column of its name.
struct RecordCheck {
  std::string resolver_id;
  std::string kind;
  std::string status;
  std::string checked_at;  // empty: the run's finish time
  std::vector<std::string> media_types;
  std::optional<std::int64_t> latency_ms;
  std::optional<std::int64_t> playback_ms;
  std::optional<std::int64_t> probe_status;
  std::optional<bool> resolve_ok;
  std::optional<bool> playback_ok;
  std::optional<std::string> stage;
  std::optional<std::string> resolution;
  std::optional<std::string> stream_probed;
  std::optional<std::string> stream_url;
  std::optional<std::string> note;
  std::optional<std::string> error_message;
  std::optional<std::string> stack;
  std::optional<std::string> repro_command;
  std::optional<std::string> failure_class;
  std::optional<Json> board_meta;
};

struct RecordRunInput {
  std::string domain;       // "vod" or "sports"
  std::string node_id;      // not blank
  std::string started_at;   // empty: the finish time
  std::string finished_at;  // empty: now
  std::int64_t duration_ms = 0;
  std::string command;
  std::optional<std::string> run_type;
  std::optional<std::string> node_kind;
  std::optional<std::string> display_name;
  std::optional<Json> meta;
  std::vector<RecordCheck> checks;
};

struct RecordRunOutput {
  std::int64_t run_id = 0;
  std::string overall_status;
  std::int64_t total_count = 0;
  std::int64_t pass_count = 0;
  std::int64_t no_streams_count = 0;
  std::int64_t unsupported_count = 0;
  std::int64_t fail_count = 0;
};

RunSummaryRow run_row_from_map(const RowMap& row);
RollupCheck check_row_from_map(const RowMap& row);
LifecycleRow lifecycle_row_from_map(const RowMap& row);

struct HealthSnapshot {
  std::vector<ProbeNodeRow> nodes;       // by node id
  std::vector<RunSummaryRow> runs;       // newest first, at most 400
  std::vector<RollupCheck> checks;       // newest first
  std::vector<LifecycleRow> lifecycle;   // by resolver id
};

struct ResolverHistory {
  std::string resolver_id;
  std::vector<RollupCheck> checks;  // one page, newest first
  std::int64_t total = 0;           // rows under the same filter
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};

struct NodeLastFullRun {
  std::string node_id;
  std::string run_type = "full";
  std::optional<std::string> finished_at;
};

struct ManifestRevisionRow {
  std::string domain;
  std::string kind;
  std::int64_t current_revision = 0;
  std::optional<std::string> last_bundle_hash;
  std::optional<std::string> last_published_at;
  std::optional<std::string> last_reason;
};

struct EdgeTreeState {
  std::string subtree;
  std::string files_json;
  std::string updated_at;
  std::string updated_by;

  // `files_json` parsed; an empty object when it is not JSON.
  Json files() const;
};

struct DeviceTokenRow {
  std::string token_hash;
  std::string node_id;
  std::string node_kind;
  std::string label;
  bool enabled = true;
  std::optional<std::string> created_at;
  std::optional<std::string> last_used_at;
};

// 64 lower-case hex digits of the SHA-256 of the text's bytes.
std::string sha256_hex(std::string_view text);

// ---- The client ----------------------------------------------------------------------------

struct HranaOptions {
  std::uint64_t timeout_ms = 10000;  // total per request; 0 acts as 1 ms
  // PEM certificates to trust instead of the system's roots.
  std::optional<std::string> trust_pem;
  // Epoch milliseconds of "now" where an operation reads the present; the system clock when empty.
  std::function<std::int64_t()> clock;
};

class HranaClient {
 public:
  // create_with_timeout with 10000 ms.
  static Result<HranaClient> create(std::string_view url, std::string_view auth_token);
  // MissingConfig "tursoUrl" / "tursoAuthToken" for a blank address or token (the address first);
  // Invalid for an address a credential may not go to.
  static Result<HranaClient> create_with_timeout(std::string_view url, std::string_view auth_token,
                                                 std::uint64_t timeout_ms);
  static Result<HranaClient> create_with_options(std::string_view url, std::string_view auth_token,
                                                 HranaOptions options);
  // TURSO_URL (unless blank), else HEALTH_DB_URL; TURSO_AUTH_TOKEN; 10000 ms.
  static Result<HranaClient> from_env();

  // The normalised base address.
  const std::string& base_url() const noexcept;
  std::uint64_t timeout_ms() const noexcept;

  // One HTTP request; continues the stream of `baton`, at `base_url` when it has the client's
  // origin. A failed statement inside a stream left open rolls the stream back first.
  Result<PipelineOutcome> pipeline(std::vector<Json> requests, std::optional<Json> baton = std::nullopt,
                                   std::optional<std::string> base_url = std::nullopt) const;
  // One statement in a stream of its own.
  Result<ExecData> execute(std::string_view sql, std::vector<Json> args = {}) const;
  Result<std::vector<RowMap>> query(std::string_view sql, std::vector<Json> args = {}) const;

  // Every statement of a schema text in one request (lines starting "--" dropped, split at ";");
  // the number sent.
  Result<std::uint64_t> apply_schema(std::string_view schema) const;
  // A run and its checks in one transaction; runs that started over 90 days before the run's end
  // (or before now, when that is earlier) are pruned in it.
  Result<RecordRunOutput> record_run(RecordRunInput input) const;

  Result<HealthSnapshot> snapshot(std::string_view domain, std::string_view since, std::int64_t check_limit) const;
  Result<std::vector<RunSummaryRow>> get_recent_runs(std::optional<std::string_view> domain, std::int64_t limit,
                                                     std::optional<std::string_view> run_type,
                                                     std::optional<std::string_view> since) const;
  Result<ResolverHistory> get_resolver_history(std::optional<std::string_view> domain, std::string_view resolver_id,
                                               std::int64_t limit, std::int64_t offset) const;
  Result<std::vector<ProbeNodeRow>> get_probe_nodes() const;
  Result<std::vector<NodeLastFullRun>> get_node_last_full_runs(std::optional<std::string_view> domain,
                                                               std::optional<std::string_view> since) const;

  // A missing table reads as no rows.
  Result<std::map<std::string, LifecycleRow>> get_lifecycle_states(std::string_view domain) const;
  // The updates merged over the stored rows, read and written in one transaction; the rows
  // written, 0 when nothing was (also on any failure).
  std::uint64_t upsert_lifecycle_states(std::string_view domain, std::span<const LifecycleRow> updates) const;
  // The stored state (an empty object when none or not JSON) and its time text.
  Result<std::pair<Json, std::optional<std::string>>> get_notification_state(std::string_view scope_key) const;
  // The stored state's text as kept, or nothing.
  Result<std::optional<std::string>> get_notification_state_text(std::string_view scope_key) const;
  Result<void> set_notification_state(std::string_view scope_key, const Json& state,
                                      std::string_view updated_at) const;

  Result<std::optional<ManifestRevisionRow>> get_manifest_revision(std::string_view domain,
                                                                   std::string_view kind) const;
  // (revision, allocated); (floor, false) on any failure.
  std::pair<std::int64_t, bool> allocate_manifest_revision(std::string_view domain, std::string_view kind,
                                                           std::int64_t floor,
                                                           std::optional<std::string_view> bundle_hash) const;
  bool commit_manifest_publish(std::string_view domain, std::string_view kind, std::int64_t revision,
                               std::optional<std::string_view> bundle_hash,
                               std::optional<std::string_view> reason) const;
  Result<void> ensure_edge_tree_table() const;
  Result<std::optional<EdgeTreeState>> get_edge_tree(std::string_view subtree) const;
  Result<void> upsert_edge_tree(std::string_view subtree, std::string_view files_json, std::string_view updated_at,
                                std::string_view updated_by) const;
  Result<std::optional<DeviceTokenRow>> get_device_token(std::string_view token_hash) const;
  Result<void> touch_device_token(std::string_view token_hash, std::string_view used_at) const;
  // The enabled row of the token's hash; the token itself is never sent.
  Result<std::optional<DeviceTokenRow>> verify_device_token(std::string_view token) const;

  struct Impl;

 private:
  explicit HranaClient(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::int64_t now_ms() const;

  std::shared_ptr<const Impl> impl_;
};

}  // namespace zelvik::health

// The health database's tables as client operations: schema, run recording and reads, lifecycle
// and notification state, manifest revisions, edge tree state and device ingest tokens.
#include <algorithm>

#include "detail.hpp"
#include "hrana_impl.hpp"
#include "saturate.hpp"
#include "zelvik/ota/verify.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::health {
namespace {

// 90 * 24 * 60 * 60 * 1000 ms. record_run subtracts this from a reference time to get the oldest
// start time a run may have and still be kept.
constexpr std::int64_t kRetentionMs = 7776000000;  // 90 days
// Each row binds one placeholder per column, so this caps the variables of a statement: 40 * 23 =
// 920 for check_results and 40 * 20 = 800 for source_lifecycle. Both stay under 999, the default
// variable limit of older SQLite builds. Work the products out again before adding columns or
// raising this number.
constexpr std::size_t kRowsPerInsert = 40;

// The revision methods and record_run refuse other domains before sending anything. The read
// methods do not call this, so an unknown domain there simply matches no rows.
bool is_domain(std::string_view d) { return d == "vod" || d == "sports"; }
bool is_manifest_kind(std::string_view k) { return k == "video" || k == "html"; }

// An absent value is bound as SQL NULL, while a present but empty string stays an empty string.
// The two overloads take the owned strings of row structs and the string views of method
// parameters.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json text_or_null(std::optional<std::string_view> text) { return text ? Json(std::string(*text)) : Json(nullptr); }
Json int_or_null(const std::optional<std::int64_t>& v) { return v ? Json(*v) : Json(nullptr); }

std::string joined(std::span<const std::string_view> names, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += separator;
    out += names[i];
  }
  return out;
}

// "(?, ?, ..., ?)" with n placeholders.
std::string row_group(std::size_t n) {
  std::string out = "(";
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out + ")";
}

// The VALUES list of a multi-row insert: groups(2, 3) gives "(?, ?, ?), (?, ?, ?)". Zero rows
// would give an empty list, which is not valid SQL, so the insert loops build a statement only
// when at least one row remains.
std::string groups(std::size_t rows, std::size_t columns) {
  const std::string group = row_group(columns);
  std::string out;
  for (std::size_t i = 0; i < rows; ++i) {
    if (i) out += ", ";
    out += group;
  }
  return out;
}

// A transaction carried across pipeline calls by the stream's baton. Every step but the last
// must leave the stream open; a failed statement has already been rolled back by `pipeline`.
class Stream {
 public:
  // Holds a reference only, so the client must outlive the stream. There is no destructor that
  // rolls back: a caller that stops after a successful step has to call roll_back itself.
  explicit Stream(const HranaClient& client) : client_(client) {}

  Result<PipelineOutcome> step(std::vector<Json> requests, bool last = false) {
    auto outcome = client_.pipeline(std::move(requests), baton_, base_);
    if (!outcome) {
      // The failed call has already been rolled back, so clearing the flag turns a later roll_back
      // into a no-op instead of sending a second one with an old baton.
      open_ = false;
      return outcome;
    }
    // The baton is taken afresh from each reply, because the next call has to continue from the
    // latest one. The base address is replaced only when the reply names one; otherwise the
    // address learned earlier still applies.
    baton_ = outcome->baton;
    if (outcome->base_url) base_ = outcome->base_url;
    open_ = baton_.has_value();
    // No baton means the server has closed the stream. Going on would run the remaining statements
    // outside the transaction, so this is an error unless the caller said the step was the last.
    if (!last && !open_) return HealthError::request("Turso stream ended inside a transaction");
    return outcome;
  }

  // Ends an open stream with a roll-back; its result is not looked at.
  void roll_back() {
    if (!open_) return;
    (void)client_.pipeline({execute_request("ROLLBACK;", {}), close_request()}, baton_, base_);
    open_ = false;
  }

 private:
  const HranaClient& client_;
  std::optional<Json> baton_;
  std::optional<std::string> base_;
  bool open_ = false;
};

std::optional<std::string> opt_str(const RowMap& row, std::string_view column) { return cell_str(row, column); }
std::string str_or(const RowMap& row, std::string_view column, std::string fallback) {
  return cell_str(row, column).value_or(std::move(fallback));
}

ProbeNodeRow node_row_from_map(const RowMap& row) {
  ProbeNodeRow n;
  n.node_id = str_or(row, "node_id", "");
  n.display_name = str_or(row, "display_name", "");
  n.node_kind = str_or(row, "node_kind", "");
  n.meta = str_or(row, "meta", "{}");
  n.last_seen_at = opt_str(row, "last_seen_at");
  return n;
}

// Reads the result at one statement's position in a pipeline call. A position past the end gives
// an empty vector, so a missing result looks the same to the caller as a query that matched no
// rows.
template <class T, class F>
std::vector<T> read_rows(const std::vector<ExecData>& results, std::size_t index, F&& reader) {
  std::vector<T> out;
  if (index >= results.size()) return out;
  for (const RowMap& row : results[index].row_maps()) out.push_back(reader(row));
  return out;
}

std::map<std::string, LifecycleRow> lifecycle_by_id(const ExecData& data) {
  std::map<std::string, LifecycleRow> out;
  for (const RowMap& row : data.row_maps()) {
    LifecycleRow r = lifecycle_row_from_map(row);
    if (!r.resolver_id) continue;
    // The id is copied out first because the row that owns it is moved into the map in the same
    // call. If an id occurs twice, the later row replaces the earlier one.
    std::string id = *r.resolver_id;
    out.insert_or_assign(std::move(id), std::move(r));
  }
  return out;
}

// The insert in record_run takes its column list from this array and binds its values by position.
// A column added, removed or moved here needs the same change in that value list, or values land
// in the wrong columns.
constexpr std::string_view kCheckColumns[] = {
    "run_id",     "domain",        "node_id",      "resolver_id", "kind",         "media_types",
    "status",     "stage",         "latency_ms",   "resolve_ok",  "playback_ok",  "playback_ms",
    "resolution", "stream_probed", "stream_url",   "probe_status", "note",        "error_message",
    "stack",      "repro_command", "board_meta",   "checked_at",  "failure_class"};

// The order must match the value list in upsert_lifecycle_states. The first two entries are the
// conflict key and have to stay first, because the update list there is built from index 2
// onwards.
constexpr std::string_view kLifecycleColumns[] = {
    "domain",          "resolver_id",         "state",          "reason",          "failure_class",
    "state_changed_at", "next_probe_at",      "backoff_step",   "recovery_passes", "recovery_target",
    "quarantine_count_24h", "last_quarantined_at", "last_version", "manual_override", "override_note",
    "effective_priority", "latency_tier",     "reliability_tier", "priority_updated_at", "updated_at"};

Json bool_or_null(const std::optional<bool>& b) { return b ? Json(*b ? 1 : 0) : Json(nullptr); }

}  // namespace

// ---- Row readers --------------------------------------------------------------------------

RunSummaryRow run_row_from_map(const RowMap& row) {
  RunSummaryRow r;
  r.id = cell_i64(row, "id");
  r.started_at = opt_str(row, "started_at");
  r.finished_at = opt_str(row, "finished_at");
  // finished_ms comes from the finish time when that is present and parses, and otherwise from the
  // start time, so an unfinished run can still be placed in time. It stays unset when neither
  // gives a value.
  if (r.finished_at) r.finished_ms = parse_iso_ms(*r.finished_at);
  if (!r.finished_ms && r.started_at) r.finished_ms = parse_iso_ms(*r.started_at);
  r.domain = str_or(row, "domain", "");
  r.node_id = str_or(row, "node_id", "");
  r.command = str_or(row, "command", "");
  // Columns that are absent from the query take the same defaults as empty cells, so this reader
  // works both for SELECT * and for a shorter column list. A row without a run type counts as
  // "full" and one without a status as "PASS".
  r.run_type = str_or(row, "run_type", "full");
  r.overall_status = str_or(row, "overall_status", "PASS");
  r.duration_ms = cell_i64(row, "duration_ms").value_or(0);
  r.total_count = cell_i64(row, "total_count").value_or(0);
  r.pass_count = cell_i64(row, "pass_count").value_or(0);
  r.no_streams_count = cell_i64(row, "no_streams_count").value_or(0);
  r.unsupported_count = cell_i64(row, "unsupported_count").value_or(0);
  r.fail_count = cell_i64(row, "fail_count").value_or(0);
  return r;
}

RollupCheck check_row_from_map(const RowMap& row) {
  RollupCheck c;
  c.id = cell_i64(row, "id");
  c.run_id = cell_i64(row, "run_id");
  c.latency_ms = cell_i64(row, "latency_ms");
  c.playback_ms = cell_i64(row, "playback_ms");
  c.probe_status = cell_i64(row, "probe_status");
  c.domain = str_or(row, "domain", "");
  c.node_id = str_or(row, "node_id", "");
  c.resolver_id = str_or(row, "resolver_id", "");
  c.kind = str_or(row, "kind", "");
  // A missing column is handed over as a null value, so the normalizer decides on the result for
  // that case too.
  auto types = row.find("media_types");
  c.media_types = normalize_media_types(types != row.end() ? types->second : Json());
  c.status = str_or(row, "status", "PASS");
  c.stage = opt_str(row, "stage");
  c.failure_class = opt_str(row, "failure_class");
  c.resolution = opt_str(row, "resolution");
  c.stream_probed = opt_str(row, "stream_probed");
  c.stream_url = opt_str(row, "stream_url");
  c.note = opt_str(row, "note");
  c.error_message = opt_str(row, "error_message");
  c.stack = opt_str(row, "stack");
  c.repro_command = opt_str(row, "repro_command");
  c.resolve_ok = cell_bool(row, "resolve_ok");
  c.playback_ok = cell_bool(row, "playback_ok");
  c.checked_at = opt_str(row, "checked_at");
  if (c.checked_at) c.checked_ms = parse_iso_ms(*c.checked_at);
  // record_run stores this value as JSON text, so a string cell is parsed back into JSON. A cell
  // of another type, null included, is taken over as it stands.
  if (auto meta = row.find("board_meta"); meta != row.end()) {
    if (meta->second.is_string()) {
      c.board_meta = support::parse_json(meta->second.get_ref<const std::string&>());
    } else {
      c.board_meta = meta->second;
    }
  }
  return c;
}

LifecycleRow lifecycle_row_from_map(const RowMap& row) {
  LifecycleRow r;
  r.domain = opt_str(row, "domain");
  r.resolver_id = opt_str(row, "resolver_id");
  r.state = str_or(row, "state", "ACTIVE");
  r.reason = opt_str(row, "reason");
  r.failure_class = opt_str(row, "failure_class");
  r.state_changed_at = opt_str(row, "state_changed_at");
  r.next_probe_at = opt_str(row, "next_probe_at");
  r.backoff_step = cell_i64(row, "backoff_step").value_or(0);
  r.recovery_passes = cell_i64(row, "recovery_passes").value_or(0);
  // A row without a stored target, or a query that leaves the column out, gets a target of 6
  // passes here, whereas the other counters start at 0.
  r.recovery_target = cell_i64(row, "recovery_target").value_or(6);
  r.quarantine_count_24h = cell_i64(row, "quarantine_count_24h").value_or(0);
  r.last_quarantined_at = opt_str(row, "last_quarantined_at");
  r.last_version = opt_str(row, "last_version");
  r.manual_override = opt_str(row, "manual_override");
  r.override_note = opt_str(row, "override_note");
  r.effective_priority = cell_i64(row, "effective_priority");
  r.latency_tier = opt_str(row, "latency_tier");
  r.reliability_tier = opt_str(row, "reliability_tier");
  r.priority_updated_at = opt_str(row, "priority_updated_at");
  r.updated_at = opt_str(row, "updated_at");
  // Every lifecycle row read from the database passes through the normalizer, so callers get the
  // normalized form and not the raw cells.
  return normalize_lifecycle_row(std::move(r));
}

// ---- Schema and run recording -------------------------------------------------------------

Result<std::uint64_t> HranaClient::apply_schema(std::string_view schema) const {
  std::string kept;
  std::size_t start = 0;
  bool first = true;
  while (start <= schema.size()) {
    std::size_t end = schema.find('\n', start);
    if (end == std::string_view::npos) end = schema.size();
    std::string_view line = schema.substr(start, end - start);
    // Windows line ends are cut down to '\n' before the line is tested and kept.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Comment lines have to go before the split below: a semicolon within one would otherwise cut
    // the text there and send the remainder of the comment as a statement.
    if (!support::trim_start(line).starts_with("--")) {
      if (!first) kept += '\n';
      kept += line;
      first = false;
    }
    if (end == schema.size()) break;
    start = end + 1;
  }
  std::vector<Json> requests;
  std::string_view rest = kept;
  while (true) {
    const std::size_t semi = rest.find(';');
    // When no semicolon is left, semi is npos and substr takes the whole remainder, so a last
    // statement without its semicolon is still sent. Pieces that are blank after trimming, such as
    // the text after the final semicolon, are skipped.
    const std::string_view statement = support::trim(rest.substr(0, semi));
    if (!statement.empty()) requests.push_back(execute_request(statement, {}));
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  // Counted before the close request is added, so that request is not part of the result. A schema
  // with no statements returns 0 without contacting the server.
  const std::uint64_t count = requests.size();
  if (count == 0) return std::uint64_t{0};
  requests.push_back(close_request());
  auto outcome = pipeline(std::move(requests));
  if (!outcome) return std::move(outcome).error();
  return count;
}

// Normalizes and counts the checks first, then writes node, run, checks and pruning in one
// transaction. Both input checks come before the first call, so a refused run leaves the database
// untouched. The caller gets its counts and run id only after the COMMIT succeeded.
Result<RecordRunOutput> HranaClient::record_run(RecordRunInput in) const {
  if (!is_domain(in.domain)) return HealthError::invalid("invalid domain: " + in.domain);
  if (support::is_blank(in.node_id)) return HealthError::invalid("nodeId is required");

  // The clock is read once, so the default finish time and the pruning below work from the same
  // moment. A missing start time falls back to the finish time, and checks without a time of their
  // own get the finish time as well.
  const std::int64_t now = now_ms();
  const std::string finished = !in.finished_at.empty() ? in.finished_at : format_iso_ms(now);
  const std::string started = !in.started_at.empty() ? in.started_at : finished;

  RecordRunOutput out;
  std::vector<RecordCheck> checks;
  checks.reserve(in.checks.size());
  for (RecordCheck& c : in.checks) {
    // A check without a resolver id is neither counted nor stored, so total_count equals the
    // number of check rows inserted.
    if (support::is_blank(c.resolver_id)) continue;
    // The status is put in upper case before the comparisons below, which are case-sensitive:
    // "pass" counts as "PASS". An empty status also becomes "PASS".
    c.status = c.status.empty() ? "PASS" : detail::ascii_upper(c.status);
    const bool failed = detail::is_failed_status(c.status);
    // A failed check that came without an error message takes its note as the message. The note
    // itself is kept.
    if (!c.error_message && failed) c.error_message = c.note;
    if (c.checked_at.empty()) c.checked_at = finished;
    // The counts are taken before the check is moved away below. A status that meets none of the
    // tests still adds to the total, so the four partial counts need not sum to it.
    ++out.total_count;
    if (c.status == "PASS") ++out.pass_count;
    if (c.status == "NO_LIVE_STREAMS") ++out.no_streams_count;
    if (c.status == "UNSUPPORTED") ++out.unsupported_count;
    if (failed) ++out.fail_count;
    checks.push_back(std::move(c));
  }
  // Only failures turn a run to "FAIL". Checks with no live streams or an unsupported source do
  // not, and a run with no checks at all is a "PASS".
  out.overall_status = out.fail_count > 0 ? "FAIL" : "PASS";
  std::string run_type;
  // An unknown run type is not an error; it is worked out from the command as if none had been
  // given. A command containing "--only" or "--type" gives "targeted", any other gives "full".
  // "retry" is never derived, so the caller has to state it.
  if (in.run_type && (*in.run_type == "full" || *in.run_type == "retry" || *in.run_type == "targeted")) {
    run_type = *in.run_type;
  } else {
    const bool targeted = in.command.find("--only") != std::string::npos || in.command.find("--type") != std::string::npos;
    run_type = targeted ? "targeted" : "full";
  }
  const std::string display_name = in.display_name.value_or(in.node_id);
  const std::string node_kind = in.node_kind.value_or("node-cloud");
  // Metadata that is not a JSON object is treated like missing metadata.
  const Json meta = in.meta && in.meta->is_object() ? Json(support::write_json(*in.meta)) : Json(nullptr);

  // One transaction over four calls, each sent only once every earlier statement succeeded: a
  // Hrana server runs every statement of a call even after one failed, so a COMMIT sharing a
  // call with the writes would keep part of them.
  Stream stream(*this);
  if (auto r = stream.step({execute_request("PRAGMA foreign_keys = ON;", {}), execute_request("BEGIN IMMEDIATE;", {})});
      !r) {
    return std::move(r).error();
  }

  // The metadata is bound twice because the insert and the update treat null differently. A new
  // node gets '{}', while a known node keeps its stored value. Using excluded.meta in the update
  // would not do: it already holds '{}' by then and would wipe the stored metadata.
  const Json node_args[] = {in.node_id, display_name, node_kind, finished, meta, meta};
  const Json run_args[] = {in.domain,         in.node_id,          started,         finished,
                           in.duration_ms,    in.command,          out.total_count, out.pass_count,
                           out.no_streams_count, out.unsupported_count, out.fail_count, out.overall_status,
                           run_type};
  // The node is written before the run that names it. The run insert must stay second, because its
  // id is read from results[1] below, and the check rows need that id, so they cannot travel in
  // this call.
  auto inserted = stream.step({
      execute_request("INSERT INTO probe_nodes (node_id, display_name, node_kind, last_seen_at, meta) "
                      "VALUES (?, ?, ?, ?, COALESCE(?, '{}')) "
                      "ON CONFLICT(node_id) DO UPDATE SET display_name = excluded.display_name, "
                      "node_kind = excluded.node_kind, last_seen_at = excluded.last_seen_at, "
                      "meta = COALESCE(?, probe_nodes.meta);",
                      node_args),
      execute_request("INSERT INTO runs (domain, node_id, started_at, finished_at, duration_ms, command, "
                      "total_count, pass_count, no_streams_count, unsupported_count, fail_count, overall_status, "
                      "run_type) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id;",
                      run_args),
  });
  if (!inserted) return std::move(inserted).error();
  std::optional<std::int64_t> run_id;
  if (inserted->results.size() >= 2) {
    const ExecData& insert = inserted->results[1];
    // The id from RETURNING is preferred; the row id reported with the result is the fallback.
    if (auto row = insert.first_row()) run_id = cell_i64(*row, "id");
    if (!run_id) run_id = insert.last_insert_rowid;
  }
  if (!run_id) {
    // Both inserts succeeded, so nothing has been rolled back yet and the stream is still open.
    // Returning without this would leave the transaction and its write lock to the server.
    stream.roll_back();
    return HealthError::invalid("the run insert returned no id");
  }
  out.run_id = *run_id;

  std::vector<Json> writes;
  const std::string columns = joined(kCheckColumns, ", ");
  // Splits the checks into statements of up to 40 rows: 95 checks give inserts of 40, 40 and 15.
  // With no checks the loop does nothing and the call below carries only the pruning statement.
  for (std::size_t begin = 0; begin < checks.size(); begin += kRowsPerInsert) {
    const std::size_t n = std::min(kRowsPerInsert, checks.size() - begin);
    std::vector<Json> args;
    args.reserve(n * std::size(kCheckColumns));
    for (std::size_t i = begin; i < begin + n; ++i) {
      const RecordCheck& c = checks[i];
      Json types = Json::array();
      for (const std::string& t : c.media_types) types.push_back(t);
      // The values follow kCheckColumns one for one. Elements of a braced list are const, so each
      // is copied into v, and it is that copy which is moved into args.
      for (Json v : {Json(*run_id), Json(in.domain), Json(in.node_id), Json(c.resolver_id), Json(c.kind),
                     Json(support::write_json(types)), Json(c.status), text_or_null(c.stage),
                     int_or_null(c.latency_ms), bool_or_null(c.resolve_ok), bool_or_null(c.playback_ok),
                     int_or_null(c.playback_ms), text_or_null(c.resolution), text_or_null(c.stream_probed),
                     text_or_null(c.stream_url), int_or_null(c.probe_status), text_or_null(c.note),
                     text_or_null(c.error_message), text_or_null(c.stack), text_or_null(c.repro_command),
                     c.board_meta ? Json(support::write_json(*c.board_meta)) : Json(nullptr), Json(c.checked_at),
                     text_or_null(c.failure_class)}) {
        args.push_back(std::move(v));
      }
    }
    writes.push_back(execute_request(
        "INSERT INTO check_results (" + columns + ") VALUES " + groups(n, std::size(kCheckColumns)) + ";", args));
  }
  // A device clock set ahead must not delete history: prune from the earlier of the run's end and
  // now. A finish time that does not parse prunes nothing newer than 90 days before the epoch.
  const auto finished_ms = parse_iso_ms(finished);
  // If the run finished 100 days ago, the cutoff lies 190 days back, so recording an old run does
  // not prune it at once. If its finish time is 10 days ahead, min picks now and the cutoff is 90
  // days back.
  const std::int64_t cutoff =
      finished_ms ? detail::sat_sub(std::min(*finished_ms, now), kRetentionMs) : -kRetentionMs;
  const Json prune_args[] = {format_iso_ms(cutoff)};
  // The cutoff is compared as text, which matches time order only while start times are stored in
  // the same ISO form as format_iso_ms writes. There is no domain filter, so recording a run for
  // one domain also prunes old runs of the other.
  writes.push_back(execute_request("DELETE FROM runs WHERE started_at < ?;", prune_args));
  if (auto r = stream.step(std::move(writes)); !r) return std::move(r).error();
  // The COMMIT goes alone with the close request, after every write has been confirmed. This step
  // is marked as last because the stream is expected to end here.
  if (auto r = stream.step({execute_request("COMMIT;", {}), close_request()}, true); !r) {
    return std::move(r).error();
  }
  return out;
}

// ---- Reads --------------------------------------------------------------------------------

Result<HealthSnapshot> HranaClient::snapshot(std::string_view domain, std::string_view since,
                                             std::int64_t check_limit) const {
  const Json d(std::string{domain});
  const Json s(std::string{since});
  const Json run_args[] = {d, s};
  // The check limit is passed on unchanged, unlike in the paged reads below. SQLite takes a
  // negative LIMIT as no limit, so the caller has to choose a sensible value.
  const Json check_args[] = {d, s, Json(check_limit)};
  const Json lifecycle_args[] = {d};
  // Fetches all four tables in one round trip. The statements name only some of the columns, and
  // the row readers fill the others with defaults, so a check from here has no id, run id or stack
  // even when the table holds them.
  auto outcome = pipeline({
      execute_request("SELECT node_id, display_name, node_kind, last_seen_at, meta FROM probe_nodes ORDER BY node_id;",
                      {}),
      execute_request("SELECT id, domain, node_id, started_at, finished_at, duration_ms, command, total_count, "
                      "pass_count, no_streams_count, unsupported_count, fail_count, overall_status, run_type "
                      "FROM runs WHERE domain = ? AND started_at >= ? ORDER BY id DESC LIMIT 400;",
                      run_args),
      execute_request("SELECT domain, node_id, resolver_id, kind, media_types, status, stage, latency_ms, "
                      "resolution, stream_url, probe_status, note, error_message, repro_command, board_meta, "
                      "checked_at, failure_class FROM check_results WHERE domain = ? AND checked_at >= ? "
                      "ORDER BY id DESC LIMIT ?;",
                      check_args),
      execute_request("SELECT domain, resolver_id, state, reason, failure_class, next_probe_at, recovery_passes, "
                      "recovery_target, manual_override FROM source_lifecycle WHERE domain = ? ORDER BY resolver_id;",
                      lifecycle_args),
      close_request(),
  });
  if (!outcome) return std::move(outcome).error();
  HealthSnapshot out;
  // The indexes follow the order of the statements above, so reordering or inserting a statement
  // means changing them too.
  out.nodes = read_rows<ProbeNodeRow>(outcome->results, 0, node_row_from_map);
  out.runs = read_rows<RunSummaryRow>(outcome->results, 1, run_row_from_map);
  out.checks = read_rows<RollupCheck>(outcome->results, 2, check_row_from_map);
  out.lifecycle = read_rows<LifecycleRow>(outcome->results, 3, lifecycle_row_from_map);
  return out;
}

Result<std::vector<RunSummaryRow>> HranaClient::get_recent_runs(std::optional<std::string_view> domain,
                                                                std::int64_t limit,
                                                                std::optional<std::string_view> run_type,
                                                                std::optional<std::string_view> since) const {
  // Each filter adds its condition and its argument together, which keeps the placeholders and
  // values in step. Since and domain together give "WHERE started_at >= ? AND domain = ?",
  // followed by the limit as the last argument.
  std::vector<std::string> conditions;
  std::vector<Json> args;
  if (since) {
    conditions.emplace_back("started_at >= ?");
    args.emplace_back(std::string(*since));
  }
  if (domain && !domain->empty()) {
    conditions.emplace_back("domain = ?");
    args.emplace_back(std::string(*domain));
  }
  // An unknown run type is ignored, so the result then holds runs of all types instead of none.
  if (run_type && (*run_type == "full" || *run_type == "retry" || *run_type == "targeted")) {
    conditions.emplace_back("run_type = ?");
    args.emplace_back(std::string(*run_type));
  }
  std::string sql = "SELECT * FROM runs";
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i ? " AND " : " WHERE ") + conditions[i];
  sql += " ORDER BY id DESC LIMIT ?;";
  args.emplace_back(std::max<std::int64_t>(limit, 1));
  auto rows = query(sql, std::move(args));
  if (!rows) return std::move(rows).error();
  std::vector<RunSummaryRow> out;
  out.reserve(rows->size());
  for (const RowMap& row : *rows) out.push_back(run_row_from_map(row));
  return out;
}

Result<ResolverHistory> HranaClient::get_resolver_history(std::optional<std::string_view> domain,
                                                          std::string_view resolver_id, std::int64_t limit,
                                                          std::int64_t offset) const {
  // The limit is at least 1 and the offset at least 0: a request for limit 0 and offset -5 reads
  // one row from the start. The result reports these adjusted values, not the requested ones.
  const std::int64_t page = std::max<std::int64_t>(limit, 1);
  const std::int64_t skip = std::max<std::int64_t>(offset, 0);
  std::string filter = " WHERE resolver_id = ?";
  std::vector<Json> args = {std::string(resolver_id)};
  if (domain && !domain->empty()) {
    filter += " AND domain = ?";
    args.emplace_back(std::string(*domain));
  }
  // The page query has two more placeholders than the count query, so it gets its own copy of the
  // arguments. The shared filter text keeps the total and the page on the same set of rows.
  std::vector<Json> page_args = args;
  page_args.emplace_back(page);
  page_args.emplace_back(skip);
  auto outcome = pipeline({execute_request("SELECT COUNT(*) AS count FROM check_results" + filter + ";", args),
                           execute_request("SELECT * FROM check_results" + filter + " ORDER BY id DESC LIMIT ? OFFSET ?;",
                                           page_args),
                           close_request()});
  if (!outcome) return std::move(outcome).error();
  ResolverHistory out;
  out.resolver_id = std::string(resolver_id);
  if (!outcome->results.empty()) {
    // The total covers every row that matches the filter, not just this page, so a caller can tell
    // whether more pages follow.
    if (auto row = outcome->results[0].first_row()) out.total = cell_i64(*row, "count").value_or(0);
  }
  out.checks = read_rows<RollupCheck>(outcome->results, 1, check_row_from_map);
  out.limit = page;
  out.offset = skip;
  return out;
}

Result<std::vector<ProbeNodeRow>> HranaClient::get_probe_nodes() const {
  auto rows = query("SELECT node_id, display_name, node_kind, last_seen_at, meta FROM probe_nodes ORDER BY node_id;");
  if (!rows) return std::move(rows).error();
  std::vector<ProbeNodeRow> out;
  for (const RowMap& row : *rows) out.push_back(node_row_from_map(row));
  return out;
}

Result<std::vector<NodeLastFullRun>> HranaClient::get_node_last_full_runs(std::optional<std::string_view> domain,
                                                                          std::optional<std::string_view> since) const {
  // The start time is the first placeholder in the SQL, so its argument has to come before the
  // domain. Without a lower bound, the epoch stands in, which keeps the statement the same in both
  // cases.
  std::vector<Json> args = {std::string(since.value_or("1970-01-01T00:00:00.000Z"))};
  // An always-true condition keeps the text after AND valid when there is no domain to filter by.
  std::string condition = "1 = 1";
  if (domain && !domain->empty()) {
    condition = "domain = ?";
    args.emplace_back(std::string(*domain));
  }
  auto rows = query("SELECT node_id, MAX(finished_at) AS finished_at\n        FROM runs\n       "
                    "WHERE run_type = 'full' AND started_at >= ? AND " +
                        condition + "\n       GROUP BY node_id;",
                    std::move(args));
  if (!rows) return std::move(rows).error();
  std::vector<NodeLastFullRun> out;
  // MAX compares the finish times as text, which gives the latest one for ISO times of one form.
  // Nodes without a matching full run are absent from the result.
  for (const RowMap& row : *rows) out.push_back({str_or(row, "node_id", ""), "full", opt_str(row, "finished_at")});
  return out;
}

// ---- Lifecycle and notification state -----------------------------------------------------

Result<std::map<std::string, LifecycleRow>> HranaClient::get_lifecycle_states(std::string_view domain) const {
  auto data = execute("SELECT * FROM source_lifecycle WHERE domain = ? ORDER BY resolver_id;", {std::string(domain)});
  if (!data) {
    // A database without this table is read as one with no lifecycle rows. The case is recognised
    // by SQLite's message text, and every other error is passed on.
    if (support::ascii_lower(data.error().message()).find("no such table") != std::string::npos) {
      return std::map<std::string, LifecycleRow>{};
    }
    return std::move(data).error();
  }
  return lifecycle_by_id(*data);
}

// Merges the updates with the stored rows and writes the result back in one transaction. Returns
// the number of rows written. 0 means either that there was nothing to write or that a step
// failed; the two cannot be told apart.
std::uint64_t HranaClient::upsert_lifecycle_states(std::string_view domain,
                                                   std::span<const LifecycleRow> updates) const {
  std::vector<LifecycleRow> kept;
  for (const LifecycleRow& u : updates) {
    // Updates without a resolver id are left out, since the id is half of the table's key.
    if (u.resolver_id && !u.resolver_id->empty()) kept.push_back(u);
  }
  if (kept.empty()) return 0;

  // The stored rows are read inside the write's transaction, so a change made between the read
  // and the write cannot be lost; a failed read writes nothing, since merging over no rows would
  // clear stored overrides, notes, tiers and versions.
  Stream stream(*this);
  const Json read_args[] = {std::string(domain)};
  auto read = stream.step({execute_request("BEGIN IMMEDIATE;", {}),
                           execute_request("SELECT * FROM source_lifecycle WHERE domain = ? ORDER BY resolver_id;",
                                           read_args)});
  // After a failed call the stream is already marked closed and the roll-back does nothing. It
  // matters when the call succeeded but returned too few results, because the transaction is then
  // still open.
  if (!read || read->results.size() < 2) {
    stream.roll_back();
    return 0;
  }
  std::vector<LifecycleRow> stored;
  for (auto& [id, row] : lifecycle_by_id(read->results[1])) stored.push_back(std::move(row));
  const std::vector<LifecycleRow> merged = merge_lifecycle_updates(stored, kept);

  const std::string now = format_iso_ms(now_ms());
  const std::string columns = joined(kLifecycleColumns, ", ");
  std::string update_list;
  // Starts at 2 to leave out domain and resolver_id, the conflict key. The list begins "state =
  // excluded.state, reason = excluded.reason" and covers every other column, so a conflicting row
  // is replaced in full by the merged one. That is why the merge must already carry the stored
  // values.
  for (std::size_t i = 2; i < std::size(kLifecycleColumns); ++i) {
    if (i > 2) update_list += ", ";
    update_list += std::string(kLifecycleColumns[i]) + " = excluded." + std::string(kLifecycleColumns[i]);
  }
  // Missing and empty times are both replaced by the one timestamp taken above, so all rows of a
  // batch that need a default get the same time.
  auto time_or_now = [&now](const std::optional<std::string>& t) { return t && !t->empty() ? *t : now; };
  std::vector<Json> writes;
  for (std::size_t begin = 0; begin < merged.size(); begin += kRowsPerInsert) {
    const std::size_t n = std::min(kRowsPerInsert, merged.size() - begin);
    std::vector<Json> args;
    args.reserve(n * std::size(kLifecycleColumns));
    for (std::size_t i = begin; i < begin + n; ++i) {
      const LifecycleRow& r = merged[i];
      for (Json v : {Json(r.domain.value_or(std::string(domain))), Json(r.resolver_id.value_or("")), Json(r.state),
                     text_or_null(r.reason), text_or_null(r.failure_class), Json(time_or_now(r.state_changed_at)),
                     Json(time_or_now(r.next_probe_at)), Json(r.backoff_step), Json(r.recovery_passes),
                     Json(r.recovery_target), Json(r.quarantine_count_24h), text_or_null(r.last_quarantined_at),
                     text_or_null(r.last_version), text_or_null(r.manual_override), text_or_null(r.override_note),
                     int_or_null(r.effective_priority), text_or_null(r.latency_tier), text_or_null(r.reliability_tier),
                     text_or_null(r.priority_updated_at), Json(time_or_now(r.updated_at))}) {
        args.push_back(std::move(v));
      }
    }
    writes.push_back(execute_request("INSERT INTO source_lifecycle (" + columns + ") VALUES " +
                                         groups(n, std::size(kLifecycleColumns)) +
                                         "\n               ON CONFLICT(domain, resolver_id) DO UPDATE SET " +
                                         update_list + ";",
                                     args));
  }
  // A failure in this call or the next has already been rolled back, so returning 0 is enough
  // here.
  if (!stream.step(std::move(writes))) return 0;
  if (!stream.step({execute_request("COMMIT;", {}), close_request()}, true)) return 0;
  return merged.size();
}

// Returns the state as the stored text, without parsing it. An unknown scope gives an empty
// optional and not an error.
Result<std::optional<std::string>> HranaClient::get_notification_state_text(std::string_view scope_key) const {
  auto rows = query("SELECT state, updated_at FROM notification_state WHERE scope_key = ?;", {std::string(scope_key)});
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::optional<std::string>{};
  return cell_str(rows->front(), "state");
}

Result<std::pair<Json, std::optional<std::string>>> HranaClient::get_notification_state(
    std::string_view scope_key) const {
  auto rows = query("SELECT state, updated_at FROM notification_state WHERE scope_key = ?;", {std::string(scope_key)});
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::pair<Json, std::optional<std::string>>{Json::object(), std::nullopt};
  const RowMap& row = rows->front();
  // Stored text that does not parse is read as an empty object, the same state as for an unknown
  // scope. The second value helps to tell them apart: an unknown scope never has an update time.
  Json state = Json::object();
  if (auto text = cell_str(row, "state")) {
    if (auto parsed = support::parse_json(*text)) state = std::move(*parsed);
  }
  return std::pair<Json, std::optional<std::string>>{std::move(state), cell_str(row, "updated_at")};
}

// Replaces the whole state of the scope. Nothing is merged and no earlier update time is compared,
// so of two writers the later one wins.
Result<void> HranaClient::set_notification_state(std::string_view scope_key, const Json& state,
                                                 std::string_view updated_at) const {
  auto done = execute(
      "INSERT INTO notification_state (scope_key, state, updated_at) VALUES (?, ?, ?)\n         "
      "ON CONFLICT(scope_key) DO UPDATE SET state = excluded.state, updated_at = excluded.updated_at;",
      {std::string(scope_key), support::write_json(state), std::string(updated_at)});
  if (!done) return std::move(done).error();
  return {};
}

// ---- Manifest revisions, edge tree state, device tokens ------------------------------------

Result<std::optional<ManifestRevisionRow>> HranaClient::get_manifest_revision(std::string_view domain,
                                                                              std::string_view kind) const {
  auto rows = query("SELECT domain, kind, current_revision, last_bundle_hash, last_published_at, last_reason "
                    "FROM manifest_revisions WHERE domain = ? AND kind = ?;",
                    {std::string(domain), std::string(kind)});
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::optional<ManifestRevisionRow>{};
  const RowMap& row = rows->front();
  // Empty key cells fall back to the requested domain and kind, and a missing revision becomes 0.
  return std::optional<ManifestRevisionRow>(ManifestRevisionRow{
      str_or(row, "domain", std::string(domain)), str_or(row, "kind", std::string(kind)),
      cell_i64(row, "current_revision").value_or(0), opt_str(row, "last_bundle_hash"),
      opt_str(row, "last_published_at"), opt_str(row, "last_reason")});
}

// Returns the revision to use and whether a new one was reserved. Any failure gives the floor and
// false, so false alone does not tell an unchanged bundle from a failed call. The new hash is not
// stored here; commit_manifest_publish does that, so asking again with a new hash before that
// commit reserves a further number.
std::pair<std::int64_t, bool> HranaClient::allocate_manifest_revision(
    std::string_view domain, std::string_view kind, std::int64_t floor,
    std::optional<std::string_view> bundle_hash) const {
  if (!is_domain(domain) || !is_manifest_kind(kind)) return {floor, false};
  const Json key[] = {std::string(domain), std::string(kind)};
  Stream stream(*this);
  // Taking the write lock before the read keeps two callers from reading the same revision and
  // reserving the same number. The insert makes sure the row exists, so that the update below has
  // one to change.
  auto read = stream.step({execute_request("BEGIN IMMEDIATE;", {}),
                           execute_request("INSERT INTO manifest_revisions (domain, kind) VALUES (?, ?) "
                                           "ON CONFLICT(domain, kind) DO NOTHING;",
                                           key),
                           execute_request("SELECT current_revision, last_bundle_hash FROM manifest_revisions "
                                           "WHERE domain = ? AND kind = ?;",
                                           key)});
  if (!read) return {floor, false};
  std::int64_t current = 0;
  std::optional<std::string> stored;
  if (read->results.size() >= 3) {
    if (auto row = read->results[2].first_row()) {
      current = cell_i64(*row, "current_revision").value_or(0);
      stored = cell_str(*row, "last_bundle_hash");
    }
  }
  const bool unchanged = stored == (bundle_hash ? std::optional<std::string>(std::string(*bundle_hash)) : std::nullopt);
  // With 7 stored and a changed hash, a floor of 5 gives 8 and a floor of 20 gives 20. With the
  // same hash the result is 7 and the row is left alone.
  const std::int64_t value = unchanged ? current : std::max(floor, detail::sat_add(current, 1));
  std::vector<Json> finish;
  if (!unchanged) {
    const Json update_args[] = {value, std::string(domain), std::string(kind)};
    finish.push_back(execute_request("UPDATE manifest_revisions SET current_revision = ? WHERE domain = ? AND kind = ?;",
                                     update_args));
  }
  // The COMMIT may share this call, unlike in record_run: the update is the only write here, so if
  // it fails there is nothing but the bare key row for the COMMIT to keep.
  finish.push_back(execute_request("COMMIT;", {}));
  finish.push_back(close_request());
  if (!stream.step(std::move(finish), true)) return {floor, false};
  return {value, !unchanged};
}

// Records a finished publish. A late one cannot move the row backwards: with 9 stored, a publish
// of 8 leaves the revision, hash, time and reason of 9 in place. The result is still true then, as
// it only says that the statement ran.
bool HranaClient::commit_manifest_publish(std::string_view domain, std::string_view kind, std::int64_t revision,
                                          std::optional<std::string_view> bundle_hash,
                                          std::optional<std::string_view> reason) const {
  if (!is_domain(domain) || !is_manifest_kind(kind)) return false;
  // The comparison has to be >= because allocate_manifest_revision has already stored the number
  // being published. With a plain > the hash of that revision would never be saved. The right-hand
  // sides of the update all see the old row, so raising current_revision first does not affect the
  // CASE tests.
  auto done = execute(
      "INSERT INTO manifest_revisions (domain, kind, current_revision, last_bundle_hash, last_published_at, "
      "last_reason) VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT(domain, kind) DO UPDATE SET "
      "current_revision = MAX(manifest_revisions.current_revision, excluded.current_revision), "
      "last_bundle_hash = CASE WHEN excluded.current_revision >= manifest_revisions.current_revision "
      "THEN excluded.last_bundle_hash ELSE manifest_revisions.last_bundle_hash END, "
      "last_published_at = CASE WHEN excluded.current_revision >= manifest_revisions.current_revision "
      "THEN excluded.last_published_at ELSE manifest_revisions.last_published_at END, "
      "last_reason = CASE WHEN excluded.current_revision >= manifest_revisions.current_revision "
      "THEN excluded.last_reason ELSE manifest_revisions.last_reason END;",
      {std::string(domain), std::string(kind), revision, text_or_null(bundle_hash), format_iso_ms(now_ms()),
       text_or_null(reason)});
  return done.ok();
}

// The edge tree methods below need this table and do not create it themselves. Repeating the call
// is harmless, but it does not change the columns of a table that already exists.
Result<void> HranaClient::ensure_edge_tree_table() const {
  auto done = execute(
      "CREATE TABLE IF NOT EXISTS edge_tree_state (subtree TEXT PRIMARY KEY, files_json TEXT NOT NULL DEFAULT '{}', "
      "updated_at TEXT NOT NULL, updated_by TEXT NOT NULL DEFAULT '');");
  if (!done) return std::move(done).error();
  return {};
}

Result<std::optional<EdgeTreeState>> HranaClient::get_edge_tree(std::string_view subtree) const {
  auto rows = query("SELECT subtree, files_json, updated_at, updated_by FROM edge_tree_state WHERE subtree = ?;",
                    {std::string(subtree)});
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::optional<EdgeTreeState>{};
  const RowMap& row = rows->front();
  return std::optional<EdgeTreeState>(EdgeTreeState{str_or(row, "subtree", ""), str_or(row, "files_json", "{}"),
                                                    str_or(row, "updated_at", ""), str_or(row, "updated_by", "")});
}

// The file list is stored as the text given, without a check that it is JSON, and it replaces the
// earlier list in full.
Result<void> HranaClient::upsert_edge_tree(std::string_view subtree, std::string_view files_json,
                                           std::string_view updated_at, std::string_view updated_by) const {
  auto done = execute(
      "INSERT INTO edge_tree_state (subtree, files_json, updated_at, updated_by) VALUES (?, ?, ?, ?) "
      "ON CONFLICT(subtree) DO UPDATE SET files_json = excluded.files_json, updated_at = excluded.updated_at, "
      "updated_by = excluded.updated_by;",
      {std::string(subtree), std::string(files_json), std::string(updated_at), std::string(updated_by)});
  if (!done) return std::move(done).error();
  return {};
}

// Parses the stored text on each call. Text that does not parse gives an empty object, but valid
// JSON of another type is returned as it is, so the result is not certain to be an object.
Json EdgeTreeState::files() const {
  auto parsed = support::parse_json(files_json);
  return parsed ? std::move(*parsed) : Json::object();
}

// A disabled token is filtered out in the query and so looks the same as an unknown one: an empty
// optional, not an error. Callers therefore have to check the value as well as the result.
Result<std::optional<DeviceTokenRow>> HranaClient::get_device_token(std::string_view token_hash) const {
  auto rows = query("SELECT token_hash, node_id, node_kind, label, enabled, created_at, last_used_at "
                    "FROM device_ingest_tokens WHERE token_hash = ? AND enabled = 1;",
                    {std::string(token_hash)});
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::optional<DeviceTokenRow>{};
  const RowMap& row = rows->front();
  return std::optional<DeviceTokenRow>(DeviceTokenRow{
      str_or(row, "token_hash", ""), str_or(row, "node_id", ""), str_or(row, "node_kind", "device-android"),
      str_or(row, "label", ""), cell_i64(row, "enabled").value_or(1) != 0, opt_str(row, "created_at"),
      opt_str(row, "last_used_at")});
}

// An unknown hash also counts as success, because the number of changed rows is not looked at.
Result<void> HranaClient::touch_device_token(std::string_view token_hash, std::string_view used_at) const {
  auto done = execute("UPDATE device_ingest_tokens SET last_used_at = ? WHERE token_hash = ?;",
                      {std::string(used_at), std::string(token_hash)});
  if (!done) return std::move(done).error();
  return {};
}

// Only the hash of the token is sent to the database. It is taken over the trimmed text, so stored
// hashes must be made from the token without surrounding spaces. The last-used time is not updated
// here; touch_device_token does that.
Result<std::optional<DeviceTokenRow>> HranaClient::verify_device_token(std::string_view token) const {
  const std::string_view trimmed = support::trim(token);
  // A blank token is answered as unknown without hashing it or contacting the server.
  if (trimmed.empty()) return std::optional<DeviceTokenRow>{};
  return get_device_token(sha256_hex(trimmed));
}

std::string sha256_hex(std::string_view text) { return ota::sha256_hex(text); }

}  // namespace zelvik::health

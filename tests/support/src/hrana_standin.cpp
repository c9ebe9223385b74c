/*
 * Answers Hrana pipeline calls arriving at a FakeOrigin by running their SQL on a real SQLite
 * file. A call enters through handle, which opens a Stream or takes one out of the map by its
 * baton, passes the requests in order to run_request, and puts the Stream back under a fresh baton
 * unless a "close" came. Results are assembled as JSON text and spliced together, so the helpers
 * exchange finished JSON strings. A reaper thread drops streams left idle between calls. One mutex
 * guards the stream map and the scripted behaviour; SQL runs outside it, on a Stream that belongs
 * to one call at a time.
 */
#include "zelvik/testkit/hrana_standin.hpp"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "zelvik/support/base64.hpp"
#include "zelvik/testkit/fake_origin.hpp"

namespace zelvik::testkit {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// What a statement is, as far as its result's "affected_row_count" and "last_insert_rowid" go:
// the server reports changes only for INSERT, UPDATE and DELETE, and a row id only for INSERT.
enum class StmtKind { other, insert, update_or_delete };

// SQLite's authoriser sees the first write of a statement before any other write: the INSERT,
// UPDATE or DELETE of a table for those statements, of sqlite_master for DDL (DROP TABLE's row
// deletions come after). Reads come before it (an UPDATE's expressions); triggers' writes don't
// count.
int note_kind(void* slot, int action, const char* table, const char*, const char*, const char* trigger) {
  auto& kind = *static_cast<std::optional<StmtKind>*>(slot);
  // SQLITE_OK is the answer on all paths: the authoriser is used to watch, not to forbid, so it
  // cannot make a statement fail to prepare. Once the kind is set, later writes of the same
  // statement leave it alone.
  if (kind || trigger != nullptr) return SQLITE_OK;
  if (action != SQLITE_INSERT && action != SQLITE_UPDATE && action != SQLITE_DELETE) return SQLITE_OK;
  const bool schema = table == nullptr || std::string_view(table).rfind("sqlite_", 0) == 0;
  // INSERT INTO notes arrives as SQLITE_INSERT on "notes" and gives insert; CREATE TABLE notes
  // arrives as SQLITE_INSERT on sqlite_master, whose "sqlite_" prefix turns it into other, so DDL
  // reports no changes and no row id.
  kind = schema ? StmtKind::other : action == SQLITE_INSERT ? StmtKind::insert : StmtKind::update_or_delete;
  return SQLITE_OK;
}

// One stream: its own connection, so a transaction lives exactly as long as the stream, and the
// statements stored in it by "store_sql".
struct Stream {
  sqlite3* db = nullptr;
  // Refreshed when handle puts the stream back into the map, so idle time is counted from the end
  // of a call, not from its start.
  Clock::time_point last_used = Clock::now();
  std::map<std::int64_t, std::string> stored_sql;
  std::optional<StmtKind> kind;  // of the statement prepared last, once the authoriser saw a write
  ~Stream() {
    // Runs for a failed open too: SQLite usually hands back a handle even then, and it has to be
    // closed.
    if (db != nullptr) sqlite3_close_v2(db);  // rolls back an open transaction
  }
};

// Makes the key under which a stream waits for its next call: 16 random bytes as 32 lower-case hex
// digits, high half first, so the byte 0xa7 becomes "a7".
std::string random_baton() {
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Extended codes keep the primary code in their low byte, so masking folds them together:
// SQLITE_CONSTRAINT_UNIQUE is 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT. Codes without a case
// of their own come out as SQLITE_ERROR.
std::string code_name(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      return "SQLITE_CONSTRAINT";
    case SQLITE_BUSY:
      return "SQLITE_BUSY";
    case SQLITE_LOCKED:
      return "SQLITE_LOCKED";
    case SQLITE_RANGE:
      return "SQLITE_RANGE";
    default:
      return "SQLITE_ERROR";
  }
}

// Compact output in which bytes that are not valid UTF-8 become replacement characters. SQLite
// text may hold such bytes, and the default dump would throw on them.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// An Error object of the protocol.
std::string error_object(std::string message, std::string code) {
  return dump(Json{{"message", std::move(message)}, {"code", std::move(code)}});
}

// Whether SQLite's last refusal to prepare was one of its parser's, not about the schema.
bool failed_to_parse(sqlite3* db) {
  const std::string_view message = sqlite3_errmsg(db);
  for (std::string_view parse : {"syntax error", "incomplete input", "unrecognized token"}) {
    if (message.find(parse) != std::string_view::npos) return true;
  }
  return false;
}

// The Error object of a text SQLite refused to prepare. The server parses the text itself before
// SQLite sees it, so text that does not parse has a code of its own.
std::string prepare_error(sqlite3* db, int rc) {
  return error_object(sqlite3_errmsg(db), failed_to_parse(db) ? "SQL_PARSE_ERROR" : code_name(rc));
}

// The argument goes in as it is, so it must already be the JSON text of an Error object, as
// error_object makes it; a plain message here would break the whole reply.
std::string error_result(const std::string& error) { return R"({"type":"error","error":)" + error + "}"; }

// Like error_result, takes finished JSON text and neither escapes nor checks it.
std::string ok_result(const std::string& response) { return R"({"type":"ok","response":)" + response + "}"; }

Reply json_reply(unsigned status, const Json& body) { return Reply::text(body.dump(), status, "application/json"); }

// Null both for a missing name and for a value that is no object, so callers can look into
// unchecked input without a type test first. The pointer refers into the object and is good only
// while that lives unchanged.
const Json* member(const Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A missing member and one that is not a string both read as an empty string; callers use that as
// "no match" when they compare types and names.
std::string text_of(const Json& object, const char* name) {
  const Json* m = member(object, name);
  return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

// A JSON number for a float. JSON has no infinity; a number too large for a double reads back as
// one in JavaScript's JSON.parse and in strtod, where null would be refused as a float's value.
std::string float_text(double v) {
  if (std::isinf(v)) return v > 0 ? "1e999" : "-1e999";
  return Json(v).dump();
}

// The SQL of a request: its "sql", or the text stored under its "sql_id"; one of the two.
struct SqlSource {
  std::string sql;
  std::string error;  // an Error object when there is no SQL
};

SqlSource sql_of(const Json& request, const Stream& stream) {
  const Json* sql = member(request, "sql");
  const Json* id = member(request, "sql_id");
  const bool has_sql = sql != nullptr && !sql->is_null();
  const bool has_id = id != nullptr && !id->is_null();
  // Equal flags mean that both were given or neither was. A JSON null counts as not given, so
  // {"sql":"SELECT 1","sql_id":null} is accepted.
  if (has_sql == has_id) return {{}, error_object("exactly one of sql and sql_id is required", "SQL_ARGS_INVALID")};
  if (has_sql) {
    if (!sql->is_string()) return {{}, error_object("sql must be a string", "SQL_ARGS_INVALID")};
    return {sql->get<std::string>(), {}};
  }
  if (!id->is_number_integer()) return {{}, error_object("sql_id must be an integer", "SQL_ARGS_INVALID")};
  auto it = stream.stored_sql.find(id->get<std::int64_t>());
  if (it == stream.stored_sql.end()) {
    return {{}, error_object("SQL text " + std::to_string(id->get<std::int64_t>()) + " not found", "SQL_NOT_FOUND")};
  }
  return {it->second, {}};
}

}  // namespace

// State shared by the routes, the reaper thread and the public methods. The route handler holds it
// by shared_ptr, so it can outlive the HranaStandIn that made it.
struct HranaStandIn::Impl {
  std::filesystem::path database;
  std::string token;
  // Not recursive, and scripted_failure takes it while a statement is being run, so it must not be
  // held around run_request. Mutable because const methods lock it.
  mutable std::mutex mutex;
  // Holds the streams waiting between calls. A stream being served has been taken out, so neither
  // the reaper nor a second call can reach it.
  std::map<std::string, std::shared_ptr<Stream>> streams;  // by baton
  std::map<std::size_t, HranaHook> hooks;                  // by call number
  std::vector<std::pair<std::string, std::string>> failures;
  std::optional<std::string> base_url;
  bool integers_as_numbers = false;
  std::chrono::milliseconds idle{10000};
  std::size_t calls = 0;
  bool stopped = false;
  // Ends the reaper's pause early when the destructor sets stopped.
  std::condition_variable wake;
  std::thread reaper;

  // Appends the Hrana value of column i of the current row.
  void append_value(std::string& out, sqlite3_stmt* st, int i) const {
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_INTEGER: {
        // Sent as a string by default because a JSON reader that keeps numbers as doubles loses
        // exactness above 2^53: 9007199254740993 would read back as 9007199254740992.
        const std::string v = std::to_string(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
        out += integers_as_numbers ? R"({"type":"integer","value":)" + v + "}" : R"({"type":"integer","value":")" + v + "\"}";
        break;
      }
      case SQLITE_FLOAT:
        out += R"({"type":"float","value":)" + float_text(sqlite3_column_double(st, i)) + "}";
        break;
      case SQLITE_TEXT:
        out += R"({"type":"text","value":)";
        // The length comes from sqlite3_column_bytes, so text with a NUL inside is kept whole;
        // dump then adds the quotes and escapes.
        out += dump(Json(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(st, i)))));
        out += "}";
        break;
      case SQLITE_BLOB: {
        // SQLite gives a null pointer for a zero-length blob; with size 0 that is still a valid
        // empty view, and the base64 text is empty.
        const auto* data = static_cast<const char*>(sqlite3_column_blob(st, i));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st, i));
        out += R"({"type":"blob","base64":")" + support::base64_encode(std::string_view(data, size)) + "\"}";
        break;
      }
      default:
        out += R"({"type":"null"})";
    }
  }

  // Binds one Hrana value to the parameter at a 1-based index. False covers an unknown type, a
  // value that doesn't fit its type and a refusal by SQLite; bind_args turns it into an "invalid
  // argument value" error.
  static bool bind(sqlite3_stmt* st, int index, const Json& v) {
    const std::string type = text_of(v, "type");
    const Json* value = member(v, "value");
    if (type == "null") return sqlite3_bind_null(st, index) == SQLITE_OK;
    if (type == "integer" && value != nullptr) {
      std::int64_t n = 0;
      if (value->is_string()) {
        std::string_view text = value->get_ref<const std::string&>();
        // std::from_chars takes a leading minus but no plus, so "+5" is cut to "5" before it is
        // parsed.
        if (text.starts_with('+')) text.remove_prefix(1);
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The whole text has to be a number in the 64-bit range: "12x" stops before its end, and
        // "9223372036854775808" is one past the maximum and sets ec. Both are refused, not
        // shortened or clamped.
        if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
      } else if (value->is_number_integer()) {
        n = value->get<std::int64_t>();
      } else {
        return false;
      }
      return sqlite3_bind_int64(st, index, n) == SQLITE_OK;
    }
    if (type == "float" && value != nullptr && value->is_number()) {
      return sqlite3_bind_double(st, index, value->get<double>()) == SQLITE_OK;
    }
    if (type == "text" && value != nullptr && value->is_string()) {
      const auto& s = value->get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding doesn't depend on the JSON
      // value staying alive. An empty string still has a non-null data pointer and so binds as ''
      // instead of NULL.
      return sqlite3_bind_text64(st, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
    }
    if (type == "blob") {
      const Json* b64 = member(v, "base64");
      if (b64 == nullptr || !b64->is_string()) return false;
      // Peers differ: some pad, some don't.
      auto bytes = support::base64_decode(b64->get_ref<const std::string&>(), support::Base64Alphabet::Standard,
                                          support::Base64Padding::Indifferent);
      const auto* decoded = std::get_if<std::string>(&bytes);
      if (decoded == nullptr) return false;
      // The copy is essential here: the decoded bytes are a local that is gone when bind returns,
      // before the statement is stepped.
      return sqlite3_bind_blob64(st, index, decoded->data(), decoded->size(), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    return false;
  }

  // Binds "args" by position ("?" and "?NNN") or "named_args" by name (given with or without its
  // ":", "@" or "$"); an Error object when they don't fit the statement. A named parameter takes
  // only a named argument.
  static std::string bind_args(sqlite3_stmt* st, const Json& stmt) {
    const Json* args = member(stmt, "args");
    const Json* named = member(stmt, "named_args");
    if ((args != nullptr && !args->is_null() && !args->is_array()) ||
        (named != nullptr && !named->is_null() && !named->is_array())) {
      return error_object("args and named_args must be arrays", "ARGS_INVALID");
    }
    const std::size_t positional = args != nullptr && args->is_array() ? args->size() : 0;
    const std::size_t by_name = named != nullptr && named->is_array() ? named->size() : 0;
    if (positional > 0 && by_name > 0) {
      return error_object("a statement takes positional or named arguments, not both", "ARGS_BOTH_POSITIONAL_AND_NAMED");
    }
    // This is the largest parameter index, not the number of distinct parameters: a statement
    // whose only parameter is ?5 wants 5, and so needs five positional arguments.
    const int wanted = sqlite3_bind_parameter_count(st);
    auto not_found = [](const std::string& parameter) {
      return error_object("value for parameter " + parameter + " not found", "ARGS_INVALID");
    };
    // Also taken when there are no arguments at all; a statement without parameters then passes
    // straight through the loop.
    if (by_name == 0) {
      if (static_cast<int>(positional) > wanted) {
        return error_object("too many arguments: the statement takes " + std::to_string(wanted), "ARGS_INVALID");
      }
      for (int i = 1; i <= wanted; ++i) {
        const char* name = sqlite3_bind_parameter_name(st, i);
        // A null name means a plain "?" or a number skipped between "?NNN" ones. Both are filled
        // by position, whereas ":id", "@id" and "$id" are reported as not found even if an
        // argument stands at that position.
        if (name != nullptr && name[0] != '?') return not_found(name);
        // With "SELECT ?, ?" and one argument, wanted is 2: i = 1 binds, i = 2 exceeds the one
        // argument, and the error names parameter 2.
        if (i > static_cast<int>(positional)) return not_found(std::to_string(i));
        if (!bind(st, i, (*args)[i - 1])) return error_object("invalid argument value", "SQLITE_MISMATCH");
      }
      return {};
    }
    std::set<int> bound;
    for (const Json& arg : *named) {
      const std::string name = text_of(arg, "name");
      int index = 0;
      if (!name.empty() && std::string_view(":@$").find(name.front()) != std::string_view::npos) {
        index = sqlite3_bind_parameter_index(st, name.c_str());
      } else {
        // A bare "id" is tried as ":id", then "@id", then "$id", and the first that the statement
        // has is bound. The test for index 0 keeps a later prefix from replacing an earlier match.
        for (const char* prefix : {":", "@", "$"}) {
          if (index == 0 && !name.empty()) index = sqlite3_bind_parameter_index(st, (prefix + name).c_str());
        }
      }
      if (index == 0) return error_object("no parameter named \"" + name + "\"", "ARGS_INVALID");
      const Json* value = member(arg, "value");
      if (value == nullptr || !bind(st, index, *value)) return error_object("invalid argument value", "SQLITE_MISMATCH");
      // A set, so naming a parameter twice counts once; the later value replaces the earlier one
      // in SQLite.
      bound.insert(index);
    }
    for (int i = 1; i <= wanted; ++i) {
      // SQLite would read an unbound parameter as NULL without complaint, so the gaps have to be
      // looked for here. Positional parameters cannot be filled by name, so a statement that mixes
      // them in ends here as well.
      if (bound.count(i) == 0) {
        const char* name = sqlite3_bind_parameter_name(st, i);
        return not_found(name != nullptr ? name : std::to_string(i));
      }
    }
    return {};
  }

  // A failure set up by fail_statements, as an Error object.
  std::string scripted_failure(const std::string& sql) const {
    std::lock_guard lock(mutex);
    // The first entry, in the order added, whose part occurs anywhere in the SQL decides the
    // message. Entries are not used up, so a matching statement fails again on the next run.
    for (const auto& [part, message] : failures) {
      if (sql.find(part) != std::string::npos) return error_object(message, "SQLITE_ERROR");
    }
    return {};
  }

  using Prepared = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

  // Exactly one statement, or an Error object.
  static std::variant<Prepared, std::string> prepare_one(sqlite3* db, const std::string& sql) {
    const char* const end = sql.c_str() + sql.size();
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, &tail);
    if (rc != SQLITE_OK) return prepare_error(db, rc);
    // Owns the statement from here on, so the error returns below finalize it too.
    Prepared guard(st, sqlite3_finalize);
    if (st == nullptr) return error_object("SQL string does not contain any statement", "SQL_NO_STATEMENT");
    // What follows may be white space, comments and semicolons only; the server parses the whole
    // text, so a next statement that doesn't parse is a parse error, any other a second statement.
    if (tail != nullptr && tail < end) {
      sqlite3_stmt* next = nullptr;
      rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &next, nullptr);
      sqlite3_finalize(next);
      // "SELECT 1; -- done" leaves next null and passes. "SELECT 1; SELECT 2" is a second
      // statement, and so is "SELECT 1; SELECT * FROM missing": its refusal is about the schema,
      // not the grammar. The message is still that of the second prepare, as finalizing a null
      // statement does nothing.
      if (rc != SQLITE_OK && failed_to_parse(db)) return prepare_error(db, rc);
      if (rc != SQLITE_OK || next != nullptr) {
        return error_object("SQL string contains more than one statement", "SQL_MANY_STATEMENTS");
      }
    }
    return guard;
  }

  struct StmtOutcome {
    bool ok = false;
    std::string text;  // a StmtResult object, or an Error object
  };

  // One Stmt: runs it to the end; rows are kept only when "want_rows" is not false.
  StmtOutcome run_stmt(Stream& stream, const Json& stmt) const {
    if (!stmt.is_object()) return {false, error_object("a statement must be an object", "SQL_ARGS_INVALID")};
    const SqlSource source = sql_of(stmt, stream);
    if (!source.error.empty()) return {false, source.error};
    // Checked before anything is prepared, so a scripted failure leaves the database untouched and
    // hides errors the SQL itself would have.
    if (auto failed = scripted_failure(source.sql); !failed.empty()) return {false, failed};
    // Must come before the prepare, since the authoriser fills kind while SQLite compiles. A value
    // left by the statement before would otherwise block the new one and report its kind.
    stream.kind.reset();
    auto prepared = prepare_one(stream.db, source.sql);
    if (auto* error = std::get_if<std::string>(&prepared)) return {false, *error};
    sqlite3_stmt* st = std::get<Prepared>(prepared).get();
    if (auto error = bind_args(st, stmt); !error.empty()) return {false, error};
    const Json* want = member(stmt, "want_rows");
    const bool want_rows = want == nullptr || !want->is_boolean() || want->get<bool>();

    Json cols = Json::array();
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const char* decl = sqlite3_column_decltype(st, i);
      // SQLite has a declared type only for a column taken directly from a table; for an
      // expression such as count(*) it is null, and so is the JSON.
      cols.push_back(Json{{"name", sqlite3_column_name(st, i)}, {"decltype", decl ? Json(decl) : Json()}});
    }
    // Rows are written as text straight away: a reply of thousands of rows would otherwise be a
    // tree of small objects built and copied several times.
    std::string rows = "[";
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      // The statement is stepped to its end even when rows are unwanted, because its changes and
      // its final result code depend on that; "rows" is then an empty array.
      if (!want_rows) continue;
      // The text starts as "[", of length 1, so a greater length means a row has been written and
      // a comma is due.
      if (rows.size() > 1) rows += ',';
      rows += '[';
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) rows += ',';
        append_value(rows, st, i);
      }
      rows += ']';
    }
    rows += ']';
    // An error partway drops the rows gathered so far. Message and code are read while the
    // statement still exists, before its finalizing can touch the connection's error state.
    if (rc != SQLITE_DONE) return {false, error_object(sqlite3_errmsg(stream.db), code_name(sqlite3_extended_errcode(stream.db)))};
    // SQLite keeps the last INSERT, UPDATE or DELETE's count and the last insert's row id across
    // other statements; the server reports them only for statements of those kinds.
    const StmtKind kind = stream.kind.value_or(StmtKind::other);
    const auto changes = kind != StmtKind::other ? static_cast<std::int64_t>(sqlite3_changes64(stream.db)) : 0;
    std::string last = "null";
    if (kind == StmtKind::insert) {
      const std::string rowid = std::to_string(static_cast<std::int64_t>(sqlite3_last_insert_rowid(stream.db)));
      last = integers_as_numbers ? rowid : "\"" + rowid + "\"";
    }
    return {true, R"({"cols":)" + dump(cols) + R"(,"rows":)" + rows + R"(,"affected_row_count":)" +
                      std::to_string(changes) + R"(,"last_insert_rowid":)" + last + "}"};
  }

  // A batch condition over the steps run so far (nullopt: not run, else whether it succeeded);
  // nullopt for a condition that is not well formed.
  static std::optional<bool> holds(const Json& cond, const std::vector<std::optional<bool>>& steps, sqlite3* db) {
    const std::string type = text_of(cond, "type");
    if (type == "ok" || type == "error") {
      const Json* step = member(cond, "step");
      // The index must lie below the number of steps already passed, so a condition pointing to
      // its own step or a later one is malformed, as is a negative index.
      if (step == nullptr || !step->is_number_unsigned() || step->get<std::size_t>() >= steps.size()) return std::nullopt;
      const auto& outcome = steps[step->get<std::size_t>()];
      // A skipped step counts neither as ok nor as error: both conditions are false for it. With
      // steps {true, skipped}, "ok" of 0 is true, while "ok" of 1 and "error" of 1 are both false.
      return outcome.has_value() && *outcome == (type == "ok");
    }
    if (type == "not") {
      const Json* inner = member(cond, "cond");
      if (inner == nullptr) return std::nullopt;
      const auto value = holds(*inner, steps, db);
      return value ? std::optional<bool>(!*value) : std::nullopt;
    }
    if (type == "and" || type == "or") {
      const Json* conds = member(cond, "conds");
      if (conds == nullptr || !conds->is_array()) return std::nullopt;
      // These starting values decide an empty list: "and" over nothing is true, "or" over nothing
      // is false. The loop doesn't stop early, so a malformed part is found even when the answer
      // is already settled.
      bool all = true, any = false;
      for (const Json& c : *conds) {
        const auto value = holds(c, steps, db);
        if (!value) return std::nullopt;
        all = all && *value;
        any = any || *value;
      }
      return type == "and" ? all : any;
    }
    // True while no transaction is open on the stream's connection.
    if (type == "is_autocommit") return sqlite3_get_autocommit(db) != 0;
    return std::nullopt;
  }

  // Runs the steps in order and fills two arrays of equal length. A failed step doesn't stop the
  // batch; later steps are held back by their conditions alone. If step 0 succeeds, step 1 fails
  // and step 2 requires "ok" of 1, the results are [R,null,null] and the errors [null,E,null].
  std::string run_batch(Stream& stream, const Json& request) const {
    const Json* batch = member(request, "batch");
    const Json* steps = batch != nullptr ? member(*batch, "steps") : nullptr;
    if (steps == nullptr || !steps->is_array()) return error_result(error_object("a batch needs steps", "BATCH_INVALID"));
    std::vector<std::optional<bool>> outcomes;
    std::string results = "[", errors = "[";
    for (const Json& step : *steps) {
      bool run = true;
      if (const Json* cond = member(step, "condition"); cond != nullptr && !cond->is_null()) {
        const auto value = holds(*cond, outcomes, stream.db);
        // Replaces the result of the whole batch, but the steps already run keep their effect on
        // the database.
        if (!value) return error_result(error_object("invalid batch condition", "BATCH_COND_INVALID"));
        run = *value;
      }
      if (!outcomes.empty()) {
        results += ',';
        errors += ',';
      }
      if (!run) {
        // Records the skipped step as an empty optional. Each step must add one entry, since
        // conditions address steps by index and the commas depend on outcomes being non-empty.
        outcomes.emplace_back();
        results += "null";
        errors += "null";
        continue;
      }
      const Json* stmt = member(step, "stmt");
      const StmtOutcome outcome = run_stmt(stream, stmt != nullptr ? *stmt : Json());
      outcomes.emplace_back(outcome.ok);
      results += outcome.ok ? outcome.text : "null";
      errors += outcome.ok ? "null" : outcome.text;
    }
    return ok_result(R"({"type":"batch","result":{"step_results":)" + results + R"(],"step_errors":)" + errors + "]}}");
  }

  // Every statement of the text, one after another, without rows.
  std::string run_sequence(Stream& stream, const Json& request) const {
    const SqlSource source = sql_of(request, stream);
    if (!source.error.empty()) return error_result(source.error);
    if (auto failed = scripted_failure(source.sql); !failed.empty()) return error_result(failed);
    const char* next = source.sql.c_str();
    const char* const end = next + source.sql.size();
    while (next < end) {
      sqlite3_stmt* st = nullptr;
      // Moves next past the statement just compiled. Compiling one at a time, after the one before
      // has run, lets a text create a table and then insert into it. No arguments are bound, so
      // parameters read as NULL.
      const int rc = sqlite3_prepare_v2(stream.db, next, static_cast<int>(end - next), &st, &next);
      if (rc != SQLITE_OK) return error_result(prepare_error(stream.db, rc));
      if (st == nullptr) break;  // only white space or comments left
      Prepared guard(st, sqlite3_finalize);
      int step;
      while ((step = sqlite3_step(st)) == SQLITE_ROW) {
      }
      if (step != SQLITE_DONE) {
        // Stops at the first failure. Statements before it have run and are not undone, unless a
        // transaction they opened is rolled back later.
        return error_result(error_object(sqlite3_errmsg(stream.db), code_name(sqlite3_extended_errcode(stream.db))));
      }
    }
    return ok_result(R"({"type":"sequence"})");
  }

  // Compiles the statement without stepping it, so describing an INSERT changes nothing. Texts
  // given to fail_statements are not looked at here.
  std::string run_describe(Stream& stream, const Json& request) const {
    const SqlSource source = sql_of(request, stream);
    if (!source.error.empty()) return error_result(source.error);
    auto prepared = prepare_one(stream.db, source.sql);
    if (auto* error = std::get_if<std::string>(&prepared)) return error_result(*error);
    sqlite3_stmt* st = std::get<Prepared>(prepared).get();
    Json params = Json::array();
    for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) {
      // The name includes its prefix, as in ":id"; a plain "?" has none and is reported as null.
      const char* name = sqlite3_bind_parameter_name(st, i);
      params.push_back(Json{{"name", name != nullptr ? Json(name) : Json()}});
    }
    Json cols = Json::array();
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const char* decl = sqlite3_column_decltype(st, i);
      cols.push_back(Json{{"name", sqlite3_column_name(st, i)}, {"decltype", decl ? Json(decl) : Json()}});
    }
    const Json result = {{"params", params},
                         {"cols", cols},
                         {"is_explain", sqlite3_stmt_isexplain(st) != 0},
                         {"is_readonly", sqlite3_stmt_readonly(st) != 0}};
    return ok_result(R"({"type":"describe","result":)" + dump(result) + "}");
  }

  // Keeps a text for later requests of the same stream, in this call or in one that continues it
  // by baton. The SQL is not compiled here, so a mistake in it shows up when it is used.
  static std::string store_sql(Stream& stream, const Json& request) {
    const Json* id = member(request, "sql_id");
    const Json* sql = member(request, "sql");
    if (id == nullptr || !id->is_number_integer() || sql == nullptr || !sql->is_string()) {
      return error_result(error_object("store_sql needs an integer sql_id and a sql text", "SQL_ARGS_INVALID"));
    }
    // emplace doesn't overwrite: for an id already in use, the first text stays and the request
    // fails. The id is free again after close_sql.
    if (!stream.stored_sql.emplace(id->get<std::int64_t>(), sql->get<std::string>()).second) {
      return error_result(error_object("SQL text " + std::to_string(id->get<std::int64_t>()) + " already stored",
                                       "SQL_ID_EXISTS"));
    }
    return ok_result(R"({"type":"store_sql"})");
  }

  static std::string close_sql(Stream& stream, const Json& request) {
    const Json* id = member(request, "sql_id");
    if (id == nullptr || !id->is_number_integer()) {
      return error_result(error_object("close_sql needs an integer sql_id", "SQL_ARGS_INVALID"));
    }
    // Erasing an id that was never stored does nothing, and the request still succeeds.
    stream.stored_sql.erase(id->get<std::int64_t>());
    return ok_result(R"({"type":"close_sql"})");
  }

  // The result of one request of a pipeline, as JSON text.
  std::string run_request(Stream& stream, const Json& request, bool& closed) const {
    const std::string type = text_of(request, "type");
    if (type == "execute") {
      const Json* stmt = member(request, "stmt");
      const StmtOutcome outcome = run_stmt(stream, stmt != nullptr ? *stmt : Json());
      return outcome.ok ? ok_result(R"({"type":"execute","result":)" + outcome.text + "}") : error_result(outcome.text);
    }
    if (type == "batch") return run_batch(stream, request);
    if (type == "sequence") return run_sequence(stream, request);
    if (type == "describe") return run_describe(stream, request);
    if (type == "store_sql") return store_sql(stream, request);
    if (type == "close_sql") return close_sql(stream, request);
    if (type == "close") {
      // Tells handle to refuse the remaining requests and to give out no baton. The connection
      // itself closes when handle lets go of the stream.
      closed = true;
      return ok_result(R"({"type":"close"})");
    }
    return error_result(error_object("unknown request type", "UNKNOWN_REQUEST"));
  }

  Reply handle(const RecordedRequest& req) {
    if (req.method != "POST") return json_reply(405, Json{{"message", "method not allowed"}});
    HranaHook hook;
    std::optional<std::string> base;
    {
      std::lock_guard lock(mutex);
      if (stopped) return json_reply(503, Json{{"message", "stopped"}});
      // Counted before the token and the body are looked at, so a call refused with 401 or 400
      // also moves the number that hook_call works with. Calls with another method, or after the
      // stop, are not counted.
      ++calls;
      if (auto it = hooks.find(calls); it != hooks.end()) {
        hook = it->second;
        // A hook serves one call and is spent even if the token turns out to be wrong.
        hooks.erase(it);
      }
      base = base_url;
    }
    if (req.header("Authorization") != "Bearer " + token) {
      return json_reply(401, Json{{"error", Json{{"message", "Authentication required"}}}});
    }
    // Answers without reading the body or touching a stream, so a baton sent with this call stays
    // good for another try.
    if (hook.status) {
      Reply r = Reply::text(hook.body, *hook.status, "application/json");
      r.head_delay = hook.delay;
      return r;
    }
    // Parsing without exceptions gives a discarded value for bad JSON, which is not an object and
    // so gets the 400 below.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("requests") || !body["requests"].is_array()) {
      return json_reply(400, Json{{"message", "invalid pipeline request"}});
    }

    std::shared_ptr<Stream> stream;
    if (body.contains("baton") && body["baton"].is_string()) {
      std::lock_guard lock(mutex);
      auto it = streams.find(body["baton"].get<std::string>());
      if (it == streams.end()) return json_reply(400, Json{{"message", "The baton is invalid or the stream expired"}});
      // Once out of the map, the stream belongs to this call: a second call with the same baton
      // gets a 400 and the reaper cannot close it, so the SQL can run without the lock.
      stream = std::move(it->second);
      streams.erase(it);  // a baton serves one call
    } else {
      stream = std::make_shared<Stream>();
      if (sqlite3_open_v2(database.c_str(), &stream->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
          SQLITE_OK) {
        // Returning here destroys the Stream, which closes whatever handle the failed open left.
        return json_reply(500, Json{{"message", "cannot open the database"}});
      }
      sqlite3_busy_timeout(stream->db, 5000);
      // SQLite keeps this address for the life of the connection. It stays valid because the
      // Stream sits on the heap and only its shared_ptr is handed around.
      sqlite3_set_authorizer(stream->db, note_kind, &stream->kind);
    }

    std::vector<std::string> results;
    bool closed = false;
    for (const Json& request : body["requests"]) {
      // Requests after a "close" still get an entry, so the results match the requests one to one.
      if (closed) {
        results.push_back(error_result(error_object("the stream is closed", "STREAM_CLOSED")));
      } else {
        results.push_back(run_request(*stream, request, closed));
      }
    }
    Json baton;
    if (!closed) {
      const std::string next = random_baton();
      // Set before the stream goes back into the map; with an old time the reaper could drop it at
      // once after a long call.
      stream->last_used = Clock::now();
      std::lock_guard lock(mutex);
      streams.emplace(next, std::move(stream));
      baton = next;
    }
    std::string text = R"({"baton":)" + baton.dump() + R"(,"base_url":)" + (base ? dump(Json(*base)) : "null") +
                       R"(,"results":[)";
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (i) text += ',';
      text += results[i];
    }
    text += "]}";
    // The requests have been run by now, so their changes are in the database whatever the hook's
    // delay and cut_after do to the reply.
    Reply r = Reply::text(std::move(text), 200, "application/json");
    r.head_delay = hook.delay;
    r.close_after = hook.cut_after;
    return r;
  }

  // Runs on its own thread until stopped is set, holding the mutex except while it waits.
  void reap() {
    std::unique_lock lock(mutex);
    while (!stopped) {
      wake.wait_for(lock, std::chrono::milliseconds(20));
      const auto now = Clock::now();
      for (auto it = streams.begin(); it != streams.end();) {
        // Erasing drops the map's reference, which closes the connection and rolls back its open
        // transaction. A client that comes back with that baton gets the 400 for an expired
        // stream.
        it = now - it->second->last_used > idle ? streams.erase(it) : std::next(it);
      }
    }
  }
};

HranaStandIn::HranaStandIn(FakeOrigin& origin, std::filesystem::path database, std::string token)
    : impl_(std::make_shared<Impl>()) {
  impl_->database = std::move(database);
  impl_->token = std::move(token);
  // Started after database and token are set. The raw pointer suffices because the destructor
  // joins the thread before it gives up impl_.
  impl_->reaper = std::thread([impl = impl_.get()] { impl->reap(); });
  // The handler shares ownership of the state, so a call arriving after the HranaStandIn is gone
  // finds stopped set and answers 503.
  origin.route("/v2/pipeline", [impl = impl_](const RecordedRequest& req) { return impl->handle(req); });
  // Clients ask for "/v2" to learn whether the server speaks this version.
  origin.route("/v2", [](const RecordedRequest& req) {
    return req.method == "GET" || req.method == "HEAD" ? Reply::text("", 200) : json_reply(405, Json{{"message", "method not allowed"}});
  });
}

HranaStandIn::~HranaStandIn() {
  {
    std::lock_guard lock(impl_->mutex);
    // Set under the mutex so that the reaper cannot check the flag, miss the notification and then
    // go to sleep.
    impl_->stopped = true;
    impl_->streams.clear();
  }
  impl_->wake.notify_all();
  // A std::thread destroyed while still joinable ends the program, and the reaper uses impl_
  // through a raw pointer, so the join has to come first.
  impl_->reaper.join();
}

// Counts from now, with 1 for the next call: after 3 calls, n = 1 stores the hook under 4, the
// number handle reaches on its next count. With n = 0 the number has already passed and the hook
// isn't used. A second hook for the same call replaces the first.
void HranaStandIn::hook_call(std::size_t n, HranaHook hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->hooks[impl_->calls + n] = std::move(hook);
}

// Matches by plain, case-sensitive substring. For a sequence the whole text is searched, so one
// match fails it before its first statement runs.
void HranaStandIn::fail_statements(std::string sql_part, std::string message) {
  std::lock_guard lock(impl_->mutex);
  impl_->failures.emplace_back(std::move(sql_part), std::move(message));
}

void HranaStandIn::set_base_url(std::optional<std::string> base_url) {
  std::lock_guard lock(impl_->mutex);
  impl_->base_url = std::move(base_url);
}

// Covers integer column values and last_insert_rowid; affected_row_count is a number either way.
void HranaStandIn::set_integers_as_numbers(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->integers_as_numbers = on;
}

// Applies to streams already waiting too, as the reaper compares against the current value on each
// pass.
void HranaStandIn::set_idle_timeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->mutex);
  impl_->idle = timeout;
}

std::size_t HranaStandIn::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

// Counts the streams waiting for a next call; one whose call is still being served is not
// included.
std::size_t HranaStandIn::open_streams() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->streams.size();
}

// Needs no lock: the path is set in the constructor before the thread and the routes exist, and is
// not changed afterwards.
const std::filesystem::path& HranaStandIn::database() const { return impl_->database; }

// Reads the schema file anew on each call, from the directory fixed at build time. A file that
// cannot be opened gives an empty string.
std::string health_schema_sql() {
  std::ifstream in(ZELVIK_TESTKIT_DATA_DIR "/health_schema.sql");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zelvik::testkit

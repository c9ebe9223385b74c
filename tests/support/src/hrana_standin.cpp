#include "zelvik/testkit/hrana_standin.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "zelvik/testkit/fake_origin.hpp"

namespace zelvik::testkit {
namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// One stream: its own connection, so a transaction lives exactly as long as the stream.
struct Stream {
  sqlite3* db = nullptr;
  Clock::time_point last_used = Clock::now();
  ~Stream() {
    if (db != nullptr) sqlite3_close_v2(db);  // rolls back an open transaction
  }
};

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

std::string base64(const unsigned char* data, int size) {
  std::string out(static_cast<std::size_t>(4 * ((size + 2) / 3)), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, size);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string unbase64(const std::string& text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  std::size_t size = static_cast<std::size_t>(n);
  for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) --size;  // padding decodes as zeros
  out.resize(size);
  return out;
}

std::string code_name(int rc) {
  switch (rc & 0xff) {
    case SQLITE_CONSTRAINT:
      return "SQLITE_CONSTRAINT";
    case SQLITE_BUSY:
      return "SQLITE_BUSY";
    case SQLITE_LOCKED:
      return "SQLITE_LOCKED";
    default:
      return "SQLITE_ERROR";
  }
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string error_result(std::string message, std::string code) {
  return dump(Json{{"type", "error"}, {"error", Json{{"message", std::move(message)}, {"code", std::move(code)}}}});
}

Reply json_reply(unsigned status, const Json& body) {
  Reply r = Reply::text(body.dump(), status, "application/json");
  return r;
}

}  // namespace

struct HranaStandIn::Impl {
  std::filesystem::path database;
  std::string token;
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<Stream>> streams;  // by baton
  std::map<std::size_t, HranaHook> hooks;                  // by call number
  std::vector<std::pair<std::string, std::string>> failures;
  std::optional<std::string> base_url;
  bool integers_as_numbers = false;
  std::chrono::milliseconds idle{10000};
  std::size_t calls = 0;
  bool stopped = false;
  std::condition_variable wake;
  std::thread reaper;

  // Appends the Hrana value of column i of the current row.
  void append_value(std::string& out, sqlite3_stmt* st, int i) const {
    switch (sqlite3_column_type(st, i)) {
      case SQLITE_INTEGER: {
        const std::string v = std::to_string(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
        out += integers_as_numbers ? R"({"type":"integer","value":)" + v + "}" : R"({"type":"integer","value":")" + v + "\"}";
        break;
      }
      case SQLITE_FLOAT:
        out += R"({"type":"float","value":)" + Json(sqlite3_column_double(st, i)).dump() + "}";
        break;
      case SQLITE_TEXT:
        out += R"({"type":"text","value":)";
        out += Json(std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                                static_cast<std::size_t>(sqlite3_column_bytes(st, i))))
                   .dump(-1, ' ', false, Json::error_handler_t::replace);
        out += "}";
        break;
      case SQLITE_BLOB:
        out += R"({"type":"blob","base64":")" +
               base64(static_cast<const unsigned char*>(sqlite3_column_blob(st, i)), sqlite3_column_bytes(st, i)) + "\"}";
        break;
      default:
        out += R"({"type":"null"})";
    }
  }

  static bool bind(sqlite3_stmt* st, int index, const Json& v) {
    const std::string type = v.is_object() && v.contains("type") && v["type"].is_string() ? v["type"].get<std::string>() : "";
    const Json value = v.is_object() && v.contains("value") ? v["value"] : Json();
    if (type == "null") return sqlite3_bind_null(st, index) == SQLITE_OK;
    if (type == "integer") {
      std::int64_t n = 0;
      if (value.is_string()) {
        try {
          std::size_t used = 0;
          n = std::stoll(value.get<std::string>(), &used);
          if (used != value.get<std::string>().size()) return false;
        } catch (...) {
          return false;
        }
      } else if (value.is_number_integer()) {
        n = value.get<std::int64_t>();
      } else {
        return false;
      }
      return sqlite3_bind_int64(st, index, n) == SQLITE_OK;
    }
    if (type == "float" && value.is_number()) return sqlite3_bind_double(st, index, value.get<double>()) == SQLITE_OK;
    if (type == "text" && value.is_string()) {
      const auto& s = value.get_ref<const std::string&>();
      return sqlite3_bind_text64(st, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
    }
    if (type == "blob" && v.contains("base64") && v["base64"].is_string()) {
      const std::string bytes = unbase64(v["base64"].get<std::string>());
      return sqlite3_bind_blob64(st, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) == SQLITE_OK;
    }
    return false;
  }

  // The result object of one execute request, as JSON text.
  std::string execute(sqlite3* db, const Json& stmt) const {
    if (!stmt.is_object() || !stmt.contains("sql") || !stmt["sql"].is_string()) {
      return error_result("execute request without sql", "SQLITE_ERROR");
    }
    const std::string sql = stmt["sql"].get<std::string>();
    {
      std::lock_guard lock(mutex);
      for (const auto& [part, message] : failures) {
        if (sql.find(part) != std::string::npos) return error_result(message, "SQLITE_ERROR");
      }
    }
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, &tail);
    if (rc != SQLITE_OK) return error_result(sqlite3_errmsg(db), code_name(rc));
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
    if (st == nullptr) return error_result("SQL string does not contain any statement", "SQLITE_ERROR");
    if (tail != nullptr && std::string_view(tail).find_first_not_of(" \t\r\n;") != std::string_view::npos) {
      return error_result("SQL string contains more than one statement", "SQLITE_ERROR");
    }
    const Json args = stmt.contains("args") ? stmt["args"] : Json::array();
    if (!args.is_array() || static_cast<int>(args.size()) != sqlite3_bind_parameter_count(st)) {
      return error_result("wrong number of arguments", "SQLITE_RANGE");
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (!bind(st, static_cast<int>(i) + 1, args[i])) return error_result("invalid argument value", "SQLITE_MISMATCH");
    }
    Json cols = Json::array();
    for (int i = 0; i < sqlite3_column_count(st); ++i) {
      const char* decl = sqlite3_column_decltype(st, i);
      cols.push_back(Json{{"name", sqlite3_column_name(st, i)}, {"decltype", decl ? Json(decl) : Json()}});
    }
    // Rows are written as text straight away: a reply of thousands of rows would otherwise be a
    // tree of small objects built and copied several times.
    std::string rows = "[";
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (rows.size() > 1) rows += ',';
      rows += '[';
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) rows += ',';
        append_value(rows, st, i);
      }
      rows += ']';
    }
    rows += ']';
    if (rc != SQLITE_DONE) return error_result(sqlite3_errmsg(db), code_name(sqlite3_extended_errcode(db)));
    const bool writes = !sqlite3_stmt_readonly(st);
    const auto changes = writes ? static_cast<std::int64_t>(sqlite3_changes64(db)) : 0;
    const auto rowid = static_cast<std::int64_t>(sqlite3_last_insert_rowid(db));
    const std::string last = rowid == 0 ? "null" : integers_as_numbers ? std::to_string(rowid) : "\"" + std::to_string(rowid) + "\"";
    return R"({"type":"ok","response":{"type":"execute","result":{"cols":)" + dump(cols) + R"(,"rows":)" + rows +
           R"(,"affected_row_count":)" + std::to_string(changes) + R"(,"last_insert_rowid":)" + last + "}}}";
  }

  Reply handle(const RecordedRequest& req) {
    if (req.method != "POST") return json_reply(405, Json{{"message", "method not allowed"}});
    HranaHook hook;
    std::optional<std::string> base;
    {
      std::lock_guard lock(mutex);
      if (stopped) return json_reply(503, Json{{"message", "stopped"}});
      ++calls;
      if (auto it = hooks.find(calls); it != hooks.end()) {
        hook = it->second;
        hooks.erase(it);
      }
      base = base_url;
    }
    if (req.header("Authorization") != "Bearer " + token) {
      return json_reply(401, Json{{"error", Json{{"message", "Authentication required"}}}});
    }
    if (hook.status) {
      Reply r = Reply::text(hook.body, *hook.status, "application/json");
      r.head_delay = hook.delay;
      return r;
    }
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("requests") || !body["requests"].is_array()) {
      return json_reply(400, Json{{"message", "invalid pipeline request"}});
    }

    std::shared_ptr<Stream> stream;
    if (body.contains("baton") && body["baton"].is_string()) {
      std::lock_guard lock(mutex);
      auto it = streams.find(body["baton"].get<std::string>());
      if (it == streams.end()) return json_reply(400, Json{{"message", "The baton is invalid or the stream expired"}});
      stream = std::move(it->second);
      streams.erase(it);  // a baton serves one call
    } else {
      stream = std::make_shared<Stream>();
      if (sqlite3_open_v2(database.c_str(), &stream->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
          SQLITE_OK) {
        return json_reply(500, Json{{"message", "cannot open the database"}});
      }
      sqlite3_busy_timeout(stream->db, 5000);
    }

    std::vector<std::string> results;
    bool closed = false;
    for (const Json& request : body["requests"]) {
      const std::string type =
          request.is_object() && request.contains("type") && request["type"].is_string() ? request["type"].get<std::string>() : "";
      if (closed) {
        results.push_back(error_result("the stream is closed", "STREAM_CLOSED"));
      } else if (type == "execute") {
        results.push_back(execute(stream->db, request.contains("stmt") ? request["stmt"] : Json()));
      } else if (type == "close") {
        closed = true;
        results.push_back(R"({"type":"ok","response":{"type":"close"}})");
      } else {
        results.push_back(error_result("unknown request type", "UNKNOWN_REQUEST"));
      }
    }
    Json baton;
    if (!closed) {
      const std::string next = random_baton();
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
    Reply r = Reply::text(std::move(text), 200, "application/json");
    r.head_delay = hook.delay;
    r.close_after = hook.cut_after;
    return r;
  }

  void reap() {
    std::unique_lock lock(mutex);
    while (!stopped) {
      wake.wait_for(lock, std::chrono::milliseconds(20));
      const auto now = Clock::now();
      for (auto it = streams.begin(); it != streams.end();) {
        it = now - it->second->last_used > idle ? streams.erase(it) : std::next(it);
      }
    }
  }
};

HranaStandIn::HranaStandIn(FakeOrigin& origin, std::filesystem::path database, std::string token)
    : impl_(std::make_shared<Impl>()) {
  impl_->database = std::move(database);
  impl_->token = std::move(token);
  impl_->reaper = std::thread([impl = impl_.get()] { impl->reap(); });
  origin.route("/v2/pipeline", [impl = impl_](const RecordedRequest& req) { return impl->handle(req); });
}

HranaStandIn::~HranaStandIn() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopped = true;
    impl_->streams.clear();
  }
  impl_->wake.notify_all();
  impl_->reaper.join();
}

void HranaStandIn::hook_call(std::size_t n, HranaHook hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->hooks[impl_->calls + n] = std::move(hook);
}

void HranaStandIn::fail_statements(std::string sql_part, std::string message) {
  std::lock_guard lock(impl_->mutex);
  impl_->failures.emplace_back(std::move(sql_part), std::move(message));
}

void HranaStandIn::set_base_url(std::optional<std::string> base_url) {
  std::lock_guard lock(impl_->mutex);
  impl_->base_url = std::move(base_url);
}

void HranaStandIn::set_integers_as_numbers(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->integers_as_numbers = on;
}

void HranaStandIn::set_idle_timeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(impl_->mutex);
  impl_->idle = timeout;
}

std::size_t HranaStandIn::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

std::size_t HranaStandIn::open_streams() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->streams.size();
}

const std::filesystem::path& HranaStandIn::database() const { return impl_->database; }

std::string health_schema_sql() {
  std::ifstream in(ZELVIK_TESTKIT_DATA_DIR "/health_schema.sql");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace zelvik::testkit

// A stand-in of a libSQL server's Hrana v2 HTTP endpoint over a real SQLite file, served on a
// FakeOrigin: "GET /v2" answers 200; POST "/v2/pipeline" with a bearer token, one SQLite connection
// per stream, batons that are random and single-use, every request of a pipeline run even after
// one failed, and streams idle past a limit closed (their open transaction rolled back). Requests:
// "execute" (positional or named arguments, "want_rows"), "batch" with step conditions,
// "sequence", "describe", "store_sql"/"close_sql" (SQL texts kept per stream) and "close".
// Blobs are read padded or unpadded; an infinite float is sent as 1e999, which JSON readers take
// as infinity. The real JavaScript client is run against it by the health library's tests.
//
// Hooks let a test answer a given call with a status, delay it, cut its reply, fail statements,
// hand out a "base_url", or write integers as JSON numbers instead of decimal texts.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace zelvik::testkit {

class FakeOrigin;

// What to do with one pipeline call.
struct HranaHook {
  // Answer this status and body without running anything.
  std::optional<unsigned> status;
  std::string body;
  std::chrono::milliseconds delay{0};  // before the head
  // Run the requests, then close the connection after this many bytes of the reply.
  std::optional<std::size_t> cut_after;

  static HranaHook answer(unsigned status, std::string body) {
    HranaHook h;
    h.status = status;
    h.body = std::move(body);
    return h;
  }
  static HranaHook delayed(std::chrono::milliseconds delay) {
    HranaHook h;
    h.delay = delay;
    return h;
  }
  static HranaHook cut(std::size_t bytes) {
    HranaHook h;
    h.cut_after = bytes;
    return h;
  }
};

class HranaStandIn {
 public:
  // Serves "/v2/pipeline" on `origin` over the database file `database` (created when missing).
  HranaStandIn(FakeOrigin& origin, std::filesystem::path database, std::string token);
  ~HranaStandIn();
  HranaStandIn(const HranaStandIn&) = delete;
  HranaStandIn& operator=(const HranaStandIn&) = delete;

  // Applies to the n-th pipeline call from now (1 is the next one).
  void hook_call(std::size_t n, HranaHook hook);
  // Every statement whose SQL contains `sql_part` fails with `message` (code "SQLITE_ERROR").
  void fail_statements(std::string sql_part, std::string message);
  // Sent as "base_url" in every reply while set.
  void set_base_url(std::optional<std::string> base_url);
  // Integer cells and "last_insert_rowid" as JSON numbers instead of decimal texts.
  void set_integers_as_numbers(bool on);
  // Streams unused for this long are closed; default 10 s.
  void set_idle_timeout(std::chrono::milliseconds timeout);

  std::size_t calls() const;
  std::size_t open_streams() const;
  const std::filesystem::path& database() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// The schema of every table of the health database, as a schema text (tests/support/data).
std::string health_schema_sql();

}  // namespace zelvik::testkit

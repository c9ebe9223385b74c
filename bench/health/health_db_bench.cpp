// The health database client through the Hrana stand-in (HTTP on loopback, JSON both ways, the
// stand-in's SQLite file) against the same statements run on a copy of the file through the SQLite
// C API, in one run:
//   RecordRun/client   record_run of 500 checks (four pipeline calls)
//   RecordRun/sqlite   the statements those calls carried, bound and stepped directly
//   Snapshot/client    snapshot of a domain holding 400 runs and 5,000 checks
//   Snapshot/sqlite    its four SELECTs, every cell read
// The SQLite peer replays the request bodies the client sent, so both run exactly the same SQL.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "zelvik/health/hrana.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/hrana_standin.hpp"

using namespace zelvik;
using health::Json;

namespace {

// Builds the same run for any given count. With 500 checks, every seventh from 0 fails, 72 in all,
// and only those carry an error message.
health::RecordRunInput run_of(int checks) {
  health::RecordRunInput in;
  in.domain = "vod";
  in.node_id = "lan-linux";
  in.finished_at = "2024-06-01T00:00:00.000Z";
  in.started_at = "2024-05-31T23:50:00.000Z";
  in.command = "probe --all";
  for (int i = 0; i < checks; ++i) {
    health::RecordCheck c;
    c.resolver_id = "resolver-" + std::to_string(i);
    c.kind = "wasm";
    c.status = i % 7 == 0 ? "FAIL" : "PASS";
    c.media_types = {"movie", "tv"};
    c.latency_ms = 100 + i;
    c.stage = "probe";
    c.stream_url = "https://cdn.example/stream/" + std::to_string(i) + "/master.m3u8";
    if (i % 7 == 0) c.error_message = "upstream answered 503 for resolver-" + std::to_string(i);
    in.checks.push_back(std::move(c));
  }
  return in;
}

// Binds one Hrana value, an object with a type and, except for null, a value. Any type other than
// the three named is bound as NULL.
void bind(sqlite3_stmt* st, int index, const Json& v) {
  const std::string type = v["type"];
  if (type == "integer") {
    // Hrana sends integers as decimal strings, so that 64-bit values survive JSON readers that
    // hold numbers as doubles.
    sqlite3_bind_int64(st, index, std::stoll(v["value"].get<std::string>()));
  } else if (type == "float") {
    sqlite3_bind_double(st, index, v["value"].get<double>());
  } else if (type == "text") {
    const auto& s = v["value"].get_ref<const std::string&>();
    // SQLITE_STATIC means SQLite keeps the pointer without copying. That is why s is a reference
    // into the recorded body, which outlives the statement; a local copy would be gone before
    // sqlite3_step reads it.
    sqlite3_bind_text64(st, index, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
  } else {
    sqlite3_bind_null(st, index);
  }
}

// Runs the execute requests of recorded pipeline bodies on `db`, reading every cell.
std::size_t replay(sqlite3* db, const std::vector<Json>& bodies) {
  std::size_t cells = 0;
  for (const Json& body : bodies) {
    for (const Json& request : body["requests"]) {
      // A pipeline body can hold other request kinds, such as close, that carry no SQL.
      if (request["type"] != "execute") continue;
      const std::string& sql = request["stmt"]["sql"].get_ref<const std::string&>();
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
      // SQLite numbers its parameters from 1.
      int i = 1;
      for (const Json& arg : request["stmt"]["args"]) bind(st, i++, arg);
      // An INSERT without returned rows does its work in the first step and never enters the loop
      // body; a SELECT enters it once per row.
      while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
          benchmark::DoNotOptimize(sqlite3_column_text(st, c));
          ++cells;
        }
      }
      // Statements are prepared and finalized on every pass, so the peer's time includes compiling
      // the SQL.
      sqlite3_finalize(st);
    }
  }
  return cells;
}

// A database behind the stand-in, seeded with `runs` runs of the domain and `checks` checks.
struct Database {
  std::filesystem::path dir;
  testkit::FakeOrigin origin;
  std::unique_ptr<testkit::HranaStandIn> standin;
  std::unique_ptr<health::HranaClient> client;

  Database(int runs, int checks) {
    dir = std::filesystem::temp_directory_path() / ("zelvik_health_db_bench_" + std::to_string(getpid()));
    // The name depends only on the process id, so successive Database objects share it. Clearing
    // it first gives each one an empty database.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    standin = std::make_unique<testkit::HranaStandIn>(origin, dir / "health.db", "bench-token");
    client = std::make_unique<health::HranaClient>(
        std::move(health::HranaClient::create("http://127.0.0.1:" + std::to_string(origin.port()), "bench-token").value()));
    (void)client->apply_schema(testkit::health_schema_sql());
    // The schema went in through the client, so the tables exist by now. The rows are seeded over
    // a direct connection, which keeps them out of the request log.
    sqlite3* db = open();
    // One transaction around all the inserts avoids a commit for each row.
    sqlite3_exec(db, "BEGIN;", nullptr, nullptr, nullptr);
    for (int r = 0; r < runs; ++r) {
      const std::string t = health::format_iso_ms(1717200000000 - (runs - r) * 60000LL);
      sqlite3_exec(db,
                   ("INSERT INTO runs (domain, node_id, started_at, finished_at, command, total_count) VALUES "
                    "('vod', 'lan-linux', '" + t + "', '" + t + "', 'probe', 12);")
                       .c_str(),
                   nullptr, nullptr, nullptr);
    }
    // Run ids in a fresh table start at 1, so 1 + c % runs deals the checks out in turn: with 400
    // runs, c = 399 goes to run 400 and c = 400 to run 1 again. Checks need at least one run, as
    // the remainder by zero is undefined; Database(0, 0) never enters the loop.
    for (int c = 0; c < checks; ++c) {
      const std::string t = health::format_iso_ms(1717200000000 - (checks - c) * 1000LL);
      sqlite3_exec(db,
                   ("INSERT INTO check_results (run_id, domain, node_id, resolver_id, kind, media_types, status, "
                    "stage, latency_ms, stream_url, note, checked_at) VALUES (" + std::to_string(1 + c % runs) +
                    ", 'vod', 'lan-linux', 'resolver-" + std::to_string(c % 300) + "', 'wasm', '[\"movie\",\"tv\"]', "
                    "'PASS', 'probe', 420, 'https://cdn.example/s/" + std::to_string(c) + ".m3u8', 'ok', '" + t + "');")
                       .c_str(),
                   nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ~Database() {
    client.reset();
    standin.reset();
    std::filesystem::remove_all(dir);
  }
  sqlite3* open() const {
    sqlite3* db = nullptr;
    sqlite3_open((dir / "health.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    return db;
  }
  // Returns the logged pipeline bodies as JSON. A caller that wants only one operation's
  // statements clears the log just before running it.
  std::vector<Json> bodies() const {
    std::vector<Json> out;
    for (const auto& r : origin.requests("/v2/pipeline")) out.push_back(Json::parse(r.body));
    return out;
  }
};

void BM_RecordRun_client(benchmark::State& state) {
  // Starts without runs or checks; every pass then records another 500 checks into the same
  // database.
  Database d(0, 0);
  const health::RecordRunInput in = run_of(500);
  for (auto _ : state) {
    auto out = d.client->record_run(in);
    if (!out) state.SkipWithError(out.error().message().c_str());
  }
}
BENCHMARK(BM_RecordRun_client)->Name("RecordRun/client")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RecordRun_sqlite(benchmark::State& state) {
  Database d(0, 0);
  // Drops the schema request made by the constructor, leaving only what record_run sends.
  d.origin.clear_log();
  (void)d.client->record_run(run_of(500));
  // Parsed before the timed loop, so the peer's figure holds SQLite work and no JSON parsing of
  // the bodies.
  const std::vector<Json> bodies = d.bodies();
  sqlite3* db = d.open();
  for (auto _ : state) benchmark::DoNotOptimize(replay(db, bodies));
  sqlite3_close(db);
}
BENCHMARK(BM_RecordRun_sqlite)->Name("RecordRun/sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Snapshot_client(benchmark::State& state) {
  Database d(400, 5000);
  for (auto _ : state) {
    // The seeded rows all lie within 400 minutes before 2024-06-01, after the start given here,
    // and the limit equals the number of checks, so nothing is cut off.
    auto snap = d.client->snapshot("vod", "2024-01-01T00:00:00.000Z", 5000);
    // The first test guards the dereferences after it. The exact counts show that each pass really
    // fetched the full data set.
    if (!snap || snap->checks.size() != 5000 || snap->runs.size() != 400) state.SkipWithError("unexpected snapshot");
  }
}
BENCHMARK(BM_Snapshot_client)->Name("Snapshot/client")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Snapshot_sqlite(benchmark::State& state) {
  Database d(400, 5000);
  // Clears the schema request, so the replay runs only the snapshot's SELECTs, with the same
  // arguments as BM_Snapshot_client.
  d.origin.clear_log();
  (void)d.client->snapshot("vod", "2024-01-01T00:00:00.000Z", 5000);
  const std::vector<Json> bodies = d.bodies();
  sqlite3* db = d.open();
  for (auto _ : state) benchmark::DoNotOptimize(replay(db, bodies));
  sqlite3_close(db);
}
BENCHMARK(BM_Snapshot_sqlite)->Name("Snapshot/sqlite")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Opening and compacting the five boxes with a full library, and what a 5-second position save
// costs the UI thread, each next to a plain SQLite peer.
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "zelvik/testkit/run_task.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <boost/json.hpp>
#include <sqlite3.h>

#include <memory>

using namespace zelvik::app;
using zelvik::testkit::run;
namespace json = boost::json;

namespace {

// Fills a temporary directory through the storage service itself, so the files have the layout the
// benchmarks then open. The service is local to the constructor and is closed before a benchmark
// uses the files; the directory lasts as long as this object.
struct Library {
    QTemporaryDir dir;
    Library() {
        HiveStorageService s({dir.path(), "https://account.example"}, nullptr);
        run(s.init());
        // Rows are gathered first and stored with one putAll per box: 1,000 favourites, 500
        // history entries and 5,000 playback positions.
        std::vector<std::pair<BoxKey, json::value>> history, favorites, playback;
        for (std::int64_t i = 0; i < 1000; ++i) {
            MediaItem m;
            m.id = i;
            m.title = "Title " + std::to_string(i);
            m.overview = std::string(300, 'o');
            m.posterPath = "/poster" + std::to_string(i) + ".jpg";
            m.genreIds = {18, 10765};
            json::object map = m.toMap();
            map["updated_at"] = i;
            // Favourites take a copy of the map, and this must come first: the history branch then
            // adds watched_at and moves the map away. Titles 0 to 499 end up in both boxes.
            favorites.emplace_back("movie_" + std::to_string(i), map);
            if (i < 500) {
                map["watched_at"] = i;
                history.emplace_back("tv_" + std::to_string(i), std::move(map));
            }
        }
        for (std::int64_t i = 0; i < 5000; ++i)
            playback.emplace_back("pos_tv_" + std::to_string(i) + "_s1e1",
                                  json::object{{"positionMs", i * 1000}, {"durationMs", 3'600'000}, {"updatedAt", i}});
        run(s.favoritesListenable()->putAll(std::move(favorites)));
        run(s.historyListenable()->putAll(std::move(history)));
        run(s.playbackListenable()->putAll(std::move(playback)));
        run(s.saveSettings(AppSettings{}));
    }
};

// Shared by all the benchmarks, which call it before their timed loops so that filling the boxes
// is not measured. Rows written by one benchmark stay for those that run later.
Library& library() {
    static Library lib;
    return lib;
}

// Held by pointer so that the service can be destroyed at a chosen point, while the timing is
// paused.
void BM_OpenAndCompactFiveBoxes(benchmark::State& state) {
    Library& lib = library();
    for (auto _ : state) {
        auto s = std::make_unique<HiveStorageService>(StorageOptions{lib.dir.path(), "https://account.example"}, nullptr);
        run(s->init());
        run(s->compactAll());
        benchmark::DoNotOptimize(s->getHistory().size());
        state.PauseTiming();
        s.reset();  // closing checkpoints the files: not part of start-up
        state.ResumeTiming();
    }
}

// The same opening without compactAll, so the difference from BM_OpenAndCompactFiveBoxes is the
// cost of compaction.
void BM_OpenFiveBoxes(benchmark::State& state) {
    Library& lib = library();
    for (auto _ : state) {
        auto s = std::make_unique<HiveStorageService>(StorageOptions{lib.dir.path(), "https://account.example"}, nullptr);
        run(s->init());
        benchmark::DoNotOptimize(s->getHistory().size());
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
}

// Peer: a bare read of every row of the five files, without decoding or compaction.
void BM_Peer_SqliteReadAllRows(benchmark::State& state) {
    // Besides its use below, this makes sure the files exist: sqlite3_open would otherwise create
    // an empty database.
    Library& lib = library();
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (const char* name : {kSettingsBoxName, kFavoritesBoxName, kHistoryBoxName, kPlaybackBoxName, kHomeFeedBoxName}) {
            sqlite3* db = nullptr;
            sqlite3_open((lib.dir.path() + "/" + name + ".db").toStdString().c_str(), &db);
            sqlite3_stmt* st = nullptr;
            // Column numbers start at 0 when results are read, so the column 1 counted below is v,
            // the stored value.
            sqlite3_prepare_v2(db, "SELECT k, v FROM entries", -1, &st, nullptr);
            while (sqlite3_step(st) == SQLITE_ROW) bytes += sqlite3_column_bytes(st, 1);
            // The statement has to be finalized first, as sqlite3_close refuses to close a
            // connection that still has one.
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
        benchmark::DoNotOptimize(bytes);
    }
}

// The UI thread's part of a save: the in-memory change and handing the write to the box's
// worker; the file write itself is waited for outside the timing.
void BM_PositionSaveOnUiThread(benchmark::State& state) {
    Library& lib = library();
    HiveStorageService s({lib.dir.path(), "https://account.example"}, nullptr);
    run(s.init());
    std::int64_t position = 60'000;
    for (auto _ : state) {
        // The position moves on by 5 seconds each time, so successive saves differ: 65,000 first,
        // then 70,000.
        position += 5'000;
        auto task = s.savePlaybackPosition(1399, "tv", 2, 3, position, 3'600'000);
        state.PauseTiming();
        // Each write is finished before the next save starts, so no backlog builds up at the
        // worker and weighs on later iterations.
        run(std::move(task));
        state.ResumeTiming();
    }
}

// Peer: the same record written synchronously to SQLite on the calling thread.
void BM_Peer_SynchronousSqliteWrite(benchmark::State& state) {
    Library& lib = library();
    sqlite3* db = nullptr;
    sqlite3_open((lib.dir.path() + "/" + kPlaybackBoxName + ".db").toStdString().c_str(), &db);
    // In WAL mode with synchronous at NORMAL, a commit appends to the log without a sync of its
    // own; syncs come with checkpoints. The peer's figure therefore is not that of a disk flush
    // per save.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    // Prepared once, so an iteration pays for serializing, binding, stepping and resetting, not
    // for compiling the SQL.
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO entries(k, v) VALUES(?1, ?2)", -1, &st, nullptr);
    std::int64_t position = 60'000;
    for (auto _ : state) {
        position += 5'000;
        const std::string value = json::serialize(
            json::object{{"positionMs", position}, {"durationMs", 3'600'000}, {"updatedAt", position}});
        // The library holds keys ending in _s1e1, so the first write inserts this row and the
        // following ones replace it.
        sqlite3_bind_text(st, 1, "pos_tv_1399_s2e3", -1, SQLITE_STATIC);
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so value must stay alive
        // until the step is done; it lives to the end of the iteration.
        sqlite3_bind_text(st, 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
        sqlite3_step(st);
        // A stepped statement must be reset before it can be bound again in the next iteration.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace

// Without UseRealTime the library picks the iteration count from the CPU time of the benchmark's
// thread, so waiting for a worker shows in the wall time only.
BENCHMARK(BM_OpenAndCompactFiveBoxes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenFiveBoxes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_SqliteReadAllRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PositionSaveOnUiThread)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Peer_SynchronousSqliteWrite)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Drops all Qt log messages, which would otherwise mix with the results and add their printing
    // to the timings.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Sync and SHA-256 figures beside their peers in the same run; prints ok or OVER for each limit.
#include "core/api/api_client_factory.hpp"
#include "core/auth/auth_service.hpp"
#include "core/platform/file_digest.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/sync/sync_service.hpp"

#include "zelvik/testkit/account_server.hpp"
#include "zelvik/testkit/memory_credentials.hpp"
#include "zelvik/testkit/run_task.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <vector>

using namespace zelvik::app;
using zelvik::testkit::FakeCredentialStore;
using zelvik::testkit::run;
namespace json = boost::json;

namespace {

// Sorts its own copy, so callers keep their order. For an even count it returns the upper of the
// two middle values: of four, the third smallest. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Goes through nanoseconds because elapsed() would round down to whole milliseconds.
double msSince(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

// Fills the local boxes with 6,500 rows, times five full syncs, then times curl doing the same
// push and pull against the same server. The curl part has to come second, since it replays the
// push body that the server recorded from the syncs.
void syncBench() {
    zelvik::testkit::AccountServer server;
    const std::string token = server.add_account({"u", "Bench", "bench@example.com", std::nullopt}, "pw");
    QTemporaryDir dir;
    HiveStorageService storage({dir.path(), server.base_url()}, std::make_shared<FakeCredentialStore>());
    run(storage.init());
    // The 200-character overview gives each row some weight, and updated_at grows with the id, so
    // no two rows of one type share a time.
    auto item = [](int id, const char* type) {
        return json::value(json::object{{"id", id}, {"media_type", type}, {"title", "Title " + std::to_string(id)},
                                        {"overview", std::string(200, 'o')}, {"poster_path", "/p.jpg"},
                                        {"vote_average", 7.5}, {"updated_at", 1'700'000'000'000LL + id}});
    };
    std::vector<std::pair<BoxKey, std::optional<json::value>>> favorites, history, playback;
    for (int i = 1; i <= 1000; ++i) favorites.emplace_back("movie_" + std::to_string(i), item(i, "movie"));
    for (int i = 1; i <= 500; ++i) {
        json::value v = item(i, "tv");
        // History rows carry a watched_at besides the common fields; the lambda's result is
        // extended here rather than given another parameter.
        v.as_object()["watched_at"] = 1'700'000'000'000LL + i;
        history.emplace_back("tv_" + std::to_string(i), std::move(v));
    }
    // Positions run from 1,000 to 5,000,000 ms and so stay below the duration of 6,000,000 ms.
    for (int i = 1; i <= 5000; ++i)
        playback.emplace_back("pos_movie_" + std::to_string(i),
                              json::value(json::object{{"positionMs", i * 1000}, {"durationMs", 6'000'000}, {"updatedAt", 1'700'000'000'000LL + i}}));
    run(storage.favoritesListenable()->writeAll(std::move(favorites)));
    run(storage.historyListenable()->writeAll(std::move(history)));
    run(storage.playbackListenable()->writeAll(std::move(playback)));
    AuthService auth(storage, ApiClientFactory::create());
    // The token is the one the server issued for this account, and it is stored before the first
    // sync needs it.
    run(auth.saveToken(token));
    SyncService sync(storage, auth, {}, ApiClientFactory::create());

    // The UI thread's longest gap between 1 ms ticks while a sync runs.
    double worstStall = 0;
    std::vector<double> ours;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer tick;
        tick.start();
        double longest = 0;
        QTimer ticker;
        // Asks for millisecond accuracy, so a late tick points to a busy thread and not to a
        // relaxed timer.
        ticker.setTimerType(Qt::PreciseTimer);
        // A tick can fire only when this thread is back in its event loop, so work that holds the
        // thread for 30 ms shows up as a gap of about 30 ms. Restarting the clock makes each gap
        // count from the previous tick.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, msSince(tick));
            tick.restart();
        });
        ticker.start(1);
        QElapsedTimer t;
        t.start();
        const bool ok = run(sync.sync(true));  // a full pull each time: the server sends every row
        ours.push_back(msSince(t));
        ticker.stop();
        if (!ok) std::printf("sync failed\n");
        if (round > 0) worstStall = std::max(worstStall, longest);  // the first round warms up
    }
    // curl sends the same push body and asks the same pull.
    QTemporaryDir tmp;
    const QString body = tmp.path() + "/push.json";
    QFile f(body);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray::fromStdString(*server.last_push_body()));
    // Closing writes out QFile's buffer. curl opens the file by name, and an unflushed body could
    // reach it cut short.
    f.close();
    const QString base = QString::fromStdString(server.base_url());
    const QString auth_header = QString::fromStdString("Authorization: Bearer " + token);
    std::vector<double> peer;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        // The pull starts only after the push has ended, and the measured time includes starting
        // both curl processes.
        QProcess push, pull;
        // "Expect:" off: curl would wait a second for a 100-continue the server never sends.
        push.start("curl", {"-sf", "-o", "/dev/null", "-H", auth_header, "-H", "Content-Type: application/json", "-H", "Expect:",
                            "--data-binary", "@" + body, base + "/api/sync/push"});
        push.waitForFinished(60000);
        pull.start("curl", {"-sf", "-o", "/dev/null", "-H", auth_header, base + "/api/sync/pull?since=0"});
        pull.waitForFinished(60000);
        peer.push_back(msSince(t));
    }
    // The first sync is left out as warm-up, so this takes the median of four syncs and of all
    // five curl rounds.
    const double o = median(std::vector<double>(ours.begin() + 1, ours.end())), p = median(peer);
    // The ratio is our time over curl's, so lower is better: 90 ms against 40 ms is 2.25x and
    // passes the limit of 3x.
    std::printf("sync of 1,000 favourites, 500 history, 5,000 positions (push %zu bytes, full pull): %.1f ms; "
                "curl push + pull %.1f ms (%.2fx, limit 3x) %s\n",
                server.last_push_body()->size(), o, p, o / p, o <= 3 * p ? "ok" : "OVER");
    std::printf("longest UI-thread stall during a sync: %.1f ms (limit 50 ms) %s\n", worstStall,
                worstStall <= 50 ? "ok" : "OVER");
}

void shaBench() {
    QTemporaryDir dir;
    const QString path = dir.path() + "/package.bin";
    {
        // The inner scope destroys the QFile, which flushes and closes it, before either program
        // reads the package.
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // The fixed seed gives the same bytes on each run.
        std::mt19937_64 random(7);
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i) {
            // Fills the block eight bytes at a time: 1 MiB is 131,072 words, and 256 such blocks
            // make the 256 MiB file. One block is reused, so the whole file is never held in
            // memory.
            auto* words = reinterpret_cast<std::uint64_t*>(block.data());
            for (int w = 0; w < block.size() / 8; ++w) words[w] = random();
            f.write(block);
        }
    }
    std::vector<double> ours, peer;
    std::string digest;
    QByteArray peerDigest;
    for (int round = 0; round < 4; ++round) {  // the first round of each warms the page cache
        QElapsedTimer t;
        t.start();
        digest = sha256FileHex(path);
        if (round > 0) ours.push_back(msSince(t));
        QProcess sum;
        // Restarted so that the peer's time leaves out our own hashing; it does include starting
        // the process.
        t.restart();
        sum.start("sha256sum", {path});
        sum.waitForFinished(120000);
        if (round > 0) peer.push_back(msSince(t));
        // sha256sum prints the 64 hex digits first and the file name after them. If it prints
        // nothing, the digest is empty and the comparison below reports a difference.
        peerDigest = sum.readAllStandardOutput().left(64);
    }
    const double o = median(ours), p = median(peer);
    // 256 MiB divided by o / 1000 seconds is 256000 / o, so 512 ms is 500 MiB/s. Speed is the
    // inverse of time, hence p / o: 500 ms against the peer's 480 ms is 0.96x and passes.
    std::printf("SHA-256 of 256 MiB: %.0f ms (%.0f MiB/s); sha256sum %.0f ms (%.0f MiB/s); %.2fx its speed "
                "(limit 0.9x) %s%s\n",
                o, 256000 / o, p, 256000 / p, p / o, p / o >= 0.9 ? "ok" : "OVER",
                digest == peerDigest.toStdString() ? "" : " DIGESTS DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
    // Timers, processes and event loops in both benchmarks need the application object to exist
    // first.
    QCoreApplication app(argc, argv);
    qputenv("QT_LOGGING_RULES", "*.info=false");
    syncBench();
    shaBench();
    // The limits are reported in the printed text only; the exit status does not reflect them.
    return 0;
}

// StreamSelector::select over 20 sources of 5 variants each, every loader answering at once and
// the engine answering at once: the selection's own time (the whole call less the time inside
// the engine call), against awaiting the same 20 loaders with a plain join, in the same run.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/api/api_client.hpp"
#include "features/player/stream_selector.hpp"
#include "zelvik/testkit/scripted_engine_client.hpp"

using namespace zelvik::app;
namespace eb = zelvik::engine_binding;

namespace {

// Answers with the first candidate, and keeps the time spent inside its calls.
class InstantEngine : public zelvik::testkit::ScriptedEngineClient {
public:
    // Nanoseconds spent inside the engine call. main zeroes it before a selection and takes it off
    // the measured total afterwards.
    qint64 insideNs = 0;
    QCoro::Task<eb::SelectionOutcome> selectFastestStream(std::vector<eb::StreamVariantDto> candidates,
                                                          eb::StreamSelectionSpeed, std::int64_t,
                                                          std::optional<std::int64_t>, std::int64_t,
                                                          eb::SelectionProgress) override {
        // The clock covers only the building of the answer: creating the coroutine and resuming
        // the selector count as the selection's own time. front() below needs at least one
        // candidate.
        QElapsedTimer clock;
        clock.start();
        eb::SelectionOutcome o;
        o.sourceId = candidates.front().sourceId;
        o.url = o.upstreamUrl = candidates.front().url;
        o.bytesPerSec = 1048576.0;
        insideNs += clock.nsecsElapsed();
        co_return o;
    }
};

// Heights run 480, 720, 960, 1200, 1440, so the 1080 that main hands the selector falls between
// the third and fourth variant. Nothing is awaited and QCoro tasks start eagerly, so the task is
// finished when the call returns.
QCoro::Task<std::vector<StreamVariant>> instantVariants(int source) {
    std::vector<StreamVariant> out;
    for (int v = 0; v < 5; ++v) {
        StreamVariant variant;
        variant.url = "https://cdn" + std::to_string(source) + ".example/v" + std::to_string(v) + "/index.m3u8";
        variant.height = 480 + 240 * v;
        out.push_back(std::move(variant));
    }
    co_return out;
}

std::vector<PlaybackSource> sources() {
    std::vector<PlaybackSource> out;
    for (int i = 0; i < 20; ++i) {
        PlaybackSource s;
        s.id = "source-" + std::to_string(i);
        s.label = "Source " + std::to_string(i);
        // i is captured by value, as the loader is called after the loop has ended.
        s.loadVariants = [i](int) { return instantVariants(i); };
        out.push_back(std::move(s));
    }
    return out;
}

// Starts all the loaders before awaiting the first, then adds up their variants: 20 sources of 5
// give the 100 that main checks. The list is held by reference and must outlive the task.
QCoro::Task<std::size_t> plainJoin(const std::vector<PlaybackSource>& list) {
    std::vector<QCoro::Task<std::vector<StreamVariant>>> started;
    for (const auto& s : list) started.push_back(s.loadVariants(0));
    std::size_t count = 0;
    for (auto& task : started) count += (co_await std::move(task)).size();
    co_return count;
}

// Sorts a copy, so the caller's samples keep their run order. An even count gives the upper middle
// value, index 100 of 200. The vector must not be empty, which main's minimum of 5 runs ensures.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
// 200 samples give index 180; 5 samples give 45 / 10 = 4, the slowest run.
double p90(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() * 9 / 10];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
    const auto list = sources();
    auto engine = std::make_shared<InstantEngine>();
    std::vector<double> selection, join;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer clock;
        clock.start();
        const std::size_t joined = QCoro::waitFor(plainJoin(list));
        join.push_back(clock.nsecsElapsed() / 1e6);
        if (joined != 100) return 1;

        // Each run gets a new selector, built before the clock restarts so that its construction
        // is not measured.
        StreamSelector selector(engine, 0, 1080, list, StreamSelectionSpeed::balanced, "movie:Bench");
        engine->insideNs = 0;
        engine->calls.clear();
        clock.restart();
        auto outcome = QCoro::waitFor(selector.select(CancelToken::create(), [](const StreamSelectionProgress&) {}));
        selection.push_back((clock.nsecsElapsed() - engine->insideNs) / 1e6);
        if (!outcome) return 1;
    }
    // A join median of 0.5 ms gives a goal of 10.6 ms, so the fixed part decides when the loaders
    // are quick. Missing the goal prints OVER but leaves the exit code at 0.
    const double goal = 1.2 * median(join) + 10.0;
    std::printf("select, 20 sources x 5 instant variants, outside the engine call: median %.3f ms, p90 %.3f ms (%d runs)\n",
                median(selection), p90(selection), runs);
    std::printf("plain join of the same 20 loaders: median %.3f ms, p90 %.3f ms\n", median(join), p90(join));
    std::printf("goal: select median <= 1.2 x join + 10 ms = %.3f ms: %s\n", goal,
                median(selection) <= goal ? "ok" : "OVER");
    return 0;
}

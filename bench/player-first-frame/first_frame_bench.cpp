// Play to first frame: the player's controller made with a ready record (TvVideoPlayerState::
// initPlayer makes it) to the first frame the screen's video item draws; against an mpv already
// running, idle with its window up, told over IPC to load the same upstream URL, to the start of
// its playback (its first frame shown). Runs interleave, ours and the peer's in every round.
#include "features/player/session_source_memory.hpp"
#include "features/player/tv_player_environment.hpp"
#include "features/player/tv_player_state.hpp"
#include "features/player/video/mpv_video_item.hpp"
#include "features/player/video/video_player_controller.hpp"
#include "core/net/outside_address_check.hpp"
#include "core/services/corvane_subtitle_service.hpp"
#include "core/services/stream_proxy_service.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"
#include "zelvik/testkit/memory_credentials.hpp"
#include "zelvik/testkit/run_task.hpp"
#include "warm_mpv.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <map>

using namespace zelvik::app;
using zelvik::testkit::FakeCredentialStore;
using zelvik::testkit::run;
using std::chrono::milliseconds;

namespace {

// Only what a start with a ready record touches.
class BenchEnvironment : public TvPlayerEnvironment {
public:
    // The storage and the item are only borrowed and must outlive this object; the proxy is its
    // own.
    BenchEnvironment(HiveStorageService& storage, std::shared_ptr<OutsideAddressCheck> check, MpvVideoItem* item)
        : m_storage(storage), m_proxy(nullptr, std::move(check)), m_item(item) {}
    HiveStorageService& storage() override { return m_storage; }
    const AppSettings& settings() const override { return m_settings; }
    // The coroutines here finish without suspending, so a start that awaits one of them gets its
    // answer at once and the measured time has no lookup in it.
    QCoro::Task<> setPreferredSubtitleLanguage(std::optional<std::string>) override { co_return; }
    void recordHistory(const MediaItem&) override {}
    StreamProxyService& streamProxy() override { return m_proxy; }
    QCoro::Task<std::vector<SubtitleTrack>> externalSubtitles(SubtitleQuery) override { co_return {}; }
    QCoro::Task<std::shared_ptr<const ClosedCaptionFile>> captionFile(SubtitleTrack, milliseconds) override {
        co_return std::shared_ptr<const ClosedCaptionFile>();
    }
    QCoro::Task<std::vector<SkipInterval>> skipIntervals(SkipLookup) override { co_return {}; }
    QCoro::Task<std::string> detectContainer(std::string, zelvik::engine_binding::Headers) override { co_return "unknown"; }
    QCoro::Task<std::optional<double>> hlsDurationSeconds(std::string, zelvik::engine_binding::Headers) override {
        co_return std::nullopt;
    }
    // The controller is bound to the video item before `made` starts, so creation and binding are
    // left out of the "controller made" figure and appear only in the one counted from initPlayer.
    // The item gets a raw pointer; the returned shared pointer is what this method passes on to
    // keep the controller alive.
    std::shared_ptr<VideoController> makeController(VideoSource source) override {
        VideoPlayerConfig config;
        config.audioOutput = "null";
        auto controller = VideoPlayerController::create(std::move(source), config);
        m_item->setController(controller.get());
        made.start();
        return controller;
    }
    SessionSourceMemory& sessionMemory() override { return m_memory; }
    void setForcedSelectionSpeed(std::optional<StreamSelectionSpeed>) override {}
    std::unique_ptr<PlayerStreamSelection> buildSelection(std::vector<PlaybackSource>, int, int, std::string) override {
        return nullptr;
    }
    void publishPlayedEpisode(PlayedEpisode) override {}
    void scrobble(ScrobbleCall) override {}

    // Started when the controller was made.
    QElapsedTimer made;

private:
    HiveStorageService& m_storage;
    AppSettings m_settings;
    StreamProxyService m_proxy;
    SessionSourceMemory m_memory;
    MpvVideoItem* m_item;
};

// Polls `done` while keeping the event loop going, and returns false once timeoutMs has passed.
// The condition is seen only between passes, so a time read after the return can include the rest
// of a pass and its 0.5 ms sleep.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

// Takes a copy because it sorts. An even count gives the mean of the middle two, so 1, 2, 3, 4
// gives 2.5. The list must not be empty, which the minimum of one run ensures.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The graphics API has to be chosen before the first window is made; it cannot be changed once
    // the scene graph is running.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    // At least one round is run: "0" or text that is no number gives 0 from atoi and is raised to
    // 1. Without an argument there are nine.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    zelvik::testkit::MediaOriginStandIn media;
    const std::string url = media.base_url() + "/video.mp4";
    QTemporaryDir dir;
    HiveStorageService storage(StorageOptions{dir.path(), "https://account.example"}, std::make_shared<FakeCredentialStore>());
    run(storage.init());
    auto check = std::make_shared<OutsideAddressCheck>([](const std::string&) { return std::vector<std::string>{}; },
                                                       std::vector<QString>{QString::fromStdString(media.base_url())},
                                                       [](const Endpoint&) { return std::optional<Endpoint>(); });

    QTemporaryDir peerDir;
    zelvik::bench::WarmMpv mpv((peerDir.path() + QStringLiteral("/mpv.sock")).toStdString(),
                               {"--ao=null", "--geometry=640x360", "--no-border"},
                               (peerDir.path() + QStringLiteral("/mpv.log")).toStdString());
    // The peer is started once and is waited for here, so its start-up falls in none of the
    // rounds.
    mpv.waitWarm();
    std::printf("player-first-frame: %d rounds, ours then the peer in each; load average %s\n", runs,
                zelvik::bench::loadAverage().c_str());

    std::vector<double> ours, oursFromStart, peer;
    // Inside this loop `run` is the round number and hides the testkit function of that name used
    // above.
    for (int run = 0; run < runs; ++run) {
        {
            // The window, the environment and the player state live only in this inner block, so
            // they are gone before the peer's turn begins.
            QQuickWindow window;
            window.resize(640, 360);
            auto* item = new MpvVideoItem(window.contentItem());
            item->setSize(QSizeF(640, 360));
            window.show();
            // The window is given time to appear before any clock starts, so that opening it is
            // not counted as part of the player's start.
            waitUntil([&] { return window.isExposed(); }, 5000);
            TvPlayerParams params;
            params.title = "Bench";
            params.mediaType = "anime";
            params.sources = std::vector<PlaybackSource>{PlaybackSource{"a", std::nullopt, "a", {}, {}, {}}};
            auto env = std::make_shared<BenchEnvironment>(storage, check, item);
            TvVideoPlayerState state(params, env);
            state.setUp();
            bool first = false;
            // Connected before initPlayer is called, so that a first frame cannot come and go
            // unnoticed.
            QObject::connect(item, &MpvVideoItem::firstFrameRendered, [&] { first = true; });
            StartOptions options;
            StreamRecordWithSubtitles record;
            // The ready record carries the same URL that mpv is given below. The single source
            // above has no loader of its own, so the start depends on this record.
            record.url = url;
            options.preselected = record;
            QElapsedTimer clock;
            clock.start();
            // The task is kept in a variable for the whole wait rather than being dropped while
            // the start may still be under way.
            auto start = state.initPlayer(std::nullopt, options);
            if (!waitUntil([&] { return first; }, 20000)) {
                std::fprintf(stderr, "no first frame\n");
                return 1;
            }
            // This clock started before the controller existed, so it also covers what initPlayer
            // does up to that point; the next line counts from the controller alone. Dividing
            // nanoseconds by 1e6 gives milliseconds.
            oursFromStart.push_back(clock.nsecsElapsed() / 1e6);
            ours.push_back(env->made.nsecsElapsed() / 1e6);
            state.dispose();
        }
        // Waits up to ten seconds for our player to finish closing, so that its teardown does not
        // compete with the peer's start.
        VideoPlayerController::waitForTeardown(std::chrono::seconds(10));
        const auto [told, started] = mpv.load(url, std::chrono::seconds(20));
        // Runs from the moment mpv is told to load until it reports the start, kept as a fraction
        // of milliseconds rather than whole ones.
        peer.push_back(std::chrono::duration<double, std::milli>(started - told).count());
        mpv.stop();
        std::printf("run %d: player %.1f ms (%.1f from initPlayer), warm mpv %.1f ms, load average %s\n", run + 1,
                    ours.back(), oursFromStart.back(), peer.back(), zelvik::bench::loadAverage().c_str());
    }
    // The exit code is part of the peer's proof: anything but 0 is reported as a failed peer
    // before the summary is printed.
    const int exitCode = mpv.quit();
    if (exitCode != 0) zelvik::bench::peerFailed("mpv exited with code " + std::to_string(exitCode));
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::make_pair(v.front(), v.back());
    };
    const auto [oLo, oHi] = spread(ours);
    const auto [pLo, pHi] = spread(peer);
    const double o = median(ours), p = median(peer);
    std::printf("controller made -> first frame: median %.1f ms (%.1f..%.1f); from initPlayer %.1f ms\n", o, oLo, oHi,
                median(oursFromStart));
    std::printf("warm mpv (--vo=gpu --gpu-sw) loadfile -> first frame: median %.1f ms (%.1f..%.1f);"
                " peer's proof: %d first frames with video-frame-info set, exit code %d\n",
                p, pLo, pHi, runs, exitCode);
    // With a peer median of 100 ms, ours may be up to 250. Missing the goal only prints OVER; the
    // program still returns 0.
    std::printf("goal: ours <= peer + 150 ms: %.1f <= %.1f %s\n", o, p + 150, o <= p + 150 ? "ok" : "OVER");
    return 0;
}

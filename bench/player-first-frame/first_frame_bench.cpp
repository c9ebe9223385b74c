// Play to first frame: TvVideoPlayerState::initPlayer with a ready record, to the first frame the
// screen's video item draws; against `mpv --frames=1` on the same upstream URL. Runs interleave.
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

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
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
    BenchEnvironment(HiveStorageService& storage, std::shared_ptr<OutsideAddressCheck> check, MpvVideoItem* item)
        : m_storage(storage), m_proxy(nullptr, std::move(check)), m_item(item) {}
    HiveStorageService& storage() override { return m_storage; }
    const AppSettings& settings() const override { return m_settings; }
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
    std::shared_ptr<VideoController> makeController(VideoSource source) override {
        VideoPlayerConfig config;
        config.audioOutput = "null";
        auto controller = VideoPlayerController::create(std::move(source), config);
        m_item->setController(controller.get());
        return controller;
    }
    SessionSourceMemory& sessionMemory() override { return m_memory; }
    void setForcedSelectionSpeed(std::optional<StreamSelectionSpeed>) override {}
    std::unique_ptr<PlayerStreamSelection> buildSelection(std::vector<PlaybackSource>, int, int, std::string) override {
        return nullptr;
    }
    void publishPlayedEpisode(PlayedEpisode) override {}
    void scrobble(ScrobbleCall) override {}

private:
    HiveStorageService& m_storage;
    AppSettings m_settings;
    StreamProxyService m_proxy;
    SessionSourceMemory m_memory;
    MpvVideoItem* m_item;
};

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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    zelvik::testkit::MediaOriginStandIn media;
    const std::string url = media.base_url() + "/video.mp4";
    QTemporaryDir dir;
    HiveStorageService storage(StorageOptions{dir.path(), "https://account.example"}, std::make_shared<FakeCredentialStore>());
    run(storage.init());
    auto check = std::make_shared<OutsideAddressCheck>([](const std::string&) { return std::vector<std::string>{}; },
                                                       std::vector<QString>{QString::fromStdString(media.base_url())});

    std::vector<double> ours, peer;
    for (int run = 0; run < runs; ++run) {
        {
            QQuickWindow window;
            window.resize(640, 360);
            auto* item = new MpvVideoItem(window.contentItem());
            item->setSize(QSizeF(640, 360));
            window.show();
            waitUntil([&] { return window.isExposed(); }, 5000);
            TvPlayerParams params;
            params.title = "Bench";
            params.mediaType = "anime";
            params.sources = std::vector<PlaybackSource>{PlaybackSource{"a", std::nullopt, "a", {}, {}, {}}};
            TvVideoPlayerState state(params, std::make_shared<BenchEnvironment>(storage, check, item));
            state.setUp();
            bool first = false;
            QObject::connect(item, &MpvVideoItem::firstFrameRendered, [&] { first = true; });
            StartOptions options;
            StreamRecordWithSubtitles record;
            record.url = url;
            options.preselected = record;
            QElapsedTimer clock;
            clock.start();
            auto start = state.initPlayer(std::nullopt, options);
            if (!waitUntil([&] { return first; }, 20000)) {
                std::fprintf(stderr, "no first frame\n");
                return 1;
            }
            ours.push_back(clock.nsecsElapsed() / 1e6);
            state.dispose();
        }
        VideoPlayerController::waitForTeardown(std::chrono::seconds(10));
        QProcess mpv;
        QElapsedTimer clock;
        clock.start();
        mpv.start(QStringLiteral("mpv"), {QStringLiteral("--no-config"), QStringLiteral("--ao=null"),
                                          QStringLiteral("--vo=gpu"), QStringLiteral("--frames=1"),
                                          QStringLiteral("--really-quiet"), QString::fromStdString(url)});
        mpv.waitForFinished(20000);
        peer.push_back(clock.nsecsElapsed() / 1e6);
        std::printf("run %d: player %.1f ms, mpv %.1f ms\n", run + 1, ours.back(), peer.back());
    }
    auto spread = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return std::make_pair(v.front(), v.back());
    };
    const auto [oLo, oHi] = spread(ours);
    const auto [pLo, pHi] = spread(peer);
    const double o = median(ours), p = median(peer);
    std::printf("player to first frame: median %.1f ms (%.1f..%.1f)\n", o, oLo, oHi);
    std::printf("mpv --frames=1 to exit: median %.1f ms (%.1f..%.1f)\n", p, pLo, pHi);
    std::printf("difference %.1f ms (goal <= 150 ms) %s\n", o - p, o - p <= 150 ? "ok" : "OVER");
    return 0;
}

// The TV player's HUD over playing video: frame intervals of the window and mpv's dropped frames
// while (a) the bare video item alone, which draws at the video's rate as the HUD at rest should, (b) the player screen with its
// controls shown and hidden, (c) the option overlay open, still and moving through 200 rows are
// drawn; then key press (a Down in the overlay) to the next frame swapped; then (d) the overlay's
// list and a bare ListView over the same video, moving in turns. One process, the same stream for
// each.
#include "frame_log.hpp"
#include "peer.hpp"

#include "core/net/outside_address_check.hpp"
#include "core/services/caption_file.hpp"
#include "core/services/corvane_subtitle_service.hpp"
#include "core/services/stream_proxy_service.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "features/player/session_source_memory.hpp"
#include "features/player/tv_player_environment.hpp"
#include "features/player/tv_player_state.hpp"
#include "features/player/video/mpv_core.hpp"
#include "features/player/video/video_player_controller.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"
#include "zelvik/testkit/memory_credentials.hpp"
#include "zelvik/testkit/run_task.hpp"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QScreen>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace zelvik::app;
using zelvik::bench::FrameLog;
using zelvik::bench::percentile;
using zelvik::testkit::FakeCredentialStore;
using zelvik::testkit::run;
using std::chrono::milliseconds;

namespace {

// Gives the player state the services it asks for, with empty answers that complete at once, and
// keeps the newest controller in `made` so that the scenes can read its dropped frames. The
// storage is borrowed and must outlive it.
class BenchEnvironment : public TvPlayerEnvironment {
public:
    BenchEnvironment(HiveStorageService& storage, std::shared_ptr<OutsideAddressCheck> check)
        : m_storage(storage), m_proxy(nullptr, std::move(check)) {}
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
        // No sound device is opened, so the run does not depend on the machine having one.
        config.audioOutput = "null";
        auto controller = VideoPlayerController::create(std::move(source), config);
        // Published here because main has no other way to reach the controller: it waits for this
        // pointer to be set and then measures through it.
        made = controller;
        return controller;
    }
    SessionSourceMemory& sessionMemory() override { return m_memory; }
    void setForcedSelectionSpeed(std::optional<StreamSelectionSpeed>) override {}
    std::unique_ptr<PlayerStreamSelection> buildSelection(std::vector<PlaybackSource>, int, int, std::string) override {
        return nullptr;
    }
    void publishPlayedEpisode(PlayedEpisode) override {}
    void scrobble(ScrobbleCall) override {}

    // Empty until a state makes its controller, and then a shared owner of it. It has to be reset
    // between the scene sets, or the next wait would find the previous controller.
    std::shared_ptr<VideoPlayerController> made;

private:
    HiveStorageService& m_storage;
    AppSettings m_settings;
    StreamProxyService m_proxy;
    SessionSourceMemory m_memory;
};

// Keeps events and drawing going for at least `ms`, used to let a scene settle before it is
// measured.
void spin(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(300);
    }
}

// Returns true as soon as `done` holds, false after timeoutMs. Events are handled between checks,
// because the conditions waited for come true through them.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(300);
    }
    return true;
}

// Reads mpv's running total, so callers compare two readings. Without a core or a handle the
// answer is 0.
std::int64_t drops(VideoPlayerController& c) {
    std::int64_t value = 0;
    if (auto core = c.core(); core && core->handle) mpv_get_property(core->handle, "frame-drop-count", MPV_FORMAT_INT64, &value);
    return value;
}

struct Result {
    double p50 = 0, p95 = 0;
    std::int64_t dropped = 0;
    std::size_t frames = 0;
    // The raw intervals are kept beside the percentiles because the turns in (d) are pooled, and
    // percentiles of separate turns cannot be combined into one.
    std::vector<double> intervals;  // ms
};

// Frame intervals of `view` over `ms`, running `step` every 20 ms.
Result measure(QQuickView& view, VideoPlayerController& controller, int ms, const std::function<void()>& step = {}) {
    FrameLog frames(view);
    // The drop count is cumulative over the whole playback, so the reading before the scene is
    // subtracted from the one after it.
    const std::int64_t before = drops(controller);
    QElapsedTimer stepClock;
    stepClock.start();
    // The cast has to come before the multiplication: 4,000 ms is 4,000,000,000 ns, more than an
    // int holds.
    while (frames.now() < qint64(ms) * 1'000'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        // The first step comes after 20 ms, not at once, and a late step is not made up for, since
        // the clock restarts from the moment it runs. A 4 s scene therefore has at most about 200
        // steps.
        if (step && stepClock.elapsed() >= 20) {
            stepClock.restart();
            step();
        }
        QThread::usleep(200);
    }
    auto intervals = frames.intervalsFrom(0);
    const auto times = zelvik::bench::frameTimes(intervals);
    // The percentiles were taken from the intervals on the line before, so the vector can be moved
    // out here without a copy.
    return {times.p50, times.p95, drops(controller) - before, times.frames, std::move(intervals)};
}

void print(const char* name, const Result& r, const Result* base) {
    std::printf("  %-34s frames %4zu  p50 %6.2f ms  p95 %6.2f ms  drops %lld", name, r.frames, r.p50, r.p95,
                static_cast<long long>(r.dropped));
    // The ratio is left out when there is no baseline or its p95 is 0, which would mean dividing
    // by zero. A p95 of 50 ms against 40 prints 1.25x.
    if (base && base->p95 > 0) std::printf("  p95 %.2fx bare", r.p95 / base->p95);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Has to precede the first window, because the scene graph's backend is fixed when it starts.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    // The default path is relative, so without an argument the program must be started from the
    // directory that holds build/.
    const QString qmlDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/default/qml");
    zelvik::testkit::MediaOriginStandIn media(zelvik::testkit::MediaOriginStandIn::Options{60});
    QTemporaryDir dir;
    HiveStorageService storage(StorageOptions{dir.path(), "https://account.example"}, std::make_shared<FakeCredentialStore>());
    run(storage.init());
    auto check = std::make_shared<OutsideAddressCheck>([](const std::string&) { return std::vector<std::string>{}; },
                                                       std::vector<QString>{QString::fromStdString(media.base_url())},
                                                       [](const Endpoint&) { return std::optional<Endpoint>(); });
    auto env = std::make_shared<BenchEnvironment>(storage, check);
    TvPlayerParams params;
    params.title = "Bench";
    params.mediaType = "tv";
    std::vector<TvEpisode> episodes;
    // 250 episodes leave room below the 200 rows that (c) moves through, so the focus does not run
    // into the end of the list while it is measured.
    for (int i = 0; i < 250; ++i) {
        TvEpisode e;
        e.episodeNumber = i + 1;
        e.name = "Episode title " + std::to_string(i + 1);
        episodes.push_back(e);
    }
    params.episodes = episodes;
    PlaybackSource source;
    source.id = "a";
    source.label = "a";
    const std::string url = media.base_url() + "/video.mp4";
    // Both the bare scene and the player screen load through this source and get the same URL, so
    // they play the same stream.
    source.loadStream = [url](int) -> QCoro::Task<StreamRecord> {
        StreamRecord record;
        record.url = url;
        co_return record;
    };
    params.sources = std::vector<PlaybackSource>{source};
    // A video item binds its controller once: each scene set plays through its own start.
    auto bareState = std::make_unique<TvVideoPlayerState>(params, env);
    bareState->setUp();

    QQuickView view;
    // The path is added before any QML is compiled, since the bare scene's "import App" is looked
    // up through it.
    view.engine()->addImportPath(qmlDir);
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(1280, 720);
    // (a) the bare video item: a frame drawn for each of the video's, and no others.
    QQmlComponent bare(view.engine());
    // The controller binding is null until the state has one, and follows videoController when it
    // appears, so the scene can be created before playback starts.
    bare.setData("import QtQuick\nimport App\nItem {\n property QtObject playerState\n"
                 " Rectangle { anchors.fill: parent; color: 'black' }\n"
                 " MpvVideoItem { anchors.fill: parent; controller: playerState ? playerState.videoController : null }\n}\n",
                 QUrl());
    auto* bareItem = qobject_cast<QQuickItem*>(bare.createWithInitialProperties(
        {{QStringLiteral("playerState"), QVariant::fromValue<QObject*>(bareState.get())}}));
    // Null both when the QML fails to build and when its root is not a QQuickItem.
    if (!bareItem) {
        std::fprintf(stderr, "bare scene: %s\n", qPrintable(bare.errorString()));
        return 1;
    }
    // An item made from a component is not drawn until it has a visual parent. It is not the
    // view's root object either, so the resize mode does not reach it and its size is set by hand.
    bareItem->setParentItem(view.contentItem());
    bareItem->setSize(QSizeF(1280, 720));
    view.show();
    bareState->surroundingsAvailable();
    // Both parts are needed: isPlaying says that the video runs, and measure dereferences
    // env->made without testing it.
    if (!waitUntil([&] { return bareState->playerValue().isPlaying && env->made; }, 20000)) {
        std::fprintf(stderr, "the stream did not play\n");
        return 1;
    }
    // One second lets the start of playback pass, so that its irregular frames stay out of the
    // baseline.
    spin(1000);
    std::printf("player-hud: 1280x720 under Xvfb, 320x180 H.264 25 fps, 4 s per scene, load average %s\n",
                zelvik::bench::loadAverage().c_str());
    // The baseline for every "x bare" ratio printed below.
    const Result base = measure(view, *env->made, 4000);
    print("bare video", base, nullptr);
    // Its proof of work: it drew, at about the video's rate (25 fps over 4 s), not continuously.
    if (base.frames < 50 || base.frames > 150)
        zelvik::bench::peerFailed("the bare video drew " + std::to_string(base.frames) +
                                  " frames in 4 s, not about the video's 100");


    // (b) the player screen, controls shown while playing (the pill bar shows only while paused).
    delete bareItem;
    // The state is disposed of only after the item that showed its controller has been deleted.
    bareState->dispose();
    // Lets go of the bare scene's controller. While this pointer was set, the wait for the
    // screen's own controller below would be half satisfied by the old one.
    env->made.reset();
    TvVideoPlayerState state(params, env);
    auto clock = std::make_shared<ManualUiClock>();  // the controls never hide on their own
    // Set before setUp, so that the state runs on the manual clock from the beginning and time for
    // its controls moves only when advance() is called.
    state.setClock(clock);
    state.setUp();
    // Initial properties are applied while the root object is created, so they have to be in place
    // before setSource.
    view.setInitialProperties({{QStringLiteral("playerState"), QVariant::fromValue<QObject*>(&state)}});
    view.setSource(QUrl(QStringLiteral("qrc:/App/features/player/presentation/TvVideoPlayerScreen.qml")));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "screen did not load\n");
        return 1;
    }
    state.surroundingsAvailable();
    if (!waitUntil([&] { return state.playerValue().isPlaying && env->made; }, 20000)) {
        std::fprintf(stderr, "the stream did not play on the screen\n");
        return 1;
    }
    // Brings the controls up. With the manual clock standing still they stay up through the two
    // seconds of settling and the four being measured.
    state.resetControlsTimer();
    spin(2000);
    const Result controls = measure(view, *env->made, 4000);
    print("HUD, controls shown", controls, &base);
    clock->advance(std::chrono::seconds(4));  // the controls hide, as while playing
    // Half a second of real time for the change to finish drawing, since advancing the manual
    // clock takes none.
    spin(500);
    print("HUD, controls hidden", measure(view, *env->made, 4000), &base);
    state.resetControlsTimer();
    spin(500);

    // (c) the option overlay on 250 episodes, the focus moving down one row per 20 ms.
    state.openHudPopup(PlayerHudSection::episodes);
    // Play is asked for again after the popup opens, so that the overlay is measured over moving
    // video.
    auto playing = env->made->play();
    spin(500);
    print("overlay open, still", measure(view, *env->made, 4000), &base);
    // Puts the focus on the first row, so that the 200 moves cover the same rows in each run.
    state.focusedOptionIndex = 0;
    int moved = 0;
    // One Down every 20 ms for 4 s makes about 200 moves; the counter stops any beyond that.
    const Result overlay = measure(view, *env->made, 4000, [&] {
        if (moved++ < 200) state.handleKey(Qt::Key_Down, 0);
    });
    print("overlay scrolling 200 rows", overlay, &base);

    // Key press to the next swapped frame, 50 times.
    std::vector<double> latencies;
    for (int i = 0; i < 50; ++i) {
        // A new log for each press, started just before the key is sent, so entry 0 is the first
        // frame after it and its time is the latency.
        const FrameLog frames(view);
        // Down and Up take turns, so each press moves the focus by one row and the list stays in
        // the same place over the 50 presses.
        state.handleKey(i % 2 ? Qt::Key_Up : Qt::Key_Down, 0);
        waitUntil([&] { return frames.count() > 0; }, 2000);
        // Nanoseconds become milliseconds; a press with no frame within the 2 s is entered as 0.
        latencies.push_back(frames.count() > 0 ? frames.at(0) / 1e6 : 0);
        spin(40);
    }
    // A frame of the display, not of the video.
    const double frame = 1000.0 / (view.screen() && view.screen()->refreshRate() > 0 ? view.screen()->refreshRate() : 60);
    std::printf("  key to frame (row move)            p50 %6.2f ms  p95 %6.2f ms  (%.2f / %.2f frames of %.2f ms)\n",
                percentile(latencies, 0.5), percentile(latencies, 0.95), percentile(latencies, 0.5) / frame,
                percentile(latencies, 0.95) / frame, frame);

    // (d) The option list against its peer, a bare ListView of 250 rows over the same video where
    // the card's list lies (the overlay closed, the controls hidden): 2 s each in turn, 4 rounds,
    // both moving down one row per 20 ms from row 0. Taking turns in one process spreads the
    // machine's load over both sides alike; the intervals are pooled per side.
    QQmlComponent bareList(view.engine());
    // The model has as many rows as there are episodes. At 56 pixels a row, the height of 440
    // shows about eight at a time, so moving on from row 0 soon makes the list scroll.
    bareList.setData("import QtQuick\n"
                     "ListView {\n x: 732; y: 160; width: 456; height: 440; clip: true\n model: 250\n"
                     " highlightMoveDuration: 150\n"
                     " highlight: Rectangle { radius: 10; color: Qt.rgba(1, 1, 1, 0.22); border.width: 2; border.color: 'white' }\n"
                     " delegate: Item {\n  required property int index\n  width: ListView.view.width; height: 56\n"
                     "  Text { x: 46; anchors.verticalCenter: parent.verticalCenter; color: 'white'; font.pixelSize: 17\n"
                     "   renderType: Text.NativeRendering; text: 'Episode ' + (index + 1) + ': Episode title ' + (index + 1) }\n"
                     " }\n}\n",
                     QUrl());
    auto* listItem = qobject_cast<QQuickItem*>(bareList.create());
    if (!listItem) {
        std::fprintf(stderr, "bare list: %s\n", qPrintable(bareList.errorString()));
        return 1;
    }
    // Added to the content item after the player screen, so it is stacked above the screen and
    // draws over the video.
    listItem->setParentItem(view.contentItem());
    Result listPooled, overlayPooled;
    std::vector<double> ratios;
    for (int round = 0; round < 4; ++round) {
        // Closing the popup and moving the manual clock on by 4 s clears the HUD away, so the bare
        // list has only the video behind it.
        state.closeHudPopup();
        clock->advance(std::chrono::seconds(4));
        // The list goes back to row 0 while still hidden, and the 300 ms that follow keep the jump
        // back out of the measurement.
        listItem->setProperty("currentIndex", 0);
        listItem->setVisible(true);
        spin(300);
        int row = 0;
        const Result l = measure(view, *env->made, 2000, [&] {
            // Stops at row 100, which is what one move per 20 ms comes to in 2 s, the same limit
            // the overlay's turn has.
            if (row < 100) listItem->setProperty("currentIndex", ++row);
        });
        // Hidden before the overlay opens, so that only one of the two lists is drawn in either
        // turn.
        listItem->setVisible(false);
        state.openHudPopup(PlayerHudSection::episodes);
        auto resumed = env->made->play();
        spin(300);
        int presses = 0;
        const Result o = measure(view, *env->made, 2000, [&] {
            if (presses++ < 100) state.handleKey(Qt::Key_Down, 0);
        });
        // Adds each side's turn to its own pool: the intervals are appended and the drops summed.
        // The percentiles wait until all four rounds are in.
        for (auto [pooled, one] : {std::pair{&listPooled, &l}, std::pair{&overlayPooled, &o}}) {
            pooled->intervals.insert(pooled->intervals.end(), one->intervals.begin(), one->intervals.end());
            pooled->dropped += one->dropped;
        }
        // One ratio per round shows how far the result varies between turns. A round whose list
        // has a p95 of 0 is left out, as it cannot be divided by.
        if (l.p95 > 0) ratios.push_back(o.p95 / l.p95);
    }
    for (Result* pooled : {&listPooled, &overlayPooled}) {
        // The percentiles come from all the intervals of a side together, so a turn with more
        // frames weighs more than it would in an average of four p95 values.
        const auto times = zelvik::bench::frameTimes(pooled->intervals);
        pooled->p50 = times.p50;
        pooled->p95 = times.p95;
        pooled->frames = times.frames;
    }
    std::printf("  in turns, 4 x 2 s each:\n");
    print("bare ListView, 100 rows a turn", listPooled, &base);
    print("overlay, 100 rows a turn", overlayPooled, &base);
    // With a pooled p95 of 42 ms for the overlay and 40 for the list this prints 1.05x. The
    // brackets hold the lowest and highest ratio of single rounds, or 0 when none was recorded.
    std::printf("  overlay ÷ bare ListView            p95 %.2fx pooled; per turn median %.2fx (%.2f-%.2fx)\n",
                listPooled.p95 > 0 ? overlayPooled.p95 / listPooled.p95 : 0.0, percentile(ratios, 0.5),
                ratios.empty() ? 0.0 : *std::min_element(ratios.begin(), ratios.end()),
                ratios.empty() ? 0.0 : *std::max_element(ratios.begin(), ratios.end()));
    // The goals are printed for the reader to compare with; the return value does not depend on
    // them.
    std::printf("  goal: p95 within 1.1x bare, the overlay within 1.5x the bare ListView, drops not above bare,\n"
                "  key to frame <= 2 frames\n");
    // Disposing of the state begins the shutdown of playback, and the wait after it gives the
    // teardown up to ten seconds before main returns.
    state.dispose();
    VideoPlayerController::waitForTeardown(std::chrono::seconds(10));
    return 0;
}

// The TV player state over the real video player and ffmpeg-made media on a stand-in origin.
#include "scripted_player.hpp"

#include <QImage>

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The scripted world, but its controllers are mpv players drawn by the stage's item.
class VideoEnvironment : public ScriptedEnvironment {
public:
    // The check is moved on to the base class, while the item is kept as a plain pointer for the
    // controllers made later.
    VideoEnvironment(HiveStorageService& storage, std::shared_ptr<OutsideAddressCheck> check, MpvVideoItem* item)
        : ScriptedEnvironment(storage, std::move(check)), m_item(item) {}
    std::shared_ptr<VideoController> makeController(VideoSource source) override {
        // The stall case's limit is the player's own watchdog; the open's only has to outlast a
        // loaded machine.
        auto controller = VideoPlayerController::create(std::move(source), silentConfig(seconds(30)));
        // The item has to hold the controller before initialize() runs, since a controller with no
        // surface never opens its file. On a failover this call also moves the item from the
        // failed source's controller to the new one.
        m_item->setController(controller.get());
        made.push_back(controller);
        return controller;
    }
    // These strong references last as long as the environment, so a live-instance count of zero in
    // the tests comes from disposal and not from a last reference being dropped.
    std::vector<std::shared_ptr<VideoPlayerController>> made;

private:
    // Not owned: it belongs to the fixture's stage, which must outlive this environment.
    MpvVideoItem* m_item;
};

class TvPlayerVideoTest : public StorageTest {
protected:
    void SetUp() override {
        open();
        const QString origin = QString::fromStdString(media().base_url());
        env = std::make_shared<VideoEnvironment>(*storage, testAddressCheck({origin}), stage.item);
    }
    PlaybackSource source(std::string id, std::string path) {
        return scriptedSource(std::move(id), media().base_url() + path);
    }
    // Declared before env so that it is destroyed after it, as env keeps a raw pointer to the
    // stage's item.
    VideoStage stage;
    std::shared_ptr<VideoEnvironment> env;
};

TEST_F(TvPlayerVideoTest, AMissingFirstSourceFallsOverAndTheSecondPlaysFromTheStoredPosition) {
    // Saved before the state exists, under the same media type and id as the params below: 3000 ms
    // into 8000 ms.
    run(storage->savePlaybackPosition(5, "movie", std::nullopt, std::nullopt, 3000, 8000));
    TvPlayerParams params;
    params.title = "Film";
    params.mediaType = "movie";
    params.tmdbId = 5;
    params.sources = std::vector<PlaybackSource>{source("gone", "/missing.mp4"), source("ok", "/video.mp4")};
    TvVideoPlayerState state(params, env);
    std::vector<QString> toasts;
    QObject::connect(&state, &TvVideoPlayerState::changed, [&] {
        // The signal can fire many times while one toast is up, so blanks are skipped and a text
        // equal to the last one recorded is not added again.
        if (!state.toastTextValue().isEmpty() && (toasts.empty() || toasts.back() != state.toastTextValue()))
            toasts.push_back(state.toastTextValue());
    });
    state.setUp();
    state.surroundingsAvailable();
    // An error message ends the wait too, so a failed start shows up in the checks below without
    // using the full 20 s.
    ASSERT_TRUE(waitUntil([&] { return state.playerValue().isPlaying || state.errorMessage(); }, seconds(20)));
    EXPECT_EQ(toasts, (std::vector<QString>{QStringLiteral("Fallback to next source...")}));
    EXPECT_EQ(state.currentSourceIndex(), 1);
    EXPECT_EQ(storage->streamSourceFailures("gone"), 1);
    ASSERT_TRUE(waitUntil([&] { return stage.item->framesRendered() > 3; }, seconds(30)));
    // A start from zero would fail here; 100 ms of slack is left under the stored 3000 ms.
    EXPECT_GE(state.playerValue().position, milliseconds(2900));
    state.dispose();
    EXPECT_TRUE(waitUntil([] { return VideoPlayerController::liveInstances() == 0; }, seconds(30)));
}

// An MP4 that sends its header and then nothing: buffering at zero for 12 s, then the next source.
TEST_F(TvPlayerVideoTest, AStreamStalledAfterItsHeaderFailsOver) {
    TvPlayerParams params;
    params.title = "Show";
    params.mediaType = "anime";
    params.sources = std::vector<PlaybackSource>{source("stall", "/stalled.mp4"), source("ok", "/video.mp4")};
    TvVideoPlayerState state(params, env);
    state.setUp();
    state.surroundingsAvailable();
    // The clock starts only once the opening is over, so its duration does not count towards the
    // stall.
    ASSERT_TRUE(waitUntil([&] { return state.controller() && !state.isLoading(); }, seconds(30)));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(waitUntil([&] { return state.currentSourceIndex() == 1; }, seconds(20)));
    // The lower bound tells the 12 s watchdog from an immediate failure; the spare second covers
    // buffering that began before the clock did.
    EXPECT_GE(clock.elapsed(), 11000);
    // The index can move on before the second source has opened, so playback is awaited
    // separately.
    ASSERT_TRUE(waitUntil([&] { return state.playerValue().isPlaying; }, seconds(30)));
    state.dispose();
    EXPECT_TRUE(waitUntil([] { return VideoPlayerController::liveInstances() == 0; }, seconds(30)));
}

}  // namespace
}  // namespace zelvik::app::testing

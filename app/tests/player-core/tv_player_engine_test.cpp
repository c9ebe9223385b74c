// The TV player over the real engine on the test network and mpv: an ffmpeg HLS stream played
// through the engine's playlist session, an MP4 relayed by an engine session from a TLS origin,
// and a screen closed at any moment of its start leaving no session in the engine.
#include "engine_player_fixture.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class TvPlayerEngineTest : public EnginePlayerTest {
protected:
    void TearDown() override {
        state.reset();
        EXPECT_TRUE(waitUntil([] { return VideoPlayerController::liveInstances() == 0; }, seconds(30)));
    }

    TvVideoPlayerState& start(const std::string& url) {
        TvPlayerParams params;
        params.title = "Film";
        params.mediaType = "movie";
        params.item = item(42, "movie", "Film");
        params.tmdbId = 42;
        params.sources = std::vector<PlaybackSource>{scriptedSource("one", url)};
        state = std::make_unique<TvVideoPlayerState>(std::move(params), env);
        state->setUp();
        state->surroundingsAvailable();
        return *state;
    }

    // Plays to drawn frames, then closes: the engine's one session goes with the screen.
    void playsThroughOneSession() {
        ASSERT_TRUE(waitUntil([&] { return state->playerValue().isPlaying || state->errorMessage(); }, seconds(20)));
        EXPECT_FALSE(state->errorMessage()) << state->errorMessage().value_or(QString()).toStdString();
        ASSERT_TRUE(waitUntil([&] { return stage.item->framesRendered() > 5; }, seconds(30)));
        ASSERT_EQ(env->opened.size(), 1u);
        EXPECT_EQ(env->opened[0].rfind("http://127.0.0.1:", 0), 0u) << env->opened[0];  // the engine's proxy
        EXPECT_EQ(engine->activeSessions(), 1);
        state->dispose();
        EXPECT_TRUE(waitUntil([&] { return engine->activeSessions() == 0; }, seconds(30)));
    }

    std::unique_ptr<TvVideoPlayerState> state;
};

TEST_F(TvPlayerEngineTest, HlsPlaysThroughTheEnginesPlaylistSession) {
    start("https://public.test/hls/master.m3u8");
    playsThroughOneSession();
}

TEST_F(TvPlayerEngineTest, AnMp4PlaysRelayedByAnEngineSession) {
    start("https://public.test/video.mp4");
    playsThroughOneSession();
    EXPECT_FALSE(tls.requests("/video.mp4").empty());  // the engine fetched it, not mpv
}

// Closed before, during and after the engine prepares its session: nothing stays open.
TEST_F(TvPlayerEngineTest, ClosingDuringAStartLeavesNoSession) {
    for (const std::string url : {"https://public.test/hls/master.m3u8", "https://public.test/video.mp4"}) {
        for (int delayMs : {0, 5, 20, 60, 150, 400}) {
            start(url);
            spin(milliseconds(delayMs));
            state->dispose();
            spin(milliseconds(300));
            EXPECT_TRUE(waitUntil([&] { return engine->activeSessions() == 0; }, seconds(30))) << url << " " << delayMs;
            state.reset();
        }
    }
}

}  // namespace
}  // namespace zelvik::app::testing

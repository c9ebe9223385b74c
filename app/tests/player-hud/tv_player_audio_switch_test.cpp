// An HLS audio switch over the real engine and mpv: the ffmpeg master with two audio renditions
// plays through the engine's playlist session, and switching to the other rendition plays its
// language in the same session; a refused update keeps the one still playing.
#include "network_engine_fixture.hpp"
#include "player-core/engine_environment.hpp"
#include "features/player/video/mpv_core.hpp"

#include <mpv/client.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The language of the audio track mpv plays.
std::string playingAudioLanguage(VideoController* controller) {
    auto* player = dynamic_cast<VideoPlayerController*>(controller);
    if (!player || !player->core()) return {};
    char* lang = mpv_get_property_string(player->core()->handle, "current-tracks/audio/lang");
    std::string value = lang ? lang : "";
    mpv_free(lang);
    return value;
}

// Each test starts with the film's master playing through the engine, its two audio renditions
// listed.
class TvPlayerAudioSwitchTest : public StorageTest {
protected:
    void SetUp() override {
        open();
        media().serve_files_on(tls);
        check = testAddressCheck({QString::fromStdString(media().base_url())});
        engine = std::make_unique<NetworkEngine>(ca, std::map<std::string, std::uint16_t>{{"public.test", tls.port()}},
                                                 check);
        env = std::make_shared<EngineEnvironment>(*storage, check, engine->client, stage.item);
        TvPlayerParams params;
        params.title = "Film";
        params.mediaType = "movie";
        params.item = item(42, "movie", "Film");
        params.tmdbId = 42;
        params.sources = std::vector<PlaybackSource>{scriptedSource("one", "https://public.test/hls/master.m3u8")};
        state = std::make_unique<TvVideoPlayerState>(std::move(params), env);
        state->setUp();
        state->surroundingsAvailable();
        ASSERT_TRUE(waitUntil([&] { return state->playerValue().isPlaying || state->errorMessage(); }, seconds(60)));
        ASSERT_EQ(state->audioTracks().size(), 2u);
    }

    testkit::TestCa ca;
    testkit::FakeOrigin tls{ca, {"public.test"}};
    std::shared_ptr<OutsideAddressCheck> check;
    std::unique_ptr<NetworkEngine> engine;
    VideoStage stage;
    std::shared_ptr<EngineEnvironment> env;
    std::unique_ptr<TvVideoPlayerState> state;
};

TEST_F(TvPlayerAudioSwitchTest, PlaysTheOtherRenditionInTheSameSession) {
    ASSERT_TRUE(waitUntil([&] { return !playingAudioLanguage(state->controller()).empty(); }, seconds(30)));
    EXPECT_EQ(playingAudioLanguage(state->controller()), "eng");
    const auto session = state->preparedStream()->sessionId;
    ASSERT_TRUE(session && !session->empty());

    // The toast lasts a few seconds, which a loaded machine may spend before the new rendition plays.
    std::vector<QString> toasts;
    QObject::connect(state.get(), &TvVideoPlayerState::changed, state.get(), [&] {
        if (!state->toastTextValue().isEmpty() && (toasts.empty() || toasts.back() != state->toastTextValue()))
            toasts.push_back(state->toastTextValue());
    });
    auto switching = state->switchHlsAudioTrack(1);
    ASSERT_TRUE(waitUntil([&] { return switching.isReady() && state->playerValue().isPlaying; }, seconds(60)));
    EXPECT_EQ(state->audioTrackIndex(), 1);
    EXPECT_EQ(state->preparedStream()->sessionId, session);
    EXPECT_EQ(engine->activeSessions(), 1);
    ASSERT_TRUE(waitUntil([&] { return playingAudioLanguage(state->controller()) == "jpn"; }, seconds(30)))
        << playingAudioLanguage(state->controller());
    EXPECT_EQ(toasts, std::vector<QString>{QStringLiteral("Audio switched to ") +
                                           QString::fromStdString(state->audioTracks()[1].displayLabel())});
    state->dispose();
    EXPECT_TRUE(waitUntil([&] { return engine->activeSessions() == 0; }, seconds(30)));
    state.reset();
    EXPECT_TRUE(waitUntil([] { return VideoPlayerController::liveInstances() == 0; }, seconds(30)));
}

// The engine refuses the playlist update of a session it no longer holds: the stream goes on
// with the rendition it had, so the HUD must keep naming that one, with no restart and no toast.
TEST_F(TvPlayerAudioSwitchTest, ARefusedUpdateKeepsTheRenditionStillPlaying) {
    const std::string first = state->audioTracks()[0].displayLabel();
    ASSERT_EQ(state->audioBadge().toStdString(), first);
    const auto session = state->preparedStream()->sessionId;
    ASSERT_TRUE(session && !session->empty());
    VideoController* const playing = state->controller();

    auto closing = engine->client->closeSession(*session);
    ASSERT_TRUE(waitUntil([&] { return closing.isReady() && engine->activeSessions() == 0; }, seconds(30)));
    int indexSeen = -1;
    QObject::connect(state.get(), &TvVideoPlayerState::changed, state.get(),
                     [&] { indexSeen = std::max(indexSeen, state->audioTrackIndex()); });
    auto switching = state->switchHlsAudioTrack(1);
    ASSERT_TRUE(waitUntil([&] { return switching.isReady(); }, seconds(30)));
    EXPECT_EQ(indexSeen, 1);  // the switch did try the other rendition
    EXPECT_EQ(state->audioTrackIndex(), 0);
    EXPECT_EQ(state->audioBadge().toStdString(), first);
    EXPECT_EQ(state->controller(), playing);
    EXPECT_EQ(state->preparedStream()->sessionId, session);
    EXPECT_FALSE(state->toastTextValue().startsWith(QStringLiteral("Audio switched to ")));
    state->dispose();
    state.reset();
    EXPECT_TRUE(waitUntil([] { return VideoPlayerController::liveInstances() == 0; }, seconds(30)));
}

}  // namespace
}  // namespace zelvik::app::testing

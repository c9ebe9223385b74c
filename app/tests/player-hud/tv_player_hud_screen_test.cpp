// The HUD on TvVideoPlayerScreen.qml over the real player and the ffmpeg media stand-in, driven
// by key events through the window: which layers show in each state. Screenshots land in
// ZELVIK_SCREENSHOT_DIR when it is set.
#include "player-core/player_screen_fixture.hpp"

#include <QDir>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

testkit::MediaOriginStandIn& longMedia() {
    static testkit::MediaOriginStandIn origin(testkit::MediaOriginStandIn::Options{180});
    return origin;
}

class RealEnvironment : public ScriptedEnvironment {
public:
    using ScriptedEnvironment::ScriptedEnvironment;
    std::shared_ptr<VideoController> makeController(VideoSource source) override {
        return VideoPlayerController::create(std::move(source), silentConfig());
    }
    QCoro::Task<std::shared_ptr<const ClosedCaptionFile>> captionFile(SubtitleTrack, milliseconds) override {
        co_return std::make_shared<ParsedCaptionFile>(
            std::vector<Caption>{{1, milliseconds(0), seconds(120), "Where did you put the <i>map</i>?"}});
    }
};

class TvPlayerHudScreenTest : public PlayerScreenFixture<RealEnvironment> {
protected:
    void SetUp() override {
        setUpScreen(testAddressCheck({QString::fromStdString(longMedia().base_url()),
                                      QString::fromStdString(media().base_url())}));
    }

    static TvPlayerParams series(const std::string& url, int episodes, int index) {
        TvPlayerParams params;
        params.title = "The Long Harbour";
        params.mediaType = "tv";
        params.tmdbId = 9;
        params.item = item(9, "tv", "The Long Harbour");
        std::vector<TvEpisode> list;
        list.resize(std::size_t(episodes));
        for (int i = 0; i < episodes; ++i) {
            list[std::size_t(i)].episodeNumber = i + 1;
            list[std::size_t(i)].seasonNumber = 1;
            list[std::size_t(i)].name = i % 3 == 0 ? "Episode " + std::to_string(i + 1) : "Tides of Night " + std::to_string(i + 1);
        }
        params.episodes = list;
        params.initialEpisodeIndex = index;
        params.sources = std::vector<PlaybackSource>{scriptedSource("Harbor", url), scriptedSource("Lighthouse", url)};
        return params;
    }

};

TEST_F(TvPlayerHudScreenTest, ControlsPillsSeekPreviewAndOverlayOverPlayingVideo) {
    SubtitleTrack en{"en", "tsdb", "english", "English", longMedia().base_url() + "/en.vtt", "vtt"};
    SubtitleTrack fr{"fr", "tsdb", "french", "French", longMedia().base_url() + "/fr.vtt", "vtt"};
    env->externalTracks = {en, fr};
    showScreen(series(longMedia().base_url() + "/video.mp4", 100, 80));
    ASSERT_TRUE(waitUntil([&] { return state->playerValue().isPlaying && !state->captionText().isEmpty(); }, seconds(20)));
    auto* video = view.rootObject()->findChild<MpvVideoItem*>(QStringLiteral("tv_player_video"));
    ASSERT_TRUE(waitUntil([&] { return video->framesRendered() > 5; }, seconds(30)));

    // Playing: the controls hide after 4 s and the caption moves down; no pill bar while playing.
    EXPECT_TRUE(shown("tv_player_controls"));
    EXPECT_FALSE(shown("tv_player_hud_bar"));
    EXPECT_EQ(textOf("tv_player_title"), QStringLiteral("The Long Harbour \u2022 S1E81: Tides of Night 81"));
    clock->advance(seconds(4));
    // The fade runs on wall time: under a full parallel run it can take longer than its 300 ms.
    EXPECT_TRUE(waitUntil([&] { return !shown("tv_player_controls"); }, seconds(30)));
    EXPECT_TRUE(shown("tv_player_caption"));
    screenshot("hud-hidden-caption");

    // OK pauses: controls and the pill bar with play/pause focused; Right focuses the next pill.
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !state->playerValue().isPlaying; }, seconds(30)));
    EXPECT_TRUE(waitUntil([&] { return shown("tv_player_hud_bar"); }, seconds(30)));
    EXPECT_TRUE(shown("tv_player_hud_pill_server"));
    EXPECT_TRUE(shown("tv_player_hud_pill_nextEpisode"));
    EXPECT_TRUE(shown("tv_player_center_play"));
    key(Qt::Key_Right);
    EXPECT_EQ(state->focusedPillIndex(), 1);
    screenshot("hud-paused-pill");
    state->setLocale(QStringLiteral("vi"));
    screenshot("hud-paused-pill-vi");
    state->setLocale(QStringLiteral("en"));

    // Playing again (Left back to play/pause, OK), then Right held past 1 s: the +25s preview.
    key(Qt::Key_Left);
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return state->playerValue().isPlaying; }, seconds(30)));
    key(Qt::Key_Right, false);
    clock->advance(milliseconds(1200));
    EXPECT_TRUE(waitUntil([&] { return shown("tv_player_seek_preview"); }, seconds(30)));
    EXPECT_EQ(textOf("tv_player_seek_tag"), QStringLiteral("+25s"));
    screenshot("hud-seek-preview");
    const auto target = state->seekTarget();
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &release);
    ASSERT_TRUE(waitUntil([&] { return state->playerValue().position >= target - seconds(1); }, seconds(30)));
    EXPECT_FALSE(shown("tv_player_seek_preview"));

    // Up: paused, the overlay on subtitles; Right through every section.
    key(Qt::Key_Up);
    ASSERT_TRUE(state->hudPopupOpen);
    EXPECT_TRUE(shown("tv_player_option_overlay_card"));
    EXPECT_TRUE(shown("tv_player_hud_tab_episodes"));
    EXPECT_EQ(state->focusedOptionIndex, 1);  // the delay row: Right moves the delay
    screenshot("hud-overlay-subtitles");
    key(Qt::Key_Up);
    const char* sections[] = {"server", "resolution", "episodes"};
    for (const char* section : sections) {
        key(Qt::Key_Right);
        screenshot((std::string("hud-overlay-") + section).c_str());
    }
    // The episodes section opens on the playing episode, row 80, and keeps it in view.
    EXPECT_EQ(state->focusedOptionIndex, 80);
    auto* row = find(QStringLiteral("tv_player_option_row_80"));
    ASSERT_TRUE(row);
    auto* rows = find(QStringLiteral("tv_player_overlay_rows"));
    const QPointF inList = row->mapToItem(rows, QPointF(0, 0));
    EXPECT_GE(inList.y(), 0);
    EXPECT_LE(inList.y() + row->height(), rows->height());
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(state->focusedOptionIndex, 82);
    state->setLocale(QStringLiteral("zh"));
    screenshot("hud-overlay-episodes-zh");
    state->setLocale(QStringLiteral("en"));

    // A tap on the card's empty area keeps it; Back closes it and the screen stays.
    key(Qt::Key_Escape);
    EXPECT_FALSE(state->hudPopupOpen);
    EXPECT_FALSE(shown("tv_player_option_overlay_card"));
    state->dispose();
    EXPECT_TRUE(waitUntil([] { return VideoPlayerController::liveInstances() == 0; }, seconds(30)));
}

TEST_F(TvPlayerHudScreenTest, SeasonCompletedAtTheLastEpisode) {
    showScreen(series(media().base_url() + "/video.mp4", 3, 2));
    ASSERT_TRUE(waitUntil([&] { return state->showSeasonCompleted(); }, seconds(25)));
    EXPECT_TRUE(waitUntil([&] { return shown("tv_player_season_completed"); }, seconds(30)));
    EXPECT_TRUE(shown("tv_player_controls"));
    EXPECT_FALSE(shown("tv_player_hud_pill_nextEpisode"));
    screenshot("hud-season-completed");
    state->dispose();
    EXPECT_TRUE(waitUntil([] { return VideoPlayerController::liveInstances() == 0; }, seconds(30)));
}

}  // namespace
}  // namespace zelvik::app::testing

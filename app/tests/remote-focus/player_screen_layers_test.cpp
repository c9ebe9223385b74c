// TvVideoPlayerScreen.qml over a scripted player and a manual clock: what stays on screen and on
// top when a stream is cut, when the next episode loads and while an arrow is held, and the
// screen's own settings (media type, subtitles switch) read from the app rather than left at
// their defaults. Screenshots land in ZELVIK_SCREENSHOT_DIR when it is set.
#include "player-core/player_screen_fixture.hpp"

#include "core/async/ui_clock.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"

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

std::string url(const std::string& name) { return std::string(ScriptedPlayerScreenTest::kOrigin) + "/" + name + ".mp4"; }

class PlayerScreenLayersTest : public ScriptedPlayerScreenTest {
protected:
    static TvPlayerParams params(const std::string& mediaType, int episodes) {
        TvPlayerParams p;
        p.title = "The Long Harbour";
        p.mediaType = mediaType;
        p.tmdbId = 9;
        p.item = item(9, mediaType == "movie" ? "movie" : "tv", "The Long Harbour");
        if (episodes > 0) {
            std::vector<TvEpisode> list;
            list.resize(static_cast<std::size_t>(episodes));
            for (int i = 0; i < episodes; ++i) {
                list[std::size_t(i)].episodeNumber = i + 1;
                list[std::size_t(i)].seasonNumber = 1;
            }
            p.episodes = list;
        }
        p.sources = std::vector<PlaybackSource>{scriptedSource("a", url("a"))};
        return p;
    }

    // Shows the screen over a new state and waits for the first start to settle.
    TvVideoPlayerState& showSettled(TvPlayerParams p) {
        showScreen(std::move(p));
        waitUntil([&] { return !state->isLoading() || state->errorMessage(); }, seconds(30));
        spin(milliseconds(30));
        return *state;
    }
};

TEST_F(PlayerScreenLayersTest, ACutStreamShowsTheErrorViewAloneOnTopOfEveryLayer) {
    TvVideoPlayerState& s = showSettled(params("movie", 0));
    ASSERT_FALSE(s.isLoading());
    // Paused with a frame: the centre play button shows, then the stream is cut, again and
    // again, until the player gives up.
    env->last().update([](VideoPlayerValue& v) { v.position = seconds(30); v.isPlaying = false; });
    spin(milliseconds(50));
    EXPECT_TRUE(shown("tv_player_center_play"));
    for (int attempt = 0; attempt < 6 && !s.errorMessage(); ++attempt) {
        env->last().update([](VideoPlayerValue& v) { v.errorDescription = "connection reset"; });
        waitUntil([&] { return !s.isLoading() || s.errorMessage(); }, seconds(30));
        spin(milliseconds(30));
    }
    ASSERT_TRUE(s.errorMessage());
    spin(milliseconds(50));

    QQuickItem* error = find("tv_player_error");
    ASSERT_TRUE(error);
    EXPECT_TRUE(shown("tv_player_error"));
    EXPECT_FALSE(shown("tv_player_center_play"));
    EXPECT_FALSE(shown("tv_player_buffering"));
    EXPECT_FALSE(shown("tv_player_loading"));
    // Nothing visible is stacked above it, and its scrim covers the whole picture.
    const QList<QQuickItem*> layers = view.rootObject()->childItems();
    const qsizetype at = layers.indexOf(error);
    ASSERT_GE(at, 0);
    for (qsizetype i = at + 1; i < layers.size(); ++i)
        EXPECT_FALSE(layers[i]->isVisible() && layers[i]->opacity() > 0)
            << "above the error view: " << layers[i]->objectName().toStdString();
    EXPECT_EQ(error->width(), view.rootObject()->width());
    EXPECT_EQ(error->height(), view.rootObject()->height());
    EXPECT_GE(error->property("color").value<QColor>().alphaF(), 0.7);
    EXPECT_TRUE(find("tv_player_retry")->hasActiveFocus());
    screenshot("player-error-on-top");
}

TEST_F(PlayerScreenLayersTest, TheSeasonCardAndTheCaptionsFollowTheMediaTypeAndTheSubtitlesSetting) {
    struct Case {
        const char* mediaType;
        bool subtitlesOn;
        const char* backLabel;
    };
    for (const Case& c : {Case{"anime", false, "Back to Anime"}, Case{"tv", true, "Back to Series"}}) {
        SCOPED_TRACE(c.mediaType);
        TvVideoPlayerState& s = showSettled(params(c.mediaType, 1));
        auto* settings = view.engine()->singletonInstance<SettingsProvider*>(qmlTypeId("App", 1, 0, "SettingsProvider"));
        ASSERT_TRUE(settings);
        settings->setSubtitles(c.subtitlesOn);
        // A caption of a picked track is on screen only while the setting is on.
        env->last().update([](VideoPlayerValue& v) { v.isPlaying = true; v.position = seconds(5); v.captionText = "Where is the ferry?"; });
        spin(milliseconds(50));
        EXPECT_EQ(shown("tv_player_caption"), c.subtitlesOn);
        settings->setSubtitles(!c.subtitlesOn);
        spin(milliseconds(30));
        EXPECT_EQ(shown("tv_player_caption"), !c.subtitlesOn);
        // The last episode ends in the Season Completed card.
        env->last().update([](VideoPlayerValue& v) { v.position = v.duration; });
        ASSERT_TRUE(waitUntil([&] { return s.showSeasonCompleted(); }, seconds(30)));
        spin(milliseconds(30));
        EXPECT_TRUE(shown("tv_player_season_completed"));
        EXPECT_EQ(textOf("tv_player_season_back"), QString::fromLatin1(c.backLabel));
        screenshot((std::string("player-season-completed-") + c.mediaType).c_str());
        state->dispose();
        view.setSource(QUrl());
        state.reset();
    }
}

TEST_F(PlayerScreenLayersTest, TheNextEpisodeLoadsWithoutTheLastOnesCaptionOrPosition) {
    // The second episode's stream takes its time.
    auto release = std::make_shared<bool>(false);
    TvPlayerParams p = params("tv", 2);
    PlaybackSource source;
    source.id = "a";
    source.label = "a";
    source.loadStream = [release](int episode) -> QCoro::Task<StreamRecord> {
        while (episode == 1 && !*release) co_await QCoro::sleepFor(milliseconds(5));
        StreamRecord record;
        record.url = url(episode == 1 ? "b" : "a");
        co_return record;
    };
    p.sources = std::vector<PlaybackSource>{source};
    TvVideoPlayerState& s = showSettled(std::move(p));
    env->last().update([](VideoPlayerValue& v) {
        v.isPlaying = true;
        v.position = seconds(540);
        v.captionText = "The last words of episode one";
    });
    spin(milliseconds(50));
    EXPECT_TRUE(shown("tv_player_caption"));
    EXPECT_EQ(textOf("tv_player_position"), s.formatTime(540'000));

    s.playNextEpisode();
    ASSERT_TRUE(waitUntil([&] { return s.isLoading(); }, seconds(30)));
    spin(milliseconds(50));
    EXPECT_TRUE(shown("tv_player_loading"));
    EXPECT_FALSE(shown("tv_player_caption"));
    EXPECT_TRUE(s.captionText().isEmpty());
    EXPECT_EQ(textOf("tv_player_position"), s.formatTime(0));
    screenshot("player-next-episode-loading");
    *release = true;
    ASSERT_TRUE(waitUntil([&] { return !s.isLoading(); }, seconds(30)));
    EXPECT_EQ(env->last().source.url, url("b"));
}

TEST_F(PlayerScreenLayersTest, HoldingAnArrowKeepsTheControlsUpUntilTheSeekIsCommitted) {
    TvVideoPlayerState& s = showSettled(params("movie", 0));
    env->last().update([](VideoPlayerValue& v) { v.isPlaying = true; v.position = seconds(600); v.duration = seconds(3600); });
    // Playing: the controls hide after 4 s.
    s.resetControlsTimer();
    clock->advance(seconds(4));
    // Hidden once their fade, in real time, has run.
    ASSERT_TRUE(waitUntil([&] { return !shown("tv_player_controls"); }, seconds(30)));

    // Right held: the controls come up with the preview and stay past the 4 s of the hide timer.
    s.resetControlsTimer();
    key(Qt::Key_Right, false);
    EXPECT_TRUE(waitUntil([&] { return shown("tv_player_seek_preview") && shown("tv_player_controls"); }, seconds(30)));
    for (int i = 0; i < 40; ++i) clock->advance(milliseconds(160));
    spin(milliseconds(50));
    EXPECT_TRUE(shown("tv_player_seek_preview"));
    EXPECT_TRUE(shown("tv_player_controls"));
    screenshot("player-seek-held");

    // Released: the seek is committed and the controls hide 4 s later as usual.
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &up);
    EXPECT_TRUE(waitUntil([&] { return !shown("tv_player_seek_preview"); }, seconds(30)));
    EXPECT_TRUE(shown("tv_player_controls"));
    clock->advance(seconds(4));
    EXPECT_TRUE(waitUntil([&] { return !shown("tv_player_controls"); }, seconds(30)));
}

}  // namespace
}  // namespace zelvik::app::testing

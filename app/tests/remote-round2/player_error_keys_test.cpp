// The player's cards with a remote. The error view: Retry holds the focus with its ring on screen,
// and while the view shows no key reaches the HUD under its scrim, the release of the key that
// pressed Retry included. The Season Completed card: its button holds the focus with its ring.
#include "player-core/player_screen_fixture.hpp"

#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class PlayerErrorKeysTest : public ScriptedPlayerScreenTest {
protected:
    // A film whose stream is cut again and again until the player gives up.
    TvVideoPlayerState& showFailed() {
        TvPlayerParams p;
        p.title = "The Long Harbour";
        p.mediaType = "movie";
        p.tmdbId = 9;
        p.item = item(9, "movie", "The Long Harbour");
        p.sources = std::vector<PlaybackSource>{scriptedSource("a", std::string(kOrigin) + "/a.mp4")};
        TvVideoPlayerState& s = showScreen(std::move(p));
        waitUntil([&] { return !s.isLoading() || s.errorMessage(); }, seconds(30));
        env->last().update([](VideoPlayerValue& v) { v.position = seconds(30); v.isPlaying = false; });
        for (int attempt = 0; attempt < 6 && !s.errorMessage(); ++attempt) {
            env->last().update([](VideoPlayerValue& v) { v.errorDescription = "connection reset"; });
            waitUntil([&] { return !s.isLoading() || s.errorMessage(); }, seconds(30));
            spin(milliseconds(30));
        }
        spin(milliseconds(50));
        return s;
    }

    // The control named `name` holds the focus and draws its ring (a control that draws it only
    // for keyboard-reason focus does not), wholly on screen.
    QQuickItem* expectFocusedWithRing(const char* name) {
        QQuickItem* control = find(name);
        EXPECT_TRUE(control) << name;
        if (!control) return nullptr;
        EXPECT_TRUE(control->hasActiveFocus()) << name;
        EXPECT_TRUE(control->property("focused").toBool()) << name << " draws no focus ring";
        const QRectF at = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
        EXPECT_TRUE(QRectF(0, 0, 1280, 720).contains(at)) << name;
        return control;
    }
};

TEST_F(PlayerErrorKeysTest, RetryAloneTakesTheKeysWithItsRingShown) {
    TvVideoPlayerState& s = showFailed();
    ASSERT_TRUE(s.errorMessage());
    QQuickItem* retry = expectFocusedWithRing("tv_player_retry");
    ASSERT_TRUE(retry);

    for (int k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_Left, Qt::Key_Right, Qt::Key_Down}) {
        key(k);
        spin(milliseconds(30));
        EXPECT_FALSE(s.isHudPopupOpen()) << "key " << k << " opened the list under the scrim";
        EXPECT_FALSE(shown("tv_player_option_overlay"));
        EXPECT_TRUE(shown("tv_player_error"));
        EXPECT_TRUE(retry->hasActiveFocus()) << "key " << k;
    }
    screenshot("player-error-retry-focused");

    // OK retries; its release does nothing to the HUD the retry uncovers.
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return !s.errorMessage(); }, seconds(30)));
    spin(milliseconds(50));
    EXPECT_FALSE(s.isHudPopupOpen());
}

TEST_F(PlayerErrorKeysTest, SeasonCompletedButtonHoldsTheFocusWithItsRing) {
    TvPlayerParams p;
    p.title = "The Long Harbour";
    p.mediaType = "tv";
    p.tmdbId = 9;
    p.item = item(9, "tv", "The Long Harbour");
    TvEpisode last;
    last.seasonNumber = 1;
    last.episodeNumber = 1;
    p.episodes = std::vector<TvEpisode>{last};
    p.initialEpisodeIndex = 0;
    p.sources = std::vector<PlaybackSource>{scriptedSource("a", std::string(kOrigin) + "/a.mp4")};
    TvVideoPlayerState& s = showScreen(std::move(p));
    ASSERT_TRUE(waitUntil([&] { return !s.isLoading(); }, seconds(30)));
    env->last().update([](VideoPlayerValue& v) { v.position = v.duration; });
    ASSERT_TRUE(waitUntil([&] { return shown("tv_player_season_completed"); }, seconds(30)));
    spin(milliseconds(50));

    ASSERT_TRUE(expectFocusedWithRing("tv_player_season_back"));
    screenshot("player-season-completed-focused");

    // OK on it asks to leave the screen (the signal starts an idle timer, as a witness).
    QTimer closed;
    closed.setInterval(seconds(3600));
    QObject::connect(view.rootObject(), SIGNAL(closeRequested()), &closed, SLOT(start()));
    key(Qt::Key_Return);
    EXPECT_TRUE(closed.isActive()) << "OK did not ask to leave";
}

}  // namespace
}  // namespace zelvik::app::testing

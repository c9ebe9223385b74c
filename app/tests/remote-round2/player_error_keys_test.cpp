// The player's error view with a remote: Retry holds the focus with its ring on screen, and while
// the view shows no key reaches the HUD under its scrim, the release of the key that pressed
// Retry included.
#include "player-core/player_screen_fixture.hpp"

#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kOrigin = "http://127.0.0.1:9";

class PlayerErrorKeysTest : public PlayerScreenFixture<ScriptedEnvironment> {
protected:
    void SetUp() override { setUpScreen(testAddressCheck({QString::fromLatin1(kOrigin)})); }
    void TearDown() override {
        if (state) state->dispose();
    }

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
};

TEST_F(PlayerErrorKeysTest, RetryAloneTakesTheKeysWithItsRingShown) {
    TvVideoPlayerState& s = showFailed();
    ASSERT_TRUE(s.errorMessage());
    QQuickItem* retry = find("tv_player_retry");
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->hasActiveFocus());
    // The ring shows with the focus (a control that draws it only for keyboard-reason focus does not).
    EXPECT_TRUE(retry->property("focused").toBool()) << "Retry draws no focus ring";
    const QRectF at = retry->mapRectToScene(QRectF(0, 0, retry->width(), retry->height()));
    EXPECT_TRUE(QRectF(0, 0, 1280, 720).contains(at));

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

}  // namespace
}  // namespace zelvik::app::testing

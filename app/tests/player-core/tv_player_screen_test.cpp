// TvVideoPlayerScreen.qml over a TvVideoPlayerState under Xvfb: each view of the screen appears
// in its state, and screenshots of them land in ZELVIK_SCREENSHOT_DIR when it is set.
#include "scripted_player.hpp"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Shows the real QML screen over a state that each test builds and owns. Tests change the state,
// let the event loop run, and then look items up by object name.
class TvPlayerScreenTest : public StorageTest {
protected:
    void SetUp() override {
        open();
        const QString origin = QString::fromStdString(media().base_url());
        env = std::make_shared<ScriptedEnvironment>(*storage, testAddressCheck({origin}));
        // The QML modules are found relative to the test binary, and the path must be known before
        // show() loads the screen.
        view.engine()->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1280, 720);
    }

    // Shows the screen over `state`.
    void show(TvVideoPlayerState& state) {
        // Initial properties are applied while the root object is created, so they have to be set
        // before the source is.
        view.setInitialProperties({{QStringLiteral("playerState"), QVariant::fromValue<QObject*>(&state)}});
        view.setSource(QUrl(QStringLiteral("qrc:/App/features/player/presentation/TvVideoPlayerScreen.qml")));
        ASSERT_EQ(view.status(), QQuickView::Ready);
        view.show();
        // Lets the event loop run once the window is up, before a test looks at its items.
        spin(milliseconds(50));
    }

    // isVisible() takes hidden parents into account but not opacity. A missing item counts as not
    // shown, so an EXPECT_FALSE also passes for a misspelled name; pair it with a check that the
    // same name does show.
    bool shown(const char* name) {
        auto* item = view.rootObject()->findChild<QQuickItem*>(QString::fromLatin1(name));
        return item && item->isVisible();
    }

    void screenshot(const char* name) {
        const QByteArray dir = qgetenv("ZELVIK_SCREENSHOT_DIR");
        // Without the variable nothing is grabbed or written.
        if (dir.isEmpty()) return;
        QDir().mkpath(QString::fromUtf8(dir));
        view.grabWindow().save(QString::fromUtf8(dir) + "/" + name + ".png");
    }

    std::shared_ptr<ScriptedEnvironment> env;
    QQuickView view;
};

TEST_F(TvPlayerScreenTest, LoadingErrorAndToastShowInTheirStates) {
    // Shared with the loader's coroutine, which polls it: the screen stays in its loading state
    // for as long as this is true.
    auto waiting = std::make_shared<bool>(true);
    PlaybackSource slow;
    slow.id = "a";
    slow.label = "a";
    slow.loadStream = [waiting](int) -> QCoro::Task<StreamRecord> {
        while (*waiting) co_await QCoro::sleepFor(milliseconds(5));
        // The single source fails once released, so there is nothing to fall back to and the error
        // view must appear.
        throw std::runtime_error("gone");
    };
    TvPlayerParams params;
    params.title = "Show";
    params.mediaType = "tv";
    params.tmdbId = 9;
    params.sources = std::vector<PlaybackSource>{slow};
    TvVideoPlayerState state(params, env);
    state.setUp();
    show(state);
    state.surroundingsAvailable();
    spin(milliseconds(50));
    EXPECT_TRUE(shown("tv_player_loading"));
    EXPECT_FALSE(shown("tv_player_error"));
    screenshot("player-loading");

    *waiting = false;
    ASSERT_TRUE(waitUntil([&] { return shown("tv_player_error"); }, seconds(30)));
    EXPECT_FALSE(shown("tv_player_loading"));
    EXPECT_EQ(state.errorMessageText(), QStringLiteral("Video playback failed. Try again."));
    screenshot("player-error");

    // Raised directly, after the error, so the toast is tested without playback.
    state.showSkipToast(QStringLiteral("Skipped Intro"));
    spin(milliseconds(30));
    EXPECT_TRUE(shown("tv_player_toast"));
    state.dispose();
}

TEST_F(TvPlayerScreenTest, PlaysWithACaptionAndCountsDownToTheNextEpisode) {
    // The real player: the screen's video item draws it.
    class Env : public ScriptedEnvironment {
    public:
        using ScriptedEnvironment::ScriptedEnvironment;
        // Bypasses the scripted controllers: `controllers` stays empty here, so last() must not be
        // called on this environment.
        std::shared_ptr<VideoController> makeController(VideoSource source) override {
            auto c = VideoPlayerController::create(std::move(source), silentConfig());
            made.push_back(c);
            return c;
        }
        QCoro::Task<std::shared_ptr<const ClosedCaptionFile>> captionFile(SubtitleTrack, milliseconds) override {
            // Runs from 0 to 60 s, so a line is due from the first position on. The tags check
            // that the text is shown literally and not read as markup.
            co_return std::make_shared<ParsedCaptionFile>(
                std::vector<Caption>{{1, milliseconds(0), seconds(60), "A line of dialogue <b>as text</b>"}});
        }
        std::vector<std::shared_ptr<VideoPlayerController>> made;
    };
    auto real = std::make_shared<Env>(*storage, testAddressCheck({QString::fromStdString(media().base_url())}));
    SubtitleTrack english;
    english.id = "en";
    english.language = "english";
    english.label = "English";
    // The test never applies a track itself: the caption on screen depends on the state's
    // automatic pick.
    real->externalTracks = {english};
    TvPlayerParams params;
    params.title = "Show";
    params.mediaType = "tv";
    params.tmdbId = 9;
    std::vector<TvEpisode> episodes(2);
    episodes[0].episodeNumber = 1;
    episodes[1].episodeNumber = 2;
    episodes[1].name = "The Return";
    params.episodes = episodes;
    params.sources = std::vector<PlaybackSource>{scriptedSource("a", media().base_url() + "/video.mp4")};
    TvVideoPlayerState state(params, real);
    state.setUp();
    show(state);
    state.surroundingsAvailable();
    // Both conditions are needed, as playback and the caption need not arrive together.
    ASSERT_TRUE(waitUntil([&] { return state.playerValue().isPlaying && !state.captionText().isEmpty(); }, seconds(20)));
    auto* video = view.rootObject()->findChild<MpvVideoItem*>(QStringLiteral("tv_player_video"));
    ASSERT_TRUE(video);
    // Drawn frames show that the item really renders the video, beyond the state reporting that it
    // plays.
    ASSERT_TRUE(waitUntil([&] { return video->framesRendered() > 5; }, seconds(30)));
    EXPECT_TRUE(shown("tv_player_caption"));
    EXPECT_EQ(state.captionText(), QStringLiteral("A line of dialogue <b>as text</b>"));
    screenshot("player-playing-caption");

    // The end is reached by playing the file through, not by moving a scripted position.
    ASSERT_TRUE(waitUntil([&] { return state.showUpNext(); }, seconds(30)));
    EXPECT_TRUE(shown("tv_player_up_next"));
    // Built from the number and the name of the second episode, index 1.
    EXPECT_EQ(state.nextEpisodeLabel(), QStringLiteral("Episode 2: The Return"));
    screenshot("player-up-next");
    // Nothing is pressed: the countdown itself moves on to the next episode.
    ASSERT_TRUE(waitUntil([&] { return state.currentEpisodeIndex() == 1; }, seconds(30)));
    state.dispose();
    // `made` still holds the controllers here, so the count has to fall through dispose() and not
    // through their destruction.
    EXPECT_TRUE(waitUntil([] { return VideoPlayerController::liveInstances() == 0; }, seconds(30)));
}

}  // namespace
}  // namespace zelvik::app::testing

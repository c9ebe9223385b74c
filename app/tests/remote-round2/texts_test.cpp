// Texts the app builds from outside data and counts: AniList synopses with their character
// references decoded, the Up Next countdown's singular, the anime audio switch without its code
// repeated, and the on-screen keyboard chosen as the input method unless the environment chose.
#include "scripted_player.hpp"

#include "core/api/anilist_service.hpp"
#include "core/platform/on_screen_keyboard.hpp"
#include "features/player/player_texts.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The whole string goes through cleanAniListHtml, so tag removal and decoding are tested together.
// Numeric references come in decimal and hex, with a leading zero allowed: &#039; and &#39; both
// give an apostrophe.
TEST(AniListSynopsis, CharacterReferencesAreDecodedAsPlainText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Bold Tide &amp; Co.", "Bold Tide & Co."},
        {"&quot;Run&quot; &#039;now&#39; &#x2014; &hellip;", "\"Run\" 'now' \u2014 \u2026"},
        {"Caf&eacute; &ndash; na&iuml;ve &rsquo;", "Caf\u00e9 \u2013 na\u00efve \u2019"},
        // Decoded markup stays text, and a decoded no-break space is a blank like any other.
        {"&lt;b&gt;bold&lt;/b&gt; <i>tag</i>", "<b>bold</b> tag"},
        {"a&nbsp;&nbsp; <br>b&#160;", "a b"},
        // What is not a reference stays as written; what no character can be reads U+FFFD.
        {"R&D &amp &unknown; &#xZZ; & ;", "R&D &amp &unknown; &#xZZ; & ;"},
        {"&#0;&#xD800;&#1114112;", "\ufffd\ufffd\ufffd"},
    };
    // Streaming the raw html makes a failing row name itself, since the rows share one assertion.
    // The three numeric rejects above are zero, a surrogate (D800) and 1114112, which is 0x110000,
    // one past the last code point U+10FFFF.
    for (const auto& [html, text] : cases) EXPECT_EQ(cleanAniListHtml(html), text) << html;
}

// English and Vietnamese show the bare code, while Chinese has a word of its own and puts the code
// in brackets after it. An empty mode reads as sub.
TEST(AnimeAudioSwitch, TheModeIsNamedOnceWhereItsWordIsTheCode) {
    EXPECT_EQ(animeAudioModeLabel("sub", "en"), QStringLiteral("Audio: SUB"));
    EXPECT_EQ(animeAudioModeLabel("dub", "en"), QStringLiteral("Audio: DUB"));
    EXPECT_EQ(animeAudioModeLabel("sub", "vi"), QStringLiteral("Âm thanh: SUB"));
    EXPECT_EQ(animeAudioModeLabel("dub", "zh"), QStringLiteral("音频： 配音 (DUB)"));
    EXPECT_EQ(animeAudioModeLabel("", "zh"), QStringLiteral("音频： 字幕 (SUB)"));
}

TEST(OnScreenKeyboard, ChosenUnlessTheEnvironmentChoseAnInputMethod) {
    // qgetenv gives an empty array both for an unset variable and for one set to nothing, so
    // wasSet is kept separately to restore the right state.
    const QByteArray before = qgetenv("QT_IM_MODULE");
    const bool wasSet = qEnvironmentVariableIsSet("QT_IM_MODULE");
    qunsetenv("QT_IM_MODULE");
    selectOnScreenKeyboard();
    EXPECT_EQ(qgetenv("QT_IM_MODULE"), "qtvirtualkeyboard");
    EXPECT_TRUE(onScreenKeyboardSelected());
    // A value already in the environment has to survive the second call, and the query then
    // reports that the app's keyboard is not in use.
    qputenv("QT_IM_MODULE", "ibus");
    selectOnScreenKeyboard();
    EXPECT_EQ(qgetenv("QT_IM_MODULE"), "ibus");
    EXPECT_FALSE(onScreenKeyboardSelected());
    // The environment belongs to the whole process, so leaving a value behind would change later
    // tests in the same run.
    if (wasSet) qputenv("QT_IM_MODULE", before);
    else qunsetenv("QT_IM_MODULE");
}

class UpNextCountdownTest : public StorageTest {
protected:
    // open() has to come first because the scripted environment is built on *storage.
    void SetUp() override {
        open();
        env = std::make_shared<ScriptedEnvironment>(*storage, testAddressCheck({QString::fromLatin1(kOrigin)}));
    }
    static constexpr const char* kOrigin = "http://127.0.0.1:9";
    std::shared_ptr<ScriptedEnvironment> env;
};

TEST_F(UpNextCountdownTest, OneSecondIsSingular) {
    TvPlayerParams params;
    params.title = "Show";
    params.mediaType = "tv";
    params.item = item(7, "tv", "Show");
    params.tmdbId = 7;
    params.sources = {scriptedSource("a", std::string(kOrigin) + "/a.mp4")};
    // Two episodes of one season are needed: the first one plays, and the second gives Up Next
    // something to offer.
    std::vector<TvEpisode> episodes(2);
    for (int i = 0; i < 2; ++i) {
        episodes[i].seasonNumber = 1;
        episodes[i].episodeNumber = i + 1;
    }
    params.episodes = episodes;
    TvVideoPlayerState state(std::move(params), env);
    state.setUp();
    state.surroundingsAvailable();
    waitUntil([&] { return !state.isLoading(); }, seconds(20));
    // Moving the position to half a second before the end brings up the Up Next panel without
    // playing the file through.
    env->last().update([](VideoPlayerValue& v) { v.position = v.duration - milliseconds(500); });
    ASSERT_TRUE(state.showUpNext());

    // The map is seeded with the count already on screen, because the handler connected below sees
    // later changes only.
    std::map<int, QString> shown{{state.autoplayCountdown(), state.countdownText()}};
    QObject::connect(&state, &TvVideoPlayerState::changed,
                     [&] { if (state.showUpNext()) shown[state.autoplayCountdown()] = state.countdownText(); });
    waitUntil([&] { return shown.count(1) == 1; }, seconds(30));
    // operator[] inserts an empty text for a count that was not recorded, so a skipped second
    // fails the comparison.
    EXPECT_EQ(shown[5], QStringLiteral("Playing in 5 seconds..."));
    EXPECT_EQ(shown[2], QStringLiteral("Playing in 2 seconds..."));
    EXPECT_EQ(shown[1], QStringLiteral("Playing in 1 second..."));
    state.dispose();
}

}  // namespace
}  // namespace zelvik::app::testing

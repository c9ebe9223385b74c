// The TV player's logic over a scripted controller and environment: start pipeline, recovery,
// progress, completion, skips and subtitles.
#include "scripted_player.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// SetUp names this origin to the address check, and url() builds the sources' addresses on it.
const char* kOrigin = "http://127.0.0.1:9";

std::string url(const std::string& name) { return std::string(kOrigin) + "/" + name + ".mp4"; }

// Each test builds parameters, opens a state with start(), and then drives it through
// env->last().update(), whose listeners run before it returns. What follows from that at once can
// be checked on the next line; anything that opens another player needs settle() first.
class TvPlayerStateTest : public StorageTest {
protected:
    void SetUp() override {
        open();
        env = std::make_shared<ScriptedEnvironment>(*storage, testAddressCheck({QString::fromLatin1(kOrigin)}));
    }

    // The id is 42 in both the item and the parameters; stored positions and the preferred source
    // are looked up under it.
    TvPlayerParams movie(std::vector<PlaybackSource> sources) {
        TvPlayerParams params;
        params.title = "Film";
        params.mediaType = "movie";
        params.item = item(42, "movie", "Film");
        params.tmdbId = 42;
        params.sources = std::move(sources);
        return params;
    }

    // Starts from movie() and replaces what differs. Episodes are numbered from 1 in season 2, so
    // index 0 is season 2, episode 1.
    TvPlayerParams series(std::vector<PlaybackSource> sources, int episodes) {
        TvPlayerParams params = movie(std::move(sources));
        params.mediaType = "tv";
        params.item = item(7, "tv", "Show");
        params.tmdbId = 7;
        params.title = "Show";
        std::vector<TvEpisode> list;
        for (int i = 0; i < episodes; ++i) {
            TvEpisode e;
            e.episodeNumber = i + 1;
            e.seasonNumber = 2;
            e.name = "Episode " + std::to_string(i + 1);
            list.push_back(e);
        }
        params.episodes = list;
        return params;
    }

    // Opens the screen and waits for its first start to settle.
    TvVideoPlayerState& start(TvPlayerParams params) {
        state = std::make_unique<TvVideoPlayerState>(std::move(params), env);
        state->setUp();
        state->surroundingsAvailable();
        settle();
        return *state;
    }

    // Waits for loading to end or an error to show, then gives the event loop 20 ms for work still
    // queued. The wait's result is ignored: a timeout shows up in the checks that follow. It
    // returns almost at once if loading has not begun yet.
    void settle() {
        waitUntil([&] { return !state->isLoading() || state->errorMessage(); }, seconds(30));
        spin(milliseconds(20));
    }

    int failures(const std::string& key) const { return storage->streamSourceFailures(key); }

    std::shared_ptr<ScriptedEnvironment> env;
    std::unique_ptr<TvVideoPlayerState> state;
};

TEST_F(TvPlayerStateTest, SourcesAreOrderedByRecentFailuresAndAFallbackResolverServesAlone) {
    // Two failures put "a" last, while "b" and "c", with none, keep the order they were given in.
    run(storage->recordStreamSourceFailure("a"));
    run(storage->recordStreamSourceFailure("a"));
    {
        TvVideoPlayerState s(movie({scriptedSource("a", url("a")), scriptedSource("b", url("b")),
                                    scriptedSource("c", url("c"))}),
                             env);
        // setUp() alone orders the sources; this state is never told its surroundings are there.
        s.setUp();
        std::vector<std::string> ids;
        for (const auto& source : s.sources()) ids.push_back(source.id);
        EXPECT_EQ(ids, (std::vector<std::string>{"b", "c", "a"}));
    }
    // With no sources but a resolver, the state makes up a single source, "default", that loads
    // through it.
    TvPlayerParams withResolver = movie({});
    withResolver.fallbackResolver = [](int) -> QCoro::Task<StreamRecord> {
        StreamRecord r;
        r.url = url("f");
        co_return r;
    };
    TvVideoPlayerState& s = start(withResolver);
    ASSERT_EQ(s.sources().size(), 1u);
    EXPECT_EQ(s.sources()[0].id, "default");
    EXPECT_EQ(s.sources()[0].label, "Default");
    EXPECT_FALSE(s.isLoading());
    EXPECT_EQ(env->last().source.url, url("f"));

    // Destroys the old state before the next is built; assigning over it would build the new one
    // first. `s` dangles from here on.
    state.reset();
    TvVideoPlayerState& none = start(movie({}));
    EXPECT_EQ(none.errorMessageText(), QStringLiteral("No streams available"));
    // With nothing to choose from, the error comes straight away and no selection dialog opens.
    EXPECT_EQ(env->selection->dialogsShown, 0);
}

TEST_F(TvPlayerStateTest, AFailingLoaderRecordsOneFailureAndTheNextSourcePlays) {
    // "a" fails while loading its stream, before a player is made, so the call log below starts
    // with "b".
    TvVideoPlayerState& s = start(movie({scriptedSource("a", "", "boom"), scriptedSource("b", url("b")),
                                         scriptedSource("c", url("c"))}));
    EXPECT_EQ(s.currentSourceIndex(), 1);
    EXPECT_EQ(failures("a"), 1);
    EXPECT_EQ(s.toastTextValue(), QStringLiteral("Fallback to next source..."));
    EXPECT_EQ(env->last().source.url, url("b"));
    EXPECT_TRUE(env->last().value().isPlaying);
    // A film with no stored position starts at zero, and the item enters the history.
    EXPECT_EQ(*env->calls, (Calls{"init " + url("b"), "seek 0", "play"}));
    EXPECT_EQ(env->history, (std::vector<std::int64_t>{42}));
}

TEST_F(TvPlayerStateTest, EverySourceFailingToStartShowsTheStartErrorWithOneFailureEach) {
    // One failure for each of the two starts; a third controller would open.
    env->initFailures = {"bad a", "bad b"};
    TvPlayerParams params = movie({scriptedSource("a", url("a")), scriptedSource("b", url("b"))});
    // Failures are counted under the server id where there is one, so the failure of "b" lands on
    // "a" and the count below is 2.
    params.sources->at(1).serverId = "a";  // one server behind both
    TvVideoPlayerState& s = start(params);
    waitUntil([&] { return s.errorMessage().has_value(); }, seconds(30));
    EXPECT_EQ(s.errorMessageText(), QStringLiteral("Video playback failed. Try again."));
    EXPECT_EQ(failures("a"), 2);  // one per start: the first start and its fallback
    EXPECT_TRUE(env->controllers[0]->disposed);
    EXPECT_TRUE(env->controllers[1]->disposed);
}

// Three sources, the playing one errs: the next from the last position, then a retry of that
// one, then the runtime error with one recorded failure.
TEST_F(TvPlayerStateTest, RuntimeErrorsFallBackThenRetryThenShowTheError) {
    TvVideoPlayerState& s = start(movie({scriptedSource("a", url("a")), scriptedSource("b", url("b")),
                                         scriptedSource("c", url("c"))}));
    // The position goes in its own update ahead of the error, so the state has already seen where
    // playback stood when it has to recover.
    auto fail = [&](milliseconds at) {
        env->last().update([&](VideoPlayerValue& v) { v.position = at; });
        env->last().update([](VideoPlayerValue& v) { v.errorDescription = "decoder"; });
        settle();
    };
    fail(seconds(30));
    EXPECT_EQ(s.currentSourceIndex(), 1);
    EXPECT_EQ(env->last().source.url, url("b"));
    // A start ends with a seek and then "play", so the entry before the last is the seek: 30 s,
    // where "a" broke off.
    EXPECT_EQ(env->calls->at(env->calls->size() - 2), "seek 30000");
    EXPECT_EQ(s.toastTextValue(), QStringLiteral("Fallback to next source..."));
    fail(seconds(40));
    // The second failure stays on "b" and opens it again, which makes three controllers: a, b, b.
    EXPECT_EQ(s.currentSourceIndex(), 1);
    EXPECT_EQ(env->controllers.size(), 3u);
    EXPECT_EQ(env->calls->at(env->calls->size() - 2), "seek 40000");
    fail(seconds(41));
    EXPECT_EQ(s.errorMessageText(), QStringLiteral("Playback failed. Tap Retry to reconnect."));
    // The third failure opens no further player; the error is shown instead.
    EXPECT_EQ(env->controllers.size(), 3u);
    spin(milliseconds(20));
    // "b" broke twice but is recorded once, when recovery gives up. "a", which was recovered from,
    // is not charged.
    EXPECT_EQ(failures("b"), 1);
    EXPECT_EQ(failures("a"), 0);

    s.retryPlayback();
    settle();
    EXPECT_FALSE(s.errorMessage());
    EXPECT_EQ(env->last().source.url, url("b"));  // no variants: the current source again
}

TEST_F(TvPlayerStateTest, ARememberedSourceFailingWhilePlayingIsReselectedOnceAtThoroughSpeed) {
    // The loader returns no variants, but having one is what makes these sources open to
    // selection; the actual answers come from the scripted selection.
    auto withVariants = [](PlaybackSource source) {
        source.loadVariants = [](int) -> QCoro::Task<std::vector<StreamVariant>> { co_return {}; };
        return source;
    };
    // The memory names "a" and the script has a best variant for it, so the first start needs no
    // dialog.
    env->memory.remember(MediaCategory::movie, "a");
    StreamVariant a;
    a.sourceId = "a";
    a.url = url("a");
    env->selection->bestVariants["a"] = a;
    // Copied from "a", then given its own source and address.
    StreamVariant b = a;
    b.sourceId = "b";
    b.url = url("b");
    env->selection->dialogAnswer = FastestStreamWinner{b, false, std::nullopt};
    TvVideoPlayerState& s =
        start(movie({withVariants(scriptedSource("a", url("a"))), withVariants(scriptedSource("b", url("b")))}));
    EXPECT_EQ(env->selection->dialogsShown, 0);  // the remembered source's best variant plays
    EXPECT_EQ(env->last().source.url, url("a"));

    env->last().update([](VideoPlayerValue& v) { v.errorDescription = "gone"; });
    // Checked before settle(): the toast and the forced speed are set while the error is being
    // reported, ahead of the new selection.
    EXPECT_EQ(s.toastTextValue(), QStringLiteral("Re-selecting the fastest server..."));
    EXPECT_EQ(env->forcedSpeed, StreamSelectionSpeed::thorough);
    settle();
    EXPECT_EQ(env->selection->dialogsShown, 1);
    EXPECT_EQ(s.currentSourceIndex(), 1);
    EXPECT_EQ(env->last().source.url, url("b"));
    // The dialog's winner replaces "a" both in the session memory and as the stored preference for
    // this film.
    EXPECT_EQ(env->memory.read(MediaCategory::movie), "b");
    EXPECT_EQ(storage->getPreferredStreamSource("movie:42:0"), "b");

    // The new winner's failure goes through the recovery decision: no second dialog.
    env->last().update([](VideoPlayerValue& v) { v.errorDescription = "gone again"; });
    settle();
    EXPECT_EQ(env->selection->dialogsShown, 1);
}

TEST_F(TvPlayerStateTest, ResumesFromTheStoredPositionAndAnEpisodeChangeStartsAtZero) {
    // Season comes before episode here: season 2, episode 1, stopped at 90 s of 600 s.
    run(storage->savePlaybackPosition(7, "tv", 2, 1, 90'000, 600'000));
    TvVideoPlayerState& s = start(series({scriptedSource("a", url("a"))}, 3));
    // Entry 0 is "init", so entry 1 is the seek to the stored position.
    EXPECT_EQ(env->calls->at(1), "seek 90000");
    // Index 0, id 7, season 2.
    EXPECT_EQ(env->played, (PlayedEpisode{0, 7, 2}));
    s.playNextEpisode();
    settle();
    EXPECT_EQ(s.currentEpisodeIndex(), 1);
    EXPECT_EQ(env->calls->back(), "play");
    // The second episode has nothing stored, and the 90 s of the first must not carry over to it.
    EXPECT_EQ(env->calls->at(env->calls->size() - 2), "seek 0");
    EXPECT_EQ(env->played, (PlayedEpisode{1, 7, 2}));
}

TEST_F(TvPlayerStateTest, PlayingSavesEveryFiveSecondsAndTheEndCountsDownToTheNextEpisode) {
    TvVideoPlayerState& s = start(series({scriptedSource("a", url("a"))}, 2));
    env->last().update([](VideoPlayerValue& v) { v.position = seconds(100); });
    // Reading takes the episode before the season, the reverse of savePlaybackPosition: (1, 2)
    // here is season 2, episode 1.
    EXPECT_EQ(storage->getSavedPositionMs(7, "tv", 1, 2), 100'000);
    ASSERT_TRUE(storage->getSeriesProgress("tv", 7));
    EXPECT_EQ(storage->getSeriesProgress("tv", 7)->positionMs, 100'000);
    env->last().update([](VideoPlayerValue& v) { v.position = seconds(101); });
    EXPECT_EQ(storage->getSavedPositionMs(7, "tv", 1, 2), 100'000);  // within 5 s of the last save

    // 599.5 s of 600 s already counts as the end: the card appears and the stored position goes
    // back to 0, so the episode will not resume just before its end.
    env->last().update([](VideoPlayerValue& v) { v.position = v.duration - milliseconds(500); });
    EXPECT_TRUE(s.showUpNext());
    // The episode's name is itself "Episode 2", and the label does not repeat it after the number.
    EXPECT_EQ(s.nextEpisodeLabel(), QStringLiteral("Episode 2"));
    EXPECT_EQ(storage->getSavedPositionMs(7, "tv", 1, 2), 0);
    // Starts with the value already on show, since the connection below hears only of later
    // changes.
    std::vector<int> shown{s.autoplayCountdown()};
    QObject::connect(&s, &TvVideoPlayerState::changed, [&] {
        // The signal also fires for other changes, so a value is added when it differs from the
        // last one. Once the card is hidden the countdown is ignored, which keeps a reset out of
        // the list.
        if (s.showUpNext() && s.autoplayCountdown() != shown.back()) shown.push_back(s.autoplayCountdown());
    });
    waitUntil([&] { return s.currentEpisodeIndex() == 1; }, seconds(30));
    EXPECT_EQ(shown, (std::vector<int>{5, 4, 3, 2, 1}));
    settle();
    EXPECT_FALSE(s.showUpNext());
    EXPECT_EQ(env->calls->at(env->calls->size() - 2), "seek 0");
    EXPECT_EQ(env->played, (PlayedEpisode{1, 7, 2}));

    // The last episode ends in the completed card.
    env->last().update([](VideoPlayerValue& v) { v.position = v.duration; });
    // Index 1 is the last of the two episodes, so there is no next one to count down to.
    EXPECT_TRUE(s.showSeasonCompleted());
    EXPECT_FALSE(s.showUpNext());
}

TEST_F(TvPlayerStateTest, MoviesOnlyLoseTheirPositionAtTheEndAndLiveEventsSaveNothing) {
    TvVideoPlayerState& s = start(movie({scriptedSource("a", url("a"))}));
    env->last().update([](VideoPlayerValue& v) { v.position = seconds(200); });
    EXPECT_EQ(storage->getSavedPositionMs(42, "movie"), 200'000);
    // 599.9 s is the end for a film as well: the position is cleared, but neither card belongs to
    // a film.
    env->last().update([](VideoPlayerValue& v) { v.position = v.duration - milliseconds(100); });
    EXPECT_EQ(storage->getSavedPositionMs(42, "movie"), 0);
    EXPECT_FALSE(s.showUpNext());
    EXPECT_FALSE(s.showSeasonCompleted());

    // Closing the first player adds "pause" and "dispose" to the shared log, which is why the list
    // below holds both starts.
    state.reset();
    TvPlayerParams live = movie({scriptedSource("a", url("a"))});
    live.mediaType = "sports";
    // Without an item, the id 43 is what a position would be stored under.
    live.item.reset();
    live.tmdbId = 43;
    start(live);
    EXPECT_EQ(*env->calls, (Calls{"init " + url("a"), "seek 0", "play", "pause", "dispose", "init " + url("a"),
                                  "play"}));  // live: no seek
    env->last().update([](VideoPlayerValue& v) { v.position = v.duration; });
    EXPECT_EQ(storage->getSavedPositionMs(43, "sports"), 0);
    EXPECT_FALSE(state->showSeasonCompleted());
}

TEST_F(TvPlayerStateTest, AnIntervalIsSkippedOnceWithAToast) {
    // The two overlap from 15 s to 20 s. At 16 s both apply and the Intro is taken, so the seek
    // goes to its end, 20 s.
    env->intervals = {{seconds(10), seconds(20), "Intro"}, {seconds(15), seconds(30), "Recap"}};
    TvVideoPlayerState& s = start(movie({scriptedSource("a", url("a"))}));
    spin(milliseconds(20));
    env->last().update([](VideoPlayerValue& v) { v.position = seconds(16); });
    EXPECT_EQ(env->calls->back(), "seek 20000");
    EXPECT_EQ(s.toastTextValue(), QStringLiteral("Skipped Intro"));
    env->last().update([](VideoPlayerValue& v) { v.position = seconds(12); });
    EXPECT_EQ(env->calls->back(), "seek 20000");  // the Intro again: not skipped; Recap starts later
    // 21 s is past the Intro but inside the Recap, which has not been skipped yet, so playback
    // jumps to 30 s.
    env->last().update([](VideoPlayerValue& v) { v.position = seconds(21); });
    EXPECT_EQ(env->calls->back(), "seek 30000");
    EXPECT_EQ(s.toastTextValue(), QStringLiteral("Skipped Recap"));
}

// The stream's own track and the external answer: picked by the preferred language, else by the
// UI language; "off" picks nothing.
TEST_F(TvPlayerStateTest, SubtitlesArePickedByPreferenceThenUiLanguage) {
    auto track = [](std::string id, std::string language, std::string label) {
        SubtitleTrack t;
        t.id = id;
        t.source = "tsdb";
        t.language = language;
        t.label = label;
        t.url = "https://subs.example/" + id;
        t.format = "vtt";
        return t;
    };
    struct Case {
        std::optional<std::string> preferred;
        std::string locale;
        std::optional<std::string> picked;
    };
    // In order: the preference beats the UI language; part of a label is enough to match; without
    // a preference the UI language decides; "off" is recognised in capitals too; and a language
    // that no track has picks nothing.
    const std::vector<Case> cases = {
        {std::string("english"), "vi", "en2"},
        {std::string("es"), "en", "vietnamese"},  // contained in "Vietnamese"
        {std::nullopt, "vi", "vietnamese"},
        {std::string("OFF"), "en", std::nullopt},
        {std::string("german"), "zh", std::nullopt},
    };
    for (const Case& c : cases) {
        // The old state goes before the settings and tracks change, so it cannot react to the next
        // case's values.
        state.reset();
        env->appSettings.preferredSubtitleLanguage = c.preferred;
        env->appSettings.localeCode = c.locale;
        env->externalTracks = {track("vietnamese", "vietnamese", "Vietnamese"), track("en2", "english", "English 2")};
        TvVideoPlayerState& s = start(movie({scriptedSource("a", url("a"))}));
        waitUntil([&] { return s.subtitleTracks().size() == 2; }, seconds(30));
        spin(milliseconds(30));
        EXPECT_EQ(s.activeSubtitle() ? std::optional(s.activeSubtitle()->id) : std::nullopt, c.picked)
            << c.preferred.value_or("none");
        // The size shows which file was loaded: 3 captions for "en2", 10 for "vietnamese".
        if (c.picked) { EXPECT_EQ(env->last().captions->captions().size(), c.picked->size()); }
        EXPECT_EQ(env->appSettings.preferredSubtitleLanguage, c.preferred);  // an automatic pick is not saved
    }
    ASSERT_EQ(env->subtitleQueries.back().mediaType, "movie");
    EXPECT_EQ(env->subtitleQueries.back().tmdbId, 42);

    // A stream's own subtitles address becomes one English track of the right format.
    state.reset();
    env->externalTracks.clear();
    env->appSettings.preferredSubtitleLanguage.reset();
    env->appSettings.localeCode = "en";
    PlaybackSource own = scriptedSource("own", url("own"));
    own.loadStream = [](int) -> QCoro::Task<StreamRecord> {
        StreamRecord r;
        r.url = url("own");
        // The format is read from the extension despite its capitals and the query after it,
        // giving "srt".
        r.subtitlesUrl = "https://subs.example/a.SRT?x=1";
        r.headers["Referer"] = "https://site.example/";
        co_return r;
    };
    TvPlayerParams anime = movie({own});
    anime.mediaType = "anime";
    anime.tmdbId.reset();
    TvVideoPlayerState& s = start(anime);
    spin(milliseconds(30));
    // The track picked from the stream stays active even though the list it came from is empty by
    // the end of the test.
    ASSERT_TRUE(s.activeSubtitle());
    EXPECT_EQ(s.activeSubtitle()->id, "own_0");
    EXPECT_EQ(s.activeSubtitle()->format, "srt");
    EXPECT_EQ(s.activeSubtitle()->referer, "https://site.example/");
    // The external answer for an anime replaces the stream's tracks, even when empty.
    EXPECT_TRUE(s.subtitleTracks().empty());
}

TEST_F(TvPlayerStateTest, APickThenOffLeavesNoCaptionsAndStoresOff) {
    TvVideoPlayerState& s = start(movie({scriptedSource("a", url("a"))}));
    SubtitleTrack t;
    t.id = "abc";
    t.language = "french";
    run(s.applySubtitleTrack(t));
    // One caption for each letter of "abc".
    EXPECT_EQ(env->last().captions->captions().size(), 3u);
    EXPECT_EQ(env->appSettings.preferredSubtitleLanguage, "french");
    run(s.applySubtitleTrack(std::nullopt));
    // Turning subtitles off hands the player null, not an empty file, and stores "off" so that the
    // next start does not pick a track by itself.
    EXPECT_FALSE(env->last().captions);
    EXPECT_EQ(env->appSettings.preferredSubtitleLanguage, "off");
}

TEST_F(TvPlayerStateTest, AStreamOfTheWrongLengthIsSkippedForTheRestOfTheScreen) {
    // 2,700 s against the expected 120 minutes, 7,200 s: well under half, so the stream is taken
    // for different content.
    env->hlsSeconds = 45 * 60;
    // The playlist address matters, since the scripted length is an HLS one: "b" is an .mp4 and is
    // not rejected, though the environment would give the same length for it.
    auto hls = [](std::string id) { return scriptedSource(id, std::string(kOrigin) + "/" + id + "/index.m3u8"); };
    TvPlayerParams params = movie({hls("a"), scriptedSource("b", url("b"))});
    params.item.reset();  // not movie-like: played as given, no playlist rewrite
    params.expectedRuntimeMinutes = 120;
    TvVideoPlayerState& s = start(params);
    EXPECT_EQ(s.wrongContentSourceIds(), (std::set<std::string>{"a"}));
    EXPECT_EQ(s.currentSourceIndex(), 1);
    EXPECT_EQ(env->last().source.url, url("b"));
    EXPECT_EQ(env->controllers.size(), 1u);  // the wrong stream never reached a player
}

// Closing the screen while a source is still answering: the start stops at its next check and
// closes the session the late answer brought.
TEST_F(TvPlayerStateTest, ClosingDuringAStartReleasesWhatTheStartGetsLater) {
    // Keeps the loader waiting until the screen has been closed.
    auto release = std::make_shared<bool>(false);
    PlaybackSource slow;
    slow.id = "slow";
    slow.label = "slow";
    slow.loadStream = [release](int) -> QCoro::Task<StreamRecord> {
        while (!*release) co_await QCoro::sleepFor(milliseconds(5));
        StreamRecord r;
        r.url = url("slow");
        // The late answer brings a session of its own, which the stopped start has to give back.
        r.sessionId = "s1";
        co_return r;
    };
    // Built by hand because start() would sit in settle(), waiting for a load that is held back on
    // purpose.
    state = std::make_unique<TvVideoPlayerState>(movie({slow}), env);
    state->setUp();
    state->surroundingsAvailable();
    // Lets the start reach the loader, so that closing falls in the middle of it.
    spin(milliseconds(20));
    state->dispose();
    *release = true;
    // Long enough for the loader's 5 ms poll to notice the release and for the start to run to its
    // next check.
    spin(milliseconds(50));
    EXPECT_TRUE(env->controllers.empty());
    EXPECT_TRUE(env->proxy.sessions().empty());
}

TEST_F(TvPlayerStateTest, AStartStalledAtZeroFailsOverAfterTheTimeout) {
    TvPlayerParams params = movie({scriptedSource("a", url("a")), scriptedSource("b", url("b"))});
    state = std::make_unique<TvVideoPlayerState>(std::move(params), env);
    // Shortens the wait before the start begins, which start() leaves no room for.
    state->setStallTimeout(milliseconds(200));
    state->setUp();
    state->surroundingsAvailable();
    settle();
    // Set in one update, so the listeners see a stall at zero and no half-changed state.
    env->last().update([](VideoPlayerValue& v) {
        v.isPlaying = false;
        v.isBuffering = true;
        v.position = milliseconds(0);
    });
    EXPECT_TRUE(state->stallTimerRunning());
    // settle() alone could return before the timer fires, because the first start is no longer
    // loading; a second controller proves the failover.
    waitUntil([&] { return env->controllers.size() == 2; }, seconds(30));
    settle();
    EXPECT_EQ(state->currentSourceIndex(), 1);
    EXPECT_EQ(env->last().source.url, url("b"));
}

TEST_F(TvPlayerStateTest, GoingToTheBackgroundPausesAndSaves) {
    TvVideoPlayerState& s = start(movie({scriptedSource("a", url("a"))}));
    env->last().update([](VideoPlayerValue& v) { v.position = seconds(50); });
    // Only 2 s after the save at 50 s, so the five-second rule leaves 52 s unsaved. Going to the
    // background must store it regardless.
    env->last().update([](VideoPlayerValue& v) { v.position = seconds(52); });
    s.applicationSuspended();
    spin(milliseconds(10));
    EXPECT_EQ(env->calls->back(), "pause");
    EXPECT_EQ(storage->getSavedPositionMs(42, "movie"), 52'000);
}

}  // namespace
}  // namespace zelvik::app::testing

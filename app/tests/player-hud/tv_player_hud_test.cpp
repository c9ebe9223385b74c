// The TV player's HUD logic over a scripted controller and a manual clock: keys by state, the
// continuous seek, the OK long press, Back inside the overlay, pills, titles, overlay rows and
// the switches.
#include "player-core/scripted_player.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "features/player/shared/player_hud.hpp"
#include "zelvik/testkit/scripted_engine_client.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Runs a TvVideoPlayerState against a scripted environment, so a key event goes in through
// handleKeyEvent and its effect is read from the state, from the newest controller and from the
// environment's call log. Two kinds of time are in play: waitUntil and spin let asynchronous
// loading proceed, while the HUD's own timers move when a test advances the manual clock. A test
// adjusts env first, then calls start(), then sends keys. Where one test starts several players
// they share env and clock, and the old player is disposed of before the next start.
const char* kOrigin = "http://127.0.0.1:9";
std::string url(const std::string& name) { return std::string(kOrigin) + "/" + name + ".mp4"; }

// A tap is down followed by up; repeat is what a held key delivers in between, and the tests send
// it to show that holding is timed by the clock and not by counting events.
constexpr KeyPhase down = KeyPhase::down, repeat = KeyPhase::repeat, up = KeyPhase::up;

// Indexes the table with the enum's integer value, so the strings must stay in the declaration
// order of TvHudPill. A pill added to the enum needs its string at the same place here, or the
// lookup names the wrong pill or reads past the table.
std::vector<std::string> names(const std::vector<TvHudPill>& pills) {
    static const char* n[] = {"playPause", "subtitles", "server", "resolution", "audio", "episodes", "nextEpisode"};
    std::vector<std::string> out;
    for (TvHudPill p : pills) out.push_back(n[int(p)]);
    return out;
}

// Folds a row's badge into its text so that one vector comparison checks both, as in "Audio: SUB
// [SUB]". A row with an empty badge yields its bare label, so "a" also asserts that the row has no
// badge.
std::vector<std::string> labels(const std::vector<TvPlayerOption>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.label.toStdString() + (r.badge.isEmpty() ? "" : " [" + r.badge.toStdString() + "]"));
    return out;
}

class TvPlayerHudTest : public StorageTest {
protected:
    void SetUp() override {
        open();
        // open() has to come first, because the environment is built on the storage it provides.
        // The address check is given kOrigin, the origin that url() puts in front of the scripted
        // sources.
        env = std::make_shared<ScriptedEnvironment>(*storage, testAddressCheck({QString::fromLatin1(kOrigin)}));
    }

    // Sources are lettered by index while their files are numbered: two sources give "a" at /0.mp4
    // and "b" at /1.mp4. Sports has no item type of its own here and borrows "movie", though
    // mediaType stays "sports". With zero episodes the optional list stays unset, which differs
    // from an empty list.
    static TvPlayerParams params(const std::string& type, int sources, int episodes = 0) {
        TvPlayerParams p;
        p.title = "Show";
        p.mediaType = type;
        p.item = item(7, type == "sports" ? "movie" : type, "Show");
        p.tmdbId = 7;
        std::vector<PlaybackSource> list;
        for (int i = 0; i < sources; ++i) list.push_back(scriptedSource(std::string(1, char('a' + i)), url(std::to_string(i))));
        p.sources = list;
        if (episodes > 0) {
            std::vector<TvEpisode> eps;
            for (int i = 0; i < episodes; ++i) {
                TvEpisode e;
                e.episodeNumber = i + 1;
                e.seasonNumber = 1;
                e.name = "Episode " + std::to_string(i + 1);
                eps.push_back(e);
            }
            p.episodes = eps;
        }
        return p;
    }

    // The clock goes in before setUp(), so that timers begun during set-up already run on manual
    // time. Assigning state destroys the previous player, which is why tests that start twice call
    // dispose() first.
    TvVideoPlayerState& start(TvPlayerParams p) {
        state = std::make_unique<TvVideoPlayerState>(std::move(p), env);
        state->setClock(clock);
        state->setUp();
        state->surroundingsAvailable();
        // An error ends the wait as well as success, so a failed load reaches the test's own
        // checks instead of using up the thirty seconds. The short spin afterwards lets events
        // that are still queued run.
        waitUntil([&] { return !state->isLoading() || state->errorMessage(); }, seconds(30));
        spin(milliseconds(20));
        return *state;
    }

    // Moves the playing controller's value.
    void at(milliseconds position, milliseconds duration) {
        // Position and duration are set together because the seek tests depend on both: the
        // duration is the upper bound of a seek target.
        env->last().update([&](VideoPlayerValue& v) {
            v.position = position;
            v.duration = duration;
        });
    }
    bool playing() const { return env->last().value().isPlaying; }
    // No clock time passes between the two phases, so OK sent this way stays below the long-press
    // limit and an arrow key gives a single seek step.
    void press(int key) {
        state->handleKeyEvent(key, down);
        state->handleKeyEvent(key, up);
    }
    // Expects a playing film with the overlay closed, where OK means pause. The ASSERT leaves this
    // helper but not the calling test, which carries on after a failure here.
    void pause() {
        press(Qt::Key_Return);
        ASSERT_FALSE(playing());
    }
    // Matches whole log entries, with seek positions in milliseconds, such as "seek 42000". The
    // log builds up over the test and is not cleared by a new controller, so an expected count is
    // a total since the test began.
    std::size_t count(const std::string& call) const { return std::count(env->calls->begin(), env->calls->end(), call); }

    std::shared_ptr<ScriptedEnvironment> env;
    std::shared_ptr<ManualUiClock> clock = std::make_shared<ManualUiClock>();
    // Declared last and so destroyed first, while the clock, the environment and the base class's
    // storage still exist.
    std::unique_ptr<TvVideoPlayerState> state;
};

TEST_F(TvPlayerHudTest, HudTextsAndPillsFollowTheMediaType) {
    // Seek tags, quality labels.
    const std::vector<std::tuple<bool, int, std::string>> tags{
        {true, 10, "+10s"}, {false, 25, "-25s"}, {true, 60, "+1m"}, {false, 120, "-2m"}};
    // Steps below sixty are tagged in seconds and the larger ones in minutes, so 25 backwards
    // gives "-25s" and 120 backwards gives "-2m".
    for (const auto& [forward, step, tag] : tags) EXPECT_EQ(seekStepTag(forward, step), tag);
    EXPECT_EQ(resolutionLabel(2160), "2160p (4K)");
    EXPECT_EQ(resolutionLabel(480), "480p (SD)");
    // A height without a marketing suffix gets the plain number and "p".
    EXPECT_EQ(resolutionLabel(1440), "1440p");

    struct Case {
        std::string type;
        int sources, episodes;
        std::vector<std::string> pills;
    };
    // The rows differ in what brings a pill in. A second source adds the server pill, sports drops
    // subtitles and resolution, anime adds audio, and the episode list adds the last two, with
    // nextEpisode present because the first of three episodes is playing.
    const std::vector<Case> cases{
        {"movie", 1, 0, {"playPause", "subtitles", "resolution"}},
        {"sports", 2, 0, {"playPause", "server"}},
        {"anime", 2, 3, {"playPause", "subtitles", "server", "resolution", "audio", "episodes", "nextEpisode"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        start(params(c.type, c.sources, c.episodes));
        EXPECT_EQ(names(state->hudPillIds()), c.pills);
        state->dispose();
    }
    // The anime's labels, in English and Chinese.
    start(params("anime", 2, 3));
    std::vector<std::string> shown;
    for (TvHudPill p : state->hudPillIds()) shown.push_back(state->hudPillLabel(p).toStdString());
    EXPECT_EQ(shown, (std::vector<std::string>{"Play", "Subtitles", "Source: a", "1080p", "Audio: SUB", "Episodes (3)",
                                               "Next Ep"}));
    // The locale changes on the running player, and the labels asked for next are already
    // translated without another start().
    state->setLocale(QStringLiteral("zh"));
    EXPECT_EQ(state->hudPillLabel(TvHudPill::audio), QStringLiteral("音频： 字幕"));
    EXPECT_EQ(state->hudPillLabel(TvHudPill::episodes), QStringLiteral("剧集（3）"));
}

TEST_F(TvPlayerHudTest, TitlesLeaveOutEpisodeNamesThatOnlyRepeatTheNumber) {
    TvPlayerParams p = params("tv", 1, 2);
    (*p.episodes)[0].name = " Pilot ";
    (*p.episodes)[1].name = "EPISODE 2";
    start(std::move(p));
    // The name is trimmed before it is joined on, so " Pilot " leaves no stray spaces in the
    // title.
    EXPECT_EQ(state->displayTitle(), QStringLiteral("Show \u2022 S1E1: Pilot"));
    // "EPISODE 2" differs from the generated label in case alone, so it counts as a repetition and
    // the result is not "Episode 2: EPISODE 2".
    EXPECT_EQ(state->nextEpisodeLabel(), QStringLiteral("Episode 2"));
    state->setLocale(QStringLiteral("vi"));
    EXPECT_EQ(state->formatEpisodeLabel((*state->params().episodes)[0]), QStringLiteral("Tập 1: Pilot"));
}

TEST_F(TvPlayerHudTest, ControlsHideAfterFourSecondsOnlyWhilePlaying) {
    start(params("tv", 1, 2));
    ASSERT_TRUE(playing());
    // The two advances straddle the limit: 3900 ms is just short of four seconds, and 200 ms more
    // makes 4100.
    clock->advance(milliseconds(3900));
    EXPECT_TRUE(state->controlsVisible);
    clock->advance(milliseconds(200));
    EXPECT_FALSE(state->controlsVisible);

    // Pointer jitter of 2 px does not reveal them; a real move does.
    state->pointerMoved(100, 100);
    EXPECT_TRUE(state->controlsVisible);
    clock->advance(seconds(5));
    EXPECT_FALSE(state->controlsVisible);
    // This point is 1 px and 1.5 px away from the last one, about 1.8 px in a straight line. The
    // next point, (103, 103), is 2.5 px from here and 4.2 px from (100, 100), so it counts as a
    // move whichever of them it is measured from.
    state->pointerMoved(101, 101.5);
    EXPECT_FALSE(state->controlsVisible);
    state->pointerMoved(103, 103);
    EXPECT_TRUE(state->controlsVisible);

    // Paused: they stay.
    pause();
    clock->advance(seconds(10));
    EXPECT_TRUE(state->controlsVisible);
}

TEST_F(TvPlayerHudTest, KeysByState) {
    start(params("tv", 2, 3));
    at(seconds(100), seconds(600));
    // The two signals are counted apart because Back and Escape leave by different routes: Escape
    // raises popRequested, while a Back that the page stack refuses ends in leaveRequested.
    int pops = 0, leaves = 0;
    QObject::connect(state.get(), &TvVideoPlayerState::popRequested, [&] { ++pops; });
    QObject::connect(state.get(), &TvVideoPlayerState::leaveRequested, [&] { ++leaves; });

    // Playing: OK released early pauses and focuses play/pause.
    state->focusedPillIndexRaw = 3;
    press(Qt::Key_Return);
    EXPECT_FALSE(playing());
    EXPECT_TRUE(state->controlsVisible);
    EXPECT_FALSE(state->controlsTimerRunning());
    EXPECT_EQ(state->focusedPillIndex(), 0);

    // Paused with the bar: arrows move the pill focus within the bar.
    press(Qt::Key_Left);
    EXPECT_EQ(state->focusedPillIndex(), 0);
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    EXPECT_EQ(state->focusedPillIndex(), 2);  // server
    EXPECT_FALSE(state->isSeeking());
    // Back focuses play/pause first, swallowing the event.
    EXPECT_TRUE(state->handleKeyEvent(Qt::Key_Escape, down));
    EXPECT_EQ(state->focusedPillIndex(), 0);
    EXPECT_EQ(pops, 0);

    // Up opens the focused pill's section (default for play/pause); OK on the pill does the same.
    press(Qt::Key_Right);
    press(Qt::Key_Right);
    press(Qt::Key_Return);
    ASSERT_TRUE(state->hudPopupOpen);
    EXPECT_EQ(state->hudSection(), PlayerHudSection::server);
    // Inside: Left and Right change tabs without wrapping, Up/Down move rows within the list.
    press(Qt::Key_Left);
    EXPECT_EQ(state->hudSection(), PlayerHudSection::subtitles);
    press(Qt::Key_Left);
    EXPECT_EQ(state->hudSection(), PlayerHudSection::subtitles);
    // From subtitles, three steps pass server and resolution and land on episodes; a series has no
    // audio tab in between. The further Right below finds the last tab and stays there.
    for (int i = 0; i < 3; ++i) press(Qt::Key_Right);
    EXPECT_EQ(state->hudSection(), PlayerHudSection::episodes);
    EXPECT_EQ(state->focusedOptionIndex, 0);
    press(Qt::Key_Right);
    EXPECT_EQ(state->hudSection(), PlayerHudSection::episodes);
    // Five moves over three episode rows stop at index 2, so the focus is held at the end and
    // repeats count as moves here.
    for (int i = 0; i < 5; ++i) state->handleKeyEvent(Qt::Key_Down, i == 0 ? down : repeat);
    EXPECT_EQ(state->focusedOptionIndex, 2);
    // The release of an arrow is not consumed even with the overlay open, unlike the release of
    // Back further down.
    EXPECT_FALSE(state->handleKeyEvent(Qt::Key_Down, up));

    // Back closes the overlay and does not leave; Back again within 350 ms is swallowed,
    // also as a refused pop; after the window Escape asks to leave.
    EXPECT_TRUE(state->handleKeyEvent(Qt::Key_Back, down));
    EXPECT_FALSE(state->hudPopupOpen);
    EXPECT_TRUE(state->handleKeyEvent(Qt::Key_Back, up));
    clock->advance(milliseconds(200));
    EXPECT_TRUE(state->handleKeyEvent(Qt::Key_Back, down));
    state->popRefused();
    EXPECT_EQ(leaves, 0);
    EXPECT_TRUE(state->handleKeyEvent(Qt::Key_Escape, down));
    EXPECT_EQ(pops, 0);
    // This makes 400 ms since the overlay closed, past the 350 ms window. The swallowed presses at
    // 200 ms did not extend it: had they done so, the next Back would be swallowed too and the
    // focus would stay on the server pill.
    clock->advance(milliseconds(200));
    EXPECT_TRUE(state->handleKeyEvent(Qt::Key_Back, down));  // the server pill was focused
    EXPECT_EQ(state->focusedPillIndex(), 0);
    // With play/pause focused there is nothing left to step back from, so Back is reported as
    // unhandled. popRefused() stands for the page stack declining it, and now, outside the window,
    // that asks to leave.
    EXPECT_FALSE(state->handleKeyEvent(Qt::Key_Back, down));  // to the page stack's back
    state->popRefused();
    EXPECT_EQ(leaves, 1);
    // Escape is consumed here and the player itself raises popRequested, rather than passing the
    // key on as it does with Back.
    EXPECT_TRUE(state->handleKeyEvent(Qt::Key_Escape, down));
    EXPECT_EQ(pops, 1);

    // Playing: Up pauses and opens the default section with pill 1 focused; Down opens the
    // source section.
    auto resume = env->last().play();
    // Playback was resumed on the controller and not by a key, so this Up meets a playing film
    // whose HUD is as the Back handling left it.
    press(Qt::Key_Up);
    EXPECT_FALSE(playing());
    EXPECT_TRUE(state->hudPopupOpen);
    EXPECT_EQ(state->hudSection(), PlayerHudSection::subtitles);
    EXPECT_EQ(state->focusedPillIndex(), 1);
    press(Qt::Key_Escape);
    auto again = env->last().play();
    press(Qt::Key_Down);
    EXPECT_FALSE(playing());
    EXPECT_EQ(state->hudSection(), PlayerHudSection::server);
    EXPECT_EQ(state->focusedOptionIndex, 1);  // AUTO, a, b: the first source plays

    // The overlay's OK runs the focused row; keys it does not know are swallowed.
    EXPECT_TRUE(state->handleKeyEvent(Qt::Key_A, down));
    press(Qt::Key_Up);
    // The first Up went from row 1 to row 0; this one finds the top row and must not wrap to the
    // end.
    press(Qt::Key_Up);
    ASSERT_EQ(state->focusedOptionIndex, 0);
}

TEST_F(TvPlayerHudTest, DownOpensAudioWithASingleSourceAndNothingForAFilm) {
    start(params("anime", 1, 2));
    // With one source there is no server choice to offer, so Down falls through to the audio
    // section that an anime has.
    press(Qt::Key_Down);
    EXPECT_EQ(state->hudSection(), PlayerHudSection::audio);
    state->dispose();

    start(params("movie", 1));
    press(Qt::Key_Down);
    EXPECT_FALSE(state->hudPopupOpen);
    // The hide timer runs although Down has paused the film. That differs from pausing with OK,
    // which leaves the timer stopped.
    EXPECT_TRUE(state->controlsTimerRunning());
    EXPECT_FALSE(playing());  // Down pauses whatever it opens
    // Sports: arrows are handled but never seek; Up opens the server section.
    state->dispose();
    start(params("sports", 2));
    // The key counts as handled, so nothing else acts on it, yet no seek preview begins.
    EXPECT_TRUE(state->handleKeyEvent(Qt::Key_Right, down));
    EXPECT_FALSE(state->isSeeking());
    state->handleKeyEvent(Qt::Key_Right, up);
    press(Qt::Key_Up);
    EXPECT_EQ(state->hudSection(), PlayerHudSection::server);
}

TEST_F(TvPlayerHudTest, RightHeldThreeSecondsFromTenMinutesSeeksOnceOnRelease) {
    start(params("movie", 1));
    at(seconds(600), seconds(3600));
    state->handleKeyEvent(Qt::Key_Right, down);
    EXPECT_TRUE(state->seekPreviewShown());
    // The key's down phase already moves the target by one 10 s step, from 600 to 610, before any
    // time has passed.
    EXPECT_EQ(state->seekTarget(), seconds(610));
    // Auto-repeat while held: absorbed.
    for (int t = 0; t < 3000; t += 40) {
        // The clock moves first, so the checks below see the ticks due by then. The counts fit a
        // tick each 160 ms: 6 by 960 ms, 15 by 2400 ms and 18 by 3000 ms. The 40 ms repeats add
        // nothing, or the target would run far ahead.
        clock->advance(milliseconds(40));
        state->handleKeyEvent(Qt::Key_Right, repeat);
        if (t + 40 == 960) { EXPECT_EQ(state->seekTarget(), seconds(670)); }          // 6 ticks of 10 s
        if (t + 40 == 2400) { EXPECT_EQ(state->seekTarget(), seconds(670 + 9 * 25)); }  // 9 of 25 s
    }
    // The last three ticks are worth a minute each, which gives 670 + 225 + 180 = 1075 s.
    EXPECT_EQ(state->seekTarget(), seconds(670 + 225 + 3 * 60));
    EXPECT_EQ(state->seekTag(), QStringLiteral("+1m"));
    // While the key is held just the preview target moves; the controller gets its one seek on
    // release, however many steps were taken.
    EXPECT_EQ(count("seek 1075000"), 0u);
    state->handleKeyEvent(Qt::Key_Right, up);
    EXPECT_FALSE(state->isSeeking());
    EXPECT_EQ(count("seek 1075000"), 1u);
    EXPECT_EQ(env->last().value().position, seconds(1075));

    // Never beyond the ends.
    at(seconds(5), seconds(3600));
    state->handleKeyEvent(Qt::Key_Left, down);
    // Ten seconds back from 5 s would be -5 s and is held at 0. Six more seconds of ticks must not
    // push it below that.
    EXPECT_EQ(state->seekTarget(), seconds(0));
    clock->advance(seconds(6));
    EXPECT_EQ(state->seekTarget(), seconds(0));
    state->handleKeyEvent(Qt::Key_Left, up);
    at(seconds(3595), seconds(3600));
    state->handleKeyEvent(Qt::Key_Right, down);
    clock->advance(seconds(1));
    EXPECT_EQ(state->seekTarget(), seconds(3600));
    state->handleKeyEvent(Qt::Key_Right, up);
}

TEST_F(TvPlayerHudTest, OkHeldSevenHundredMillisecondsReselectsAndTheReleaseDoesNothingMore) {
    start(params("movie", 2));
    state->handleKeyEvent(Qt::Key_Return, down);
    clock->advance(milliseconds(690));
    // The repeat must not restart the long-press timer. If it did, the 20 ms below would not reach
    // the limit; counted from the down phase they make 710 ms.
    state->handleKeyEvent(Qt::Key_Return, repeat);
    EXPECT_FALSE(env->forcedSpeed.has_value());
    clock->advance(milliseconds(20));
    EXPECT_EQ(env->forcedSpeed, StreamSelectionSpeed::thorough);  // the re-selection began
    // The long press has used up this key, so its release must neither pause the film nor open the
    // overlay, as the checks after the wait show.
    state->handleKeyEvent(Qt::Key_Return, up);
    waitUntil([&] { return !state->isLoading(); }, seconds(30));
    EXPECT_TRUE(playing());
    EXPECT_FALSE(state->hudPopupOpen);
    // Opening the overlay cancels a pending long press.
    state->handleKeyEvent(Qt::Key_Return, down);
    state->openHudPopup(PlayerHudSection::server);
    // The first half of the test left a value here. Without clearing it the last check could not
    // tell an old re-selection from a new one.
    env->forcedSpeed.reset();
    clock->advance(seconds(1));
    EXPECT_FALSE(env->forcedSpeed.has_value());
}

TEST_F(TvPlayerHudTest, OverlayFirstRowsRowsAndCounts) {
    // An anime with three sources while the second plays: row 3 (AUTO, audio mode, a, b).
    TvPlayerParams anime = params("anime", 3, 2);
    (*anime.sources)[0].loadStream = [](int) -> QCoro::Task<StreamRecord> { throw std::runtime_error("down"); co_return StreamRecord{}; };
    start(std::move(anime));
    // The first source throws when it loads, so the player moves on to the second. The row numbers
    // below depend on that, hence the ASSERT.
    ASSERT_EQ(state->currentSourceIndex(), 1);
    state->openHudPopup(PlayerHudSection::server);
    EXPECT_EQ(state->focusedOptionIndex, 3);
    EXPECT_EQ(labels(state->hudOptions()),
              (std::vector<std::string>{"AUTO [Fastest (Auto-detected)]", "Audio: SUB [SUB]", "a", "b", "c"}));
    // The count covers the rows shown, so AUTO and the audio mode are included with the three
    // sources.
    EXPECT_EQ(state->hudCountText(), QStringLiteral("5 available"));
    state->switchHudTab(2);
    EXPECT_EQ(state->hudSection(), PlayerHudSection::resolution);
    EXPECT_EQ(state->focusedOptionIndex, 1);  // 1080
    EXPECT_EQ(state->hudCountText(), QStringLiteral("4 available"));
    state->switchHudTab(3);
    EXPECT_EQ(state->hudCountText(), QStringLiteral("2 available"));
    // Tabs are addressed by position: 2 is resolution, 3 audio and 4 episodes. An index past the
    // end leaves the current section as it is.
    state->switchHudTab(9);
    EXPECT_EQ(state->hudSection(), PlayerHudSection::audio);
    state->switchHudTab(4);
    EXPECT_EQ(labels(state->hudOptions()), (std::vector<std::string>{"Episode 1 [PLAYING]", "Episode 2 [S1E2]"}));
    state->dispose();

    // Subtitles: Off, then languages; with a subtitle active the delay row comes second.
    SubtitleTrack en{"en1", "tsdb", "english", "English", "http://x/en1.vtt", "vtt"};
    SubtitleTrack en2{"en2", "tsdb", "english", "English 2", "http://x/en2.vtt", "vtt"};
    SubtitleTrack fr{"fr1", "tsdb", "french", "French", "http://x/fr1.vtt", "vtt"};
    env->externalTracks = {en, en2, fr};
    env->appSettings.preferredSubtitleLanguage = "off";
    start(params("movie", 1));
    // Subtitle tracks may arrive after the video has loaded, so start() returning is not enough
    // and the list needs a wait of its own.
    waitUntil([&] { return state->subtitleTracks().size() == 3; }, seconds(30));
    state->openHudPopup(PlayerHudSection::subtitles);
    EXPECT_EQ(state->focusedOptionIndex, 0);
    EXPECT_EQ(labels(state->hudOptions()), (std::vector<std::string>{"Off", "English (2)", "French (1)"}));
    EXPECT_EQ(state->hudCountText(), QStringLiteral("3 available"));
    press(Qt::Key_Down);
    press(Qt::Key_Return);  // into English
    EXPECT_EQ(labels(state->hudOptions()), (std::vector<std::string>{"All Languages", "English", "English 2"}));
    EXPECT_EQ(state->hudCountText(), QStringLiteral("2 tracks"));
    press(Qt::Key_Back);  // back to the languages; the overlay stays
    EXPECT_TRUE(state->hudPopupOpen);
    EXPECT_FALSE(state->expandedSubtitleLanguage);
    state->focusedOptionIndex = 2;
    press(Qt::Key_Return);  // French
    EXPECT_EQ(state->hudCountText(), QStringLiteral("1 track"));
    // The expanded list opens on "All Languages", so one step down reaches the sole French track.
    press(Qt::Key_Down);
    press(Qt::Key_Return);  // the French track: applied, the overlay closes, playback resumes
    waitUntil([&] { return state->activeSubtitle().has_value() && playing(); }, seconds(30));
    EXPECT_FALSE(state->hudPopupOpen);
    EXPECT_EQ(state->activeSubtitle()->id, "fr1");
    state->openHudPopup(PlayerHudSection::subtitles);
    // The delay row now sits between Off and the languages and takes the focus. It pushes French
    // from row 2 to row 3, where the selected mark is checked.
    EXPECT_EQ(state->focusedOptionIndex, 1);
    auto rows = state->hudOptions();
    EXPECT_EQ(labels(rows), (std::vector<std::string>{"Off", "\u2190 Subtitle delay \u2192 [0.0s]", "English (2)", "French (1)"}));
    EXPECT_TRUE(rows[3].selected);
}

TEST_F(TvPlayerHudTest, SubtitleDelayKeysAndTheDelayRow) {
    start(params("movie", 1));
    // Without a subtitle the delay keys go on.
    EXPECT_FALSE(state->handleKeyEvent(Qt::Key_AudioForward, down));
    auto applying = state->applySubtitleTrack(SubtitleTrack{"abc", "tsdb", "english", "English", "http://x/a.vtt", "vtt"});
    // Waits until the captions show up in the call log, because the delay keys are handled only
    // while a subtitle is active.
    waitUntil([&] { return count("captions 3") > 0; }, seconds(30));
    state->setSubtitleOffset(seconds(25));
    // Each key adds half a second, so eleven of them would take 25 s to 30.5 s; the offset stops
    // at 30 s. Keys at the limit are still consumed.
    for (int i = 0; i < 11; ++i) EXPECT_TRUE(state->handleKeyEvent(Qt::Key_MediaNext, i ? repeat : down));
    EXPECT_EQ(state->subtitleOffset(), seconds(30));
    EXPECT_EQ(state->toastTextValue(), QStringLiteral("Subtitle delay +30.0s"));
    state->handleKeyEvent(Qt::Key_AudioRewind, down);
    EXPECT_EQ(state->subtitleOffset(), milliseconds(29500));
    // The delay row: Left/Right nudge, OK returns to zero.
    state->openHudPopup(PlayerHudSection::subtitles);
    // On the delay row Left changes the offset, 29.5 s to 29 s, instead of the tab, which is why
    // the section is checked again below.
    press(Qt::Key_Left);
    EXPECT_EQ(state->subtitleOffset(), seconds(29));
    EXPECT_EQ(state->hudSection(), PlayerHudSection::subtitles);
    press(Qt::Key_Return);
    EXPECT_EQ(state->subtitleOffset(), seconds(0));
}

TEST_F(TvPlayerHudTest, SwitchesKeepWhatTheyShould) {
    // Has to be set before start(), since the source is chosen while that call waits for loading.
    env->appSettings.autoSelectFastestStream = false;
    start(params("tv", 2, 3));
    at(seconds(42), seconds(600));
    // The playing episode only restarts the hide timer.
    const std::size_t made = env->controllers.size();
    state->switchEpisode(0);
    // An unchanged number of controllers shows that the playing episode was not opened a second
    // time.
    EXPECT_EQ(env->controllers.size(), made);
    EXPECT_TRUE(state->controlsTimerRunning());
    // Another source: from the position, directly, remembered, with its toast.
    state->switchSource(1);
    waitUntil([&] { return !state->isLoading(); }, seconds(30));
    EXPECT_EQ(state->currentSourceIndex(), 1);
    EXPECT_EQ(env->last().source.url, url("1"));
    EXPECT_EQ(count("seek 42000"), 1u);
    // The choice is remembered per media category and by the source's name, not by its index or
    // address.
    EXPECT_EQ(env->memory.read(MediaCategory::tv), std::optional<std::string>("b"));
    EXPECT_EQ(state->toastTextValue(), QStringLiteral("Switched to b"));
    // Another episode starts at 0:00 even with a stored position, and is announced.
    run(storage->savePlaybackPosition(7, "tv", 1, 3, 300000, 600000));
    state->switchEpisode(2);
    waitUntil([&] { return !state->isLoading(); }, seconds(30));
    EXPECT_EQ(state->currentEpisodeIndex(), 2);
    EXPECT_EQ(env->played->episodeIndex, 2);
    EXPECT_EQ(env->calls->back(), "play");
    EXPECT_EQ(count("seek 300000"), 0u);
}

// A quality switch over variants that each hold an engine session keeps only the played one.
TEST_F(TvPlayerHudTest, QualitySwitchClosesTheVariantsItDoesNotPlay) {
    // Shared, so that the test can still read the recorded calls after the proxy has been given
    // the client.
    auto engine = std::make_shared<testkit::ScriptedEngineClient>();
    class Env : public ScriptedEnvironment {
    public:
        Env(HiveStorageService& s, std::shared_ptr<OutsideAddressCheck> c, std::shared_ptr<ZelvikEngineClient> e)
            : ScriptedEnvironment(s, c), engineProxy(std::move(e), c) {}
        // Sends the player's session handling through a proxy on the scripted engine, so that
        // closing a session is recorded there.
        StreamProxyService& streamProxy() override { return engineProxy; }
        // Keeps the height in appSettings and finishes at once, so the saved preference can be
        // checked directly.
        QCoro::Task<> setPreferredResolution(int height) override {
            appSettings.preferredResolution = height;
            co_return;
        }
        StreamProxyService engineProxy;
    };
    auto withEngine = std::make_shared<Env>(*storage, testAddressCheck({QString::fromLatin1(kOrigin)}), engine);
    // Replaces the fixture's environment before start(), which hands env to the player. withEngine
    // keeps the derived type for the checks below.
    env = withEngine;
    TvPlayerParams p = params("movie", 1);
    (*p.sources)[0].loadVariants = [](int) -> QCoro::Task<std::vector<StreamVariant>> {
        std::vector<StreamVariant> list;
        // Three variants of one source, each with its own session: after switching to 720, s480
        // and s1080 have no player left to use them.
        for (int h : {480, 720, 1080}) {
            StreamVariant v;
            v.url = url("v" + std::to_string(h));
            v.height = h;
            v.sessionId = "s" + std::to_string(h);
            list.push_back(v);
        }
        co_return list;
    };
    start(std::move(p));
    auto switching = state->switchResolution(720);
    waitUntil([&] { return switching.isReady(); }, seconds(30));
    EXPECT_EQ(withEngine->appSettings.preferredResolution, 720);
    EXPECT_EQ(env->last().source.url, url("v720"));
    // A set, because the order of closing does not matter. Comparing the whole set also proves
    // that s720, which is playing, was not closed.
    std::set<std::string> closed;
    for (const auto& call : engine->calls)
        if (call.function == "closeSession") closed.insert(call.text);
    EXPECT_EQ(closed, (std::set<std::string>{"s480", "s1080"}));
    EXPECT_EQ(state->toastTextValue(), QStringLiteral("Quality set to 720p"));
}

}  // namespace
}  // namespace zelvik::app::testing

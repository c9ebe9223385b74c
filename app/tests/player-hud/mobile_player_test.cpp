// The mobile player's state over a scripted controller: the fling and the sheet's sections and
// rows, what a choice does to playback, the delay buttons, the skip button's interval, the start's
// mobile rules and the countdown near the end.
#include "network_engine_fixture.hpp"
#include "player-core/scripted_player.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "features/player/app_tv_player_environment.hpp"
#include "features/player/mobile_player_state.hpp"
#include "features/player/shared/player_state_helpers.hpp"

#include <QQuickItem>

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The sources' URLs and the address check made in SetUp() both come from this one origin, so the
// check is told of the origin the scripted sources use.
const char* kOrigin = "http://127.0.0.1:9";
std::string url(const std::string& name) { return std::string(kOrigin) + "/" + name + ".mp4"; }

// SetUp() opens the storage and builds the scripted environment; a test then adjusts the
// environment and calls start(), because settings, tracks and remembered sources have to be in
// place before the player starts.
class MobilePlayerTest : public StorageTest {
protected:
    void SetUp() override {
        open();
        env = std::make_shared<ScriptedEnvironment>(*storage, testAddressCheck({QString::fromLatin1(kOrigin)}));
    }

    // Builds a title whose sources are named "a", "b" and so on, with URLs numbered from 0:
    // params("movie", 2) gives "a" at /0.mp4 and "b" at /1.mp4. A test that names source "b"
    // therefore means index 1.
    static TvPlayerParams params(const std::string& type, int sources, int episodes = 0) {
        TvPlayerParams p;
        p.title = "Show";
        p.mediaType = type;
        // A sports title keeps "sports" as its media type, but its item is typed as a movie.
        p.item = item(7, type == "sports" ? "movie" : type, "Show");
        p.tmdbId = 7;
        std::vector<PlaybackSource> list;
        for (int i = 0; i < sources; ++i) list.push_back(scriptedSource(std::string(1, char('a' + i)), url(std::to_string(i))));
        p.sources = list;
        // Without episodes the field stays as TvPlayerParams sets it, rather than becoming an
        // empty list.
        if (episodes > 0) {
            std::vector<TvEpisode> eps;
            for (int i = 0; i < episodes; ++i) {
                TvEpisode e;
                e.episodeNumber = i + 1;
                e.seasonNumber = 1;
                // The first episode has no name, so its row has to fall back to a numbered label;
                // the second is "Tides 2". Only the second has an overview, which becomes its
                // row's detail.
                e.name = i == 0 ? "" : "Tides " + std::to_string(i + 1);
                e.overview = i == 1 ? "The harbour floods." : "";
                eps.push_back(e);
            }
            p.episodes = eps;
        }
        return p;
    }

    // Replaces the current player with a new one and returns once loading has ended or an error
    // message is set. It does not check which of the two happened; that is left to the caller's
    // expectations.
    MobileVideoPlayerState& start(TvPlayerParams p) {
        state = std::make_unique<MobileVideoPlayerState>(std::move(p), env);
        // The manual clock and the snack bar host are handed over before setUp() and
        // surroundingsAvailable() begin the start, so they are there for the whole of it.
        state->setClock(clock);
        state->setSnackBarContext(&host);
        state->setUp();
        state->surroundingsAvailable();
        waitUntil([&] { return !state->isLoading() || state->errorMessage(); }, seconds(30));
        // Gives work still queued when loading ended a short while to run before the test looks at
        // the state.
        spin(milliseconds(20));
        return *state;
    }

    // Describes each row by its key, or by "kind:label" when it has none, so keyless rows can be
    // compared too: a French track row reads "track:French".
    std::vector<std::string> rowKeys() {
        std::vector<std::string> out;
        for (const auto& row : state->sheetRows())
            out.push_back(row.key.isEmpty() ? row.kind.toStdString() + ":" + row.label.toStdString() : row.key.toStdString());
        return out;
    }
    // Asks the last controller of the environment, so after a restart it speaks of the new
    // controller and not the one it replaced.
    bool playing() const { return env->last().value().isPlaying; }

    std::shared_ptr<ScriptedEnvironment> env;
    std::shared_ptr<ManualUiClock> clock = std::make_shared<ManualUiClock>();
    // Declared before the state, which holds its address: members are destroyed in reverse order,
    // so the player goes before its host, clock and environment.
    QQuickItem host;
    std::unique_ptr<MobileVideoPlayerState> state;
};

TEST_F(MobilePlayerTest, AnUpwardFlingPausesAndOpensTheSheet) {
    struct Fling {
        double vx, vy;
        bool opens;
    };
    // The rows bracket the limits: an upward speed of 251 opens the sheet and 200 does not; at an
    // upward speed of 300, a sideways speed of 100 passes and 200 is refused. The last row is a
    // downward fling.
    for (const Fling& f : std::vector<Fling>{{100, -300, true}, {-150, -251, true}, {0, -200, false}, {200, -300, false},
                                             {0, 300, false}}) {
        SCOPED_TRACE(std::to_string(f.vx) + "," + std::to_string(f.vy));
        // Each fling gets a fresh, playing player, since one that opens the sheet also leaves the
        // video paused.
        start(params("movie", 2));
        ASSERT_TRUE(playing());
        state->handleScaleEnd(f.vx, f.vy);
        EXPECT_EQ(state->sheetOpen(), f.opens);
        EXPECT_EQ(playing(), !f.opens);
        if (f.opens) {
            EXPECT_EQ(state->sheetSectionName(), QStringLiteral("subtitles"));
            EXPECT_TRUE(state->areControlsVisible());
        }
        state->dispose();
    }
    // Live sports: the first offered section; with one source and no renditions, none at all.
    start(params("sports", 2));
    state->handleScaleEnd(0, -400);
    EXPECT_EQ(state->sheetSectionName(), QStringLiteral("server"));
    state->dispose();
    start(params("sports", 1));
    state->handleScaleEnd(0, -400);
    EXPECT_FALSE(state->sheetOpen());
    EXPECT_FALSE(playing()) << "the fling still pauses";
}

TEST_F(MobilePlayerTest, SectionsAndRowsFollowTheTitle) {
    start(params("anime", 2, 3));
    state->showUnifiedHudSheet(int(PlayerHudSection::subtitles));
    std::vector<QString> tabs;
    for (const QVariant& tab : state->sheetTabList()) tabs.push_back(tab.toMap().value("label").toString());
    EXPECT_EQ(tabs, (std::vector<QString>{"Subtitles", "Servers", "Quality", "Audio", "Episodes"}));

    state->chooseSheetSection("server");
    // Two sources give three rows, because the automatic choice comes before the first source. Row
    // indexes in this section are thus one higher than source indexes.
    EXPECT_EQ(rowKeys(), (std::vector<std::string>{"mobile_hud_server_auto", "mobile_hud_server_0", "mobile_hud_server_1"}));
    state->chooseSheetSection("resolution");
    EXPECT_EQ(rowKeys(), (std::vector<std::string>{"mobile_hud_resolution_2160", "mobile_hud_resolution_1080",
                                                   "mobile_hud_resolution_720", "mobile_hud_resolution_480"}));
    EXPECT_EQ(state->sheetRows()[2].label, QStringLiteral("720p (HD)"));
    // An anime without renditions: SUB and DUB alone, no divider.
    state->chooseSheetSection("audio");
    EXPECT_EQ(rowKeys(), (std::vector<std::string>{"mobile_hud_audio_sub", "mobile_hud_audio_dub"}));
    state->chooseSheetSection("episodes");
    const auto episodes = state->sheetRows();
    ASSERT_EQ(episodes.size(), 3u);
    EXPECT_EQ(episodes[0].label, QStringLiteral("Episode 1"));
    // The parameters name no initial episode, and the first one counts as playing.
    EXPECT_EQ(episodes[0].badge, QStringLiteral("PLAYING"));
    EXPECT_EQ(episodes[1].label, QStringLiteral("Tides 2"));
    EXPECT_EQ(episodes[1].detail, QStringLiteral("The harbour floods."));
    // The open sheet needs no reopening: the next call of sheetRows() already answers in the new
    // language.
    state->setLocale("zh");
    EXPECT_EQ(state->sheetRows()[0].label, QStringLiteral("第 1 集"));
    state->setLocale("en");

    // An offered section is kept; one not offered falls back to the first.
    state->closeSheet();
    state->dispose();
    start(params("movie", 1));
    state->showUnifiedHudSheet(int(PlayerHudSection::server));
    // One source is not enough for a server section, so the request for it lands on the first
    // section.
    EXPECT_EQ(state->sheetSectionName(), QStringLiteral("subtitles"));
}

TEST_F(MobilePlayerTest, SubtitleChoicesResumeOtherChoicesRestart) {
    SubtitleTrack en{"en-1", "Corvane", "english", "English", url("en") + ".vtt", "vtt"};
    SubtitleTrack fr{"fr-1", "Corvane", "french", "French", url("fr") + ".vtt", "vtt"};
    // Set before the start, which is followed by the automatic pick among these tracks.
    env->externalTracks = {en, fr};
    env->appSettings.subtitlesEnabled = true;
    start(params("movie", 2));
    // The pick may come after loading has ended, so start() returning is not enough to rely on it.
    waitUntil([&] { return state->activeSubtitle().has_value(); }, seconds(30));
    ASSERT_EQ(state->activeSubtitle()->id, "en-1") << "the automatic pick after the start";

    // The delay row only with an active subtitle; reset from +2.5 s goes five steps back.
    state->showUnifiedHudSheet();
    EXPECT_TRUE(state->delayRowShown());
    EXPECT_FALSE(state->delayResetEnabled());
    // A step is half a second, so five steps make 2500 ms.
    state->nudgeDelay(5);
    EXPECT_EQ(state->subtitleOffset(), milliseconds(2500));
    state->resetDelay();
    EXPECT_EQ(state->subtitleOffset(), milliseconds(0));

    // The search narrows the languages; a language expands to its tracks.
    state->setSheetSearch(" fre");
    EXPECT_EQ(rowKeys(), (std::vector<std::string>{"mobile_hud_subtitles_off", "language:French (1)"}));
    // Row 1 is the French language here. Choosing it swaps the rows for a way back and the
    // language's tracks, so the same index picks the track itself next time.
    state->chooseSheetRow(1);
    EXPECT_EQ(rowKeys(), (std::vector<std::string>{"allLanguages:All Languages", "track:French"}));
    state->chooseSheetRow(1);
    EXPECT_FALSE(state->sheetOpen());
    waitUntil([&] { return playing(); }, seconds(30));
    EXPECT_EQ(state->activeSubtitle()->id, "fr-1");

    // Off: captions removed, "off" stored, the video plays again.
    state->showUnifiedHudSheet();
    ASSERT_FALSE(playing());
    // Row 0 is the "off" row again: the reopened sheet starts from the languages, not from the
    // tracks of French.
    state->chooseSheetRow(0);
    EXPECT_FALSE(state->activeSubtitle().has_value());
    EXPECT_EQ(env->appSettings.preferredSubtitleLanguage, std::optional<std::string>("off"));
    EXPECT_TRUE(playing());

    // A quality without a variant loader: the sheet closes, the video stays paused, then a fresh
    // selection restarts at the same position.
    env->last().update([](VideoPlayerValue& v) { v.position = seconds(42); });
    // Counted before the choice so that the wait below can tell a new controller from the old one.
    // Waiting for loading to end would not do alone, as it may be false before the restart has
    // begun.
    const std::size_t made = env->controllers.size();
    state->showUnifiedHudSheet(int(PlayerHudSection::resolution));
    // Resolutions run from the highest down, so row 2 is 720p.
    state->chooseSheetRow(2);
    EXPECT_FALSE(state->sheetOpen());
    waitUntil([&] { return env->controllers.size() > made && !state->isLoading(); }, seconds(30));
    EXPECT_NE(std::find(env->calls->begin(), env->calls->end(), "seek 42000"), env->calls->end());
    EXPECT_EQ(state->snackBars().back(), QStringLiteral("Quality set to 720p"));
}

TEST_F(MobilePlayerTest, StartsFollowTheMobileRules) {
    // The setting off: no measurement, even with a remembered source.
    env->appSettings.autoSelectFastestStream = false;
    env->memory.remember(MediaCategory::movie, "b");
    TvPlayerParams p = params("movie", 2);
    // Every source gets a variant loader, so the missing dialog comes from the setting and not
    // from sources that have nothing to measure. The remembered "b" would be index 1; index 0
    // shows it was not used.
    for (auto& s : *p.sources)
        s.loadVariants = [](int) -> QCoro::Task<std::vector<StreamVariant>> { co_return std::vector<StreamVariant>{}; };
    start(std::move(p));
    EXPECT_EQ(env->selection->dialogsShown, 0);
    EXPECT_EQ(state->currentSourceIndex(), 0);

    // An anime stream with a subtitles URL and no tracks gets no synthesised track.
    state->dispose();
    TvPlayerParams anime = params("anime", 1);
    (*anime.sources)[0].loadStream = [](int) -> QCoro::Task<StreamRecord> {
        StreamRecord record;
        record.url = url("anime");
        record.subtitlesUrl = url("subs") + ".vtt";
        co_return record;
    };
    start(std::move(anime));
    EXPECT_TRUE(state->subtitleTracks().empty());
}

TEST_F(MobilePlayerTest, ADegradedWinnerIsAnnouncedOnceItIsStored) {
    for (const bool degraded : {true, false}) {
        SCOPED_TRACE(degraded ? "degraded" : "undegraded");
        open();
        // A new environment for each round keeps the first round's dialog count and announcement
        // out of the second.
        env = std::make_shared<ScriptedEnvironment>(*storage, testAddressCheck({QString::fromLatin1(kOrigin)}));
        StreamVariant winner;
        winner.sourceId = "b";
        // Differs from source b's own URL, /1.mp4, so the checks below can tell that the winning
        // variant itself is played, while the source index follows from its id.
        winner.url = url("b-winner");
        env->selection->dialogAnswer = FastestStreamWinner{winner, degraded, std::nullopt};
        TvPlayerParams p = params("movie", 2);
        for (auto& s : *p.sources)
            s.loadVariants = [](int) -> QCoro::Task<std::vector<StreamVariant>> { co_return std::vector<StreamVariant>{}; };
        start(std::move(p));
        EXPECT_EQ(env->selection->dialogsShown, 1);
        EXPECT_EQ(env->last().source.url, url("b-winner"));
        EXPECT_EQ(state->currentSourceIndex(), 1);
        // The winner is stored in two places: by media category, and in storage under the key of
        // this title.
        EXPECT_EQ(env->memory.read(MediaCategory::movie), std::optional<std::string>("b"));
        EXPECT_EQ(storage->getPreferredStreamSource(streamSourceCacheKey(0, 7, std::nullopt, "movie", 7)),
                  std::optional<std::string>("b"));
        EXPECT_EQ(state->snackBars(), degraded ? std::vector<QString>{"Slow connection - playing the best available stream"}
                                               : std::vector<QString>{});
        state->dispose();
    }
}

// The master playlist goes through the engine, whose playlist rewrite the transform feeds.
class EngineScriptedEnvironment : public ScriptedEnvironment {
public:
    // The check goes to both the base class and the proxy, so the two judge addresses by the same
    // rules.
    EngineScriptedEnvironment(HiveStorageService& storage, std::shared_ptr<OutsideAddressCheck> check,
                              std::shared_ptr<ZelvikEngineClient> engine)
        : ScriptedEnvironment(storage, check), engineProxy(std::move(engine), check) {}
    StreamProxyService& streamProxy() override { return engineProxy; }
    StreamProxyService engineProxy;
};

TEST_F(MobilePlayerTest, APendingRenditionBeyondTheMasterPlaysTheLast) {
    // The stand-in's master has two audio renditions: English, then Japanese.
    testkit::TestCa ca;
    testkit::FakeOrigin tls{ca, {"public.test"}};
    media().serve_files_on(tls);
    auto check = testAddressCheck({QString::fromStdString(media().base_url())});
    NetworkEngine engine(ca, {{"public.test", tls.port()}}, check);
    auto engineEnv = std::make_shared<EngineScriptedEnvironment>(*storage, check, engine.client);
    struct Case {
        std::optional<int> pending;
        int index;
    };
    // With two renditions the last index is 1: a pending 5 is brought down to 1, a pending 1 is
    // kept, and no pending choice plays index 0.
    for (const Case& c : std::vector<Case>{{5, 1}, {1, 1}, {std::nullopt, 0}}) {
        SCOPED_TRACE(c.pending ? std::to_string(*c.pending) : "none");
        TvPlayerParams p = params("movie", 1);
        (*p.sources)[0] = scriptedSource("a", "https://public.test/hls/master.m3u8");
        // Built by hand instead of through start(), since it needs the engine's environment and
        // the pending index has to be set before setUp().
        state = std::make_unique<MobileVideoPlayerState>(std::move(p), engineEnv);
        state->pendingAudioTrackIndex = c.pending;
        state->setUp();
        state->surroundingsAvailable();
        ASSERT_TRUE(waitUntil([&] { return !state->isLoading() || state->errorMessage(); }, seconds(30)));
        ASSERT_FALSE(state->errorMessage().has_value()) << state->errorMessage()->toStdString();
        ASSERT_EQ(state->audioTracks().size(), 2u);
        EXPECT_EQ(state->audioTrackIndex(), c.index);
        // The pending choice is used up by the start, so it cannot apply to a later one.
        EXPECT_FALSE(state->pendingAudioTrackIndex.has_value());
        state->dispose();
        // The state is a fixture member and would outlive the engine, the origin and the
        // certificates, which are locals of this test; it is released while they still exist.
        state.reset();
    }
}

TEST_F(MobilePlayerTest, AReselectionStartsAtThePositionButLiveSportsFromTheEdge) {
    struct Case {
        const char* type;
        bool seeks;
    };
    for (const Case& c : {Case{"movie", true}, Case{"sports", false}}) {
        SCOPED_TRACE(c.type);
        // Something must be remembered first, or the check that it is forgotten would pass without
        // the re-selection doing anything.
        env->memory.remember(*mediaCategoryFor(c.type), "a");
        start(params(c.type, 2));
        env->last().update([](VideoPlayerValue& v) { v.position = seconds(42); });
        state->pauseAndShowHudBar();
        const std::size_t made = env->controllers.size();
        // Cleared so that only a seek made by the re-selection can be found below.
        env->calls->clear();
        // The task is kept in a local so the wait can ask whether it has finished while the event
        // loop runs.
        auto reselecting = state->reselectFastestStream();
        ASSERT_TRUE(waitUntil([&] { return reselecting.isReady(); }, seconds(30)));
        ASSERT_GT(env->controllers.size(), made);
        const bool seeked = std::find(env->calls->begin(), env->calls->end(), "seek 42000") != env->calls->end();
        EXPECT_EQ(seeked, c.seeks);
        EXPECT_FALSE(env->memory.read(*mediaCategoryFor(c.type)).has_value()) << "the remembered source is forgotten";
        EXPECT_EQ(env->forcedSpeed, std::optional(StreamSelectionSpeed::thorough));
        EXPECT_FALSE(playing()) << "it was paused, so it stays paused";
        state->dispose();
    }
}

TEST_F(MobilePlayerTest, TheListenerOffersSkipsAndCountsDownNearTheEnd) {
    env->intervals = {SkipInterval{seconds(10), seconds(40), "Intro"}};
    env->appSettings.introDbEnabled = false;
    start(params("tv", 1, 2));
    waitUntil([&] { return !state->skipIntervals().empty(); }, seconds(30));
    // Position and duration change in one update. 12 s lies inside the interval from 10 to 40 s,
    // and skipping then seeks to its end, 40000 ms.
    env->last().update([](VideoPlayerValue& v) {
        v.position = seconds(12);
        v.duration = seconds(600);
    });
    ASSERT_TRUE(state->activeSkipInterval().has_value()) << "automatic skipping is off";
    EXPECT_EQ(state->skipLabel(), QStringLiteral("Skip Intro"));
    state->skipActiveInterval();
    EXPECT_FALSE(state->activeSkipInterval().has_value());
    EXPECT_NE(std::find(env->calls->begin(), env->calls->end(), "seek 40000"), env->calls->end());

    // 15 s before the end with a next episode: the countdown starts.
    env->last().update([](VideoPlayerValue& v) { v.position = seconds(586); });
    EXPECT_TRUE(state->showUpNext());
    EXPECT_EQ(state->autoplayCountdown(), 5);
}

// Each player keeps its own forced speed: a start of one, which clears its override, leaves the
// other's re-selection at the thorough speed.
TEST(MobilePlayerProviders, TheTwoPlayersForcedSpeedsAreApart) {
    TvPlayerProviders providers;
    TvPlayerServices tvServices;
    tvServices.providers = &providers;
    // Copied after the providers are set, so both environments share one providers object and
    // differ only in the mobile flag. With separate objects the test would prove nothing.
    TvPlayerServices mobileServices = tvServices;
    mobileServices.mobile = true;
    auto tv = makeAppTvPlayerEnvironment(tvServices);
    auto mobile = makeAppTvPlayerEnvironment(mobileServices);
    mobile->setForcedSelectionSpeed(StreamSelectionSpeed::thorough);
    // Clearing comes after the other player's set: if both wrote to one slot, this would wipe the
    // mobile speed. The second half repeats it with the roles swapped.
    tv->setForcedSelectionSpeed(std::nullopt);
    EXPECT_EQ(providers.mobileForcedSelectionSpeed(), std::optional(StreamSelectionSpeed::thorough));
    tv->setForcedSelectionSpeed(StreamSelectionSpeed::thorough);
    mobile->setForcedSelectionSpeed(std::nullopt);
    EXPECT_EQ(providers.forcedSelectionSpeed(), std::optional(StreamSelectionSpeed::thorough));
    EXPECT_FALSE(providers.mobileForcedSelectionSpeed().has_value());
}

}  // namespace
}  // namespace zelvik::app::testing

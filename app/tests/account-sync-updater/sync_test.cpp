// Push and pull synchronisation against the account server's stand-in: the push body byte for
// byte, the merge rules, failures, and two devices meeting through the server.
#include "core/sync/sync_provider.hpp"
#include "core/sync/sync_service.hpp"

#include "account_fixture.hpp"

using namespace zelvik::app;
using namespace zelvik::app::testing;
namespace json = boost::json;

namespace {

// The exact text expected for default settings. Keys are compared in order and unset choices must
// appear as null, not be left out. The push body test embeds the same text in escaped form.
constexpr const char* kDefaultSettingsJson =
    R"({"ani_skip":true,"intro_db":true,"auto_next":true,"subtitles":true,"preferred_subtitle_language":null,)"
    R"("preferred_resolution":1080,"auto_select_fastest_stream":true,"corvane_preferred_server":null,)"
    R"("dark_mode":true,"locale_code":"en","search_scope":"moviesAndTv","stream_selection_speed":"balanced",)"
    R"("anilist_auto_scrobble":true})";

// Each test gets a SyncService over the storage, account and server of the base fixture. A test
// signs in with signIn(), fills the boxes through put(), may script one pull with pullAnswers(),
// then runs sync() and looks at the boxes and at the server's request log.
class SyncTest : public AccountTest {
protected:
    // Counts the calls of the callback given to SyncService. It should move only when a sync
    // really changes the AniList link.
    int reloads = 0;
    std::unique_ptr<SyncService> sync;

    void SetUp() override {
        AccountTest::SetUp();
        // A fixed server clock lets the tests name the exact time that a pull leaves behind as the
        // last sync time.
        server.set_now(2'000'000'000'000);
        sync = std::make_unique<SyncService>(*storage, *auth, [this]() -> QCoro::Task<> {
            ++reloads;
            co_return;
        }, quickClient());
    }
    void TearDown() override {
        // The service was built on *storage and *auth, so it goes before the base fixture takes
        // those down.
        sync.reset();
        AccountTest::TearDown();
    }
    // Stores a ready token instead of going through the sign-in request.
    void signIn() { run(auth->saveToken(adaToken)); }
    void put(Box* box, std::string key, std::string jsonText) { run(box->put(std::move(key), json::parse(jsonText))); }
    // A missing key reads as JSON null, the same as a stored null. Tests that care about absence
    // ask contains() instead.
    json::value stored(Box* box, const std::string& key) {
        const json::value* v = box->get(key);
        return v ? *v : json::value(nullptr);
    }
    // The pull answers `body` once (as a scripted 200).
    void pullAnswers(const std::string& body) { server.fail_next("/api/sync/pull", 200, body); }
};

TEST_F(SyncTest, WithoutAnAccountNothingIsSent) {
    // Having no account is not a failure: the call gives true and sends no push.
    EXPECT_TRUE(run(sync->sync(false)));
    EXPECT_TRUE(server.requests("/api/sync/push").empty());
}

TEST_F(SyncTest, SettingsTravelAsThirteenValuesInTheirOrder) {
    // Only the order and form of the text are at stake here, so it is compared as a string and not
    // as parsed JSON.
    EXPECT_EQ(SyncService::syncableSettingsJson(AppSettings{}), kDefaultSettingsJson);
    AppSettings s;
    s.preferredSubtitleLanguage = "vi";
    s.preferredResolution = 720;
    s.searchScope = SearchScope::anime;
    s.streamSelectionSpeed = StreamSelectionSpeed::thorough;
    s.localeCode = "zh";
    s.autoCheckUpdates = false;  // stays on the device
    // Five values differ from the defaults: subtitle language, resolution, locale, search scope
    // and speed. Enum values travel by name, and autoCheckUpdates has no key at all.
    EXPECT_EQ(SyncService::syncableSettingsJson(s),
              R"({"ani_skip":true,"intro_db":true,"auto_next":true,"subtitles":true,"preferred_subtitle_language":"vi",)"
              R"("preferred_resolution":720,"auto_select_fastest_stream":true,"corvane_preferred_server":null,)"
              R"("dark_mode":true,"locale_code":"zh","search_scope":"anime","stream_selection_speed":"thorough",)"
              R"("anilist_auto_scrobble":true})");
}

// Each entry put into a box below either becomes one row of the expected body or must leave no
// trace in it. The comparison is on raw text, so key order, row order and number format all count.
TEST_F(SyncTest, PushBodyByteForByte) {
    signIn();
    Box* favorites = storage->favoritesListenable();
    // The stored object travels unchanged as text in itemJson, while addedAt and updatedAt are
    // lifted out of its added_at and updated_at: 100 and 200.
    put(favorites, "movie_7", R"({"id":7,"media_type":"movie","title":"Up","vote_average":8.5,"added_at":100,"updated_at":200})");
    // The id 9.0 gives mediaId 9, but itemJson keeps the 9.0 as stored. The camel-case mediaType
    // is understood too, and since the item has no times of its own, both become the current time.
    put(favorites, "tv_9", R"({"id":9.0,"mediaType":"tv","title":"X"})");
    put(favorites, "movie_0", R"({"id":0})");  // no id above 0: left out
    put(favorites, "junk", "5");                // not a map: left out
    put(storage->historyListenable(), "anime_5", R"({"id":5,"media_type":"anime","watched_at":500})");
    Box* playback = storage->playbackListenable();
    // One box feeds two lists, and the key's prefix chooses: pos_ entries go to "playback",
    // series_ entries to "series".
    put(playback, "pos_movie_7", R"({"positionMs":1000,"durationMs":5000,"updatedAt":700})");
    put(playback, "series_tv_9", R"({"seasonNumber":2,"episodeNumber":3,"episodeIndex":2,"positionMs":10,"durationMs":20})");
    // This entry shares the playback box but is no position, so it must not turn up in either
    // list.
    put(playback, "stream_source_preferences", R"({"movie_7":{"sourceId":"s","updatedAtMs":1}})");
    put(playback, "pos_bad", "3");
    Box* settings = storage->settingsListenable();
    // A tombstone becomes a favourite row with an empty item. For tv_12 the 300 fills addedAt,
    // updatedAt and deletedAt alike. The key nonumber_x yields no numeric id and is left out.
    put(settings, "favorite_tombstones", R"({"tv_12":300,"nonumber_x":400})");
    // For history the tombstone's time fills watchedAt and deletedAt, so movie_3 is sent with 600
    // in both.
    put(settings, "history_tombstones", R"({"movie_3":600})");
    run(storage->setHistoryClearedBefore(50));
    run(storage->setAnilistLinkUpdatedAt(900));
    run(storage->setAnilistAccessToken(std::string("al-token")));
    // The viewer's expiresAt is sent twice: inside the viewer object, and as the link's own
    // expiresAt of 999.
    run(storage->setAnilistViewer(json::parse(R"({"id":1,"name":"v","expiresAt":999})").as_object()));

    ASSERT_TRUE(run(sync->sync(false)));
    const std::string now = std::to_string(nowMs);
    // settingsJson is JSON held in a JSON string. Serialising the default text as a string escapes
    // its quotes and adds a pair around it; substr(1, size - 2) drops that pair, because the
    // surrounding literal already supplies one.
    const std::string expected =
        R"({"favorites":[)"
        R"({"mediaType":"movie","mediaId":7,"itemJson":"{\"id\":7,\"media_type\":\"movie\",\"title\":\"Up\",\"vote_average\":8.5,\"added_at\":100,\"updated_at\":200}","addedAt":100,"updatedAt":200,"deletedAt":null},)"
        R"({"mediaType":"tv","mediaId":9,"itemJson":"{\"id\":9.0,\"mediaType\":\"tv\",\"title\":\"X\"}","addedAt":)" + now + R"(,"updatedAt":)" + now + R"(,"deletedAt":null},)"
        R"({"mediaType":"tv","mediaId":12,"itemJson":"{}","addedAt":300,"updatedAt":300,"deletedAt":300}],)"
        R"("history":[)"
        R"({"mediaType":"anime","mediaId":5,"itemJson":"{\"id\":5,\"media_type\":\"anime\",\"watched_at\":500}","watchedAt":500,"deletedAt":null},)"
        R"({"mediaType":"movie","mediaId":3,"itemJson":"{}","watchedAt":600,"deletedAt":600}],)"
        R"("playback":[{"playbackKey":"pos_movie_7","positionMs":1000,"durationMs":5000,"updatedAt":700}],)"
        R"("series":[{"seriesKey":"series_tv_9","seasonNumber":2,"episodeNumber":3,"episodeIndex":2,"positionMs":10,"durationMs":20,"updatedAt":)" + now + R"(}],)"
        R"("settings":{"settingsJson":")" + std::string(json::serialize(json::string(kDefaultSettingsJson))).substr(1, std::string(json::serialize(json::string(kDefaultSettingsJson))).size() - 2) + R"(","updatedAt":)" + now + R"(},)"
        R"("historyClearedBefore":50,)"
        R"("anilistLink":{"accessToken":"al-token","expiresAt":999,"viewer":{"id":1,"name":"v","expiresAt":999},"updatedAt":900,"unlinkedAt":null}})";
    EXPECT_EQ(server.last_push_body(), expected);
    EXPECT_EQ(server.requests("/api/sync/push").at(0).header("Authorization"), "Bearer " + adaToken);
    // No sync has finished yet, so the first pull asks for everything since 0.
    EXPECT_EQ(server.requests("/api/sync/pull").at(0).target, "/api/sync/pull?since=0");
    // The server's time of this pull is the next one's "since".
    EXPECT_EQ(storage->getLastSyncTime(), 2'000'000'000'000);
    ASSERT_TRUE(run(sync->sync(false)));
    EXPECT_EQ(server.requests("/api/sync/pull").at(1).target, "/api/sync/pull?since=2000000000000");
    // Passing true asks for everything again, although a last sync time is stored by now.
    ASSERT_TRUE(run(sync->sync(true)));
    EXPECT_EQ(server.requests("/api/sync/pull").at(2).target, "/api/sync/pull?since=0");
}

// The cases run one after another on the same storage, so a case that wrongly stored a new sync
// time would also spoil the checks after it.
TEST_F(SyncTest, FailedRequestsGiveFalseAndKeepTheLastSyncTime) {
    signIn();
    // The 5 is a marker. A successful sync would put the server's time in its place.
    run(storage->setLastSyncTime(5));
    struct Case {
        const char* name;
        std::function<void()> script;
        // How many pull requests the server should have seen. It is 0 when the push fails, since
        // the pull comes after it. The pull is tried three times on a 500, while the push is not
        // tried again on a 503.
        std::size_t pulls;
    } cases[] = {
        {"push 401", [&] { server.fail_next("/api/sync/push", 401); }, 0},
        {"push 404", [&] { server.fail_next("/api/sync/push", 404); }, 0},
        {"push dropped", [&] { server.drop_next("/api/sync/push"); }, 0},
        {"push 503 is not repeated for a POST", [&] { server.fail_next("/api/sync/push", 503); }, 0},
        {"pull 401", [&] { server.fail_next("/api/sync/pull", 401); }, 1},
        {"pull not an object", [&] { server.fail_next("/api/sync/pull", 200, "[1]"); }, 1},
        {"pull 500 three times", [&] { for (int i = 0; i < 3; ++i) server.fail_next("/api/sync/pull", 500); }, 3},
    };
    for (const auto& c : cases) {
        // The log is emptied for each case, otherwise the pulls of earlier cases would be counted
        // too.
        server.origin().clear_log();
        c.script();
        EXPECT_FALSE(run(sync->sync(false))) << c.name;
        EXPECT_EQ(server.requests("/api/sync/pull").size(), c.pulls) << c.name;
        EXPECT_EQ(storage->getLastSyncTime(), 5) << c.name;
    }
}

// One scripted pull covers every section of the answer. The local entries are set up first so that
// each of them meets exactly one merge rule, and the checks after the sync follow the order of the
// steps.
TEST_F(SyncTest, MergeRules) {
    signIn();
    Box* favorites = storage->favoritesListenable();
    Box* history = storage->historyListenable();
    Box* playback = storage->playbackListenable();
    // The local time is far later than the deletion time of 5 in the answer, yet the row must
    // still go.
    put(favorites, "movie_1", R"({"id":1,"media_type":"movie","updated_at":9999999999999})");
    put(storage->settingsListenable(), "favorite_tombstones", R"({"movie_2":5})");
    // The answer clears history before 500, so tv_1 at 100 must go and tv_2 at 900 must stay.
    put(history, "tv_1", R"({"id":1,"media_type":"tv","watched_at":100})");
    put(history, "tv_2", R"({"id":2,"media_type":"tv","watched_at":900})");
    // Both positions carry the time 50. The answer offers pos_a at 50 and pos_b at 49, one on each
    // side of the rule.
    put(playback, "pos_a", R"({"positionMs":1,"durationMs":2,"updatedAt":50})");
    put(playback, "pos_b", R"({"positionMs":1,"durationMs":2,"updatedAt":50})");
    put(playback, "stream_source_preferences", R"({"k":{"sourceId":"mine","updatedAtMs":1}})");
    // Both choices are set so that the answer can clear one with a null and leave the other out.
    run(storage->saveSettings([] {
        AppSettings s;
        s.preferredSubtitleLanguage = "en";
        s.preferredCorvaneServer = "c1";
        return s;
    }()));
    // The playback list also carries two keys that do not belong there, both with the very late
    // time 99999. Had they been accepted, they would beat whatever is stored.
    pullAnswers(R"({"serverTime":77,
        "favorites":[{"mediaType":"movie","mediaId":1,"itemJson":"{}","deletedAt":5},
                     {"mediaType":"movie","mediaId":2,"itemJson":"{\"id\":2,\"title\":\"new\"}","deletedAt":null},
                     {"mediaType":"movie","mediaId":3,"itemJson":"not json","deletedAt":null},
                     "not a row"],
        "historyClearedBefore":500,
        "history":[{"mediaType":"tv","mediaId":3,"itemJson":"{\"id\":3}","watchedAt":400},
                   {"mediaType":"tv","mediaId":4,"itemJson":"{\"id\":4}","watchedAt":600}],
        "playback":[{"playbackKey":"pos_a","positionMs":9,"durationMs":9,"updatedAt":50},
                    {"playbackKey":"pos_b","positionMs":9,"durationMs":9,"updatedAt":49},
                    {"playbackKey":"stream_source_preferences","positionMs":0,"updatedAt":99999},
                    {"playbackKey":"series_tv_1","positionMs":0,"updatedAt":99999}],
        "series":[{"seriesKey":"series_tv_1","updatedAt":10},{"seriesKey":"pos_zz","updatedAt":10}],
        "settings":{"settingsJson":"{\"preferred_subtitle_language\":null,\"dark_mode\":false,\"preferred_resolution\":999}"}})");
    ASSERT_TRUE(run(sync->sync(false)));

    // b. The server's rows win: deleted whatever the local time; a bad row skipped.
    EXPECT_FALSE(favorites->contains(std::string("movie_1")));
    EXPECT_EQ(json::serialize(stored(favorites, "movie_2")), R"({"id":2,"title":"new"})");
    // The server sent movie_2 as alive, so its local tombstone has to go. Deleting movie_1 on the
    // server's word leaves no tombstone either.
    EXPECT_TRUE(storage->getFavoriteTombstones().empty());
    EXPECT_FALSE(favorites->contains(std::string("movie_3")));
    // c-d. History from before the cleared time neither stays nor comes back.
    EXPECT_EQ(storage->getHistoryClearedBefore(), 500);
    EXPECT_FALSE(history->contains(std::string("tv_1")));
    EXPECT_TRUE(history->contains(std::string("tv_2")));
    // The clearing time applies to the server's rows as well: 400 lies before 500 and is dropped,
    // 600 is kept.
    EXPECT_FALSE(history->contains(std::string("tv_3")));
    EXPECT_TRUE(history->contains(std::string("tv_4")));
    // e-f. Equal times take the server's values, older ones do not; rows only under their kind of key.
    EXPECT_EQ(json::serialize(stored(playback, "pos_a")), R"({"positionMs":9,"durationMs":9,"updatedAt":50})");
    EXPECT_EQ(json::serialize(stored(playback, "pos_b")), R"({"positionMs":1,"durationMs":2,"updatedAt":50})");
    EXPECT_EQ(json::serialize(stored(playback, "stream_source_preferences")), R"({"k":{"sourceId":"mine","updatedAtMs":1}})");
    // Fields missing from the row get defaults: season 1, episode 1, index 0 and zero times. The
    // updatedAt of 10 proves that the values came from the "series" row and not from the one at
    // 99999.
    EXPECT_EQ(json::serialize(stored(playback, "series_tv_1")),
              R"({"seasonNumber":1,"episodeNumber":1,"episodeIndex":0,"positionMs":0,"durationMs":0,"updatedAt":10})");
    EXPECT_FALSE(playback->contains(std::string("pos_zz")));
    // g. A null clears, an absent key keeps, the resolution is normalised.
    ASSERT_TRUE(waitUntil([&] { return !storage->getSettings().isDarkMode; }));
    EXPECT_EQ(storage->getSettings().preferredSubtitleLanguage, std::nullopt);
    EXPECT_EQ(storage->getSettings().preferredCorvaneServer, "c1");
    // The answer's 999 is not taken as it is but turned into 1080.
    EXPECT_EQ(storage->getSettings().preferredResolution, 1080);
    // i.
    EXPECT_EQ(storage->getLastSyncTime(), 77);
}

TEST_F(SyncTest, WrongTypesEndTheSyncButKeepEarlierStepsWhileBadSettingsSkipOnlyTheirStep) {
    signIn();
    run(storage->setLastSyncTime(5));
    // Favourites are merged before playback, so movie_1 is already stored when the text "ten"
    // turns up where a number belongs.
    pullAnswers(R"({"serverTime":77,
        "favorites":[{"mediaType":"movie","mediaId":1,"itemJson":"{\"id\":1}"}],
        "playback":[{"playbackKey":"pos_a","positionMs":"ten","updatedAt":1}]})");
    EXPECT_FALSE(run(sync->sync(false)));
    EXPECT_TRUE(storage->favoritesListenable()->contains(std::string("movie_1")));
    // The old time stays, so the next sync asks from 5 again and nothing after the failed step is
    // passed over.
    EXPECT_EQ(storage->getLastSyncTime(), 5);

    pullAnswers(R"({"serverTime":78,"settings":{"settingsJson":"{\"dark_mode\":\"no\",\"locale_code\":\"vi\"}"}})");
    EXPECT_TRUE(run(sync->sync(false)));
    // The bad dark_mode spoils the whole settings object: the valid locale "vi" beside it is not
    // applied either. The sync itself still counts as done and stores 78.
    EXPECT_EQ(storage->getSettings().localeCode, "en");
    EXPECT_EQ(storage->getLastSyncTime(), 78);
}

TEST_F(SyncTest, AniListLinkIsTakenOnlyWhenNewer) {
    signIn();
    run(storage->setAnilistLinkUpdatedAt(100));
    run(storage->setAnilistAccessToken(std::string("old")));
    run(storage->setAnilistViewer(json::parse(R"({"id":1})").as_object()));
    // The times are equal, 100 on both sides, and that is not enough. This differs from playback
    // positions, where equal times take the server's values.
    pullAnswers(R"({"anilistLink":{"accessToken":"new","updatedAt":100}})");
    ASSERT_TRUE(run(sync->sync(false)));
    EXPECT_EQ(run(storage->getAnilistAccessToken()), "old");
    EXPECT_EQ(reloads, 0);

    // A newer link with unlinkedAt set is an unlinking, even though a token comes with it: token
    // and viewer are cleared and the two times are stored.
    pullAnswers(R"({"anilistLink":{"accessToken":"new","updatedAt":200,"unlinkedAt":150}})");
    ASSERT_TRUE(run(sync->sync(false)));
    EXPECT_EQ(run(storage->getAnilistAccessToken()), std::nullopt);
    EXPECT_EQ(storage->getAnilistViewer(), std::nullopt);
    EXPECT_EQ(storage->getAnilistUnlinkedAt(), 150);
    EXPECT_EQ(storage->getAnilistLinkUpdatedAt(), 200);
    EXPECT_EQ(reloads, 1);

    // A null unlinkedAt at a later time links the account again and wipes the stored unlinking
    // time.
    pullAnswers(R"({"anilistLink":{"accessToken":"live","viewer":{"id":2},"updatedAt":300,"unlinkedAt":null}})");
    ASSERT_TRUE(run(sync->sync(false)));
    EXPECT_EQ(run(storage->getAnilistAccessToken()), "live");
    EXPECT_EQ(json::serialize(*storage->getAnilistViewer()), R"({"id":2})");
    EXPECT_EQ(storage->getAnilistUnlinkedAt(), std::nullopt);
    EXPECT_EQ(reloads, 2);
}

// Two devices of one account meet through the server.
TEST_F(SyncTest, ASecondDevicePullsWhatTheFirstPushed) {
    signIn();
    run(storage->toggleFavorite(item(42, "movie", "Heat")));
    run(storage->savePlaybackPosition(42, "movie", std::nullopt, std::nullopt, 60'000, 600'000));
    ASSERT_TRUE(run(sync->sync(false)));

    QTemporaryDir otherDir;
    // The second device has its own folder and credential store; the two share nothing but the
    // server and the account.
    HiveStorageService other({otherDir.path(), server.base_url()}, std::make_shared<FakeCredentialStore>());
    run(other.init());
    AuthService otherAuth(other, quickClient());
    // A token of its own for the same account, as a second sign-in would give.
    run(otherAuth.saveToken(server.issue_token("ada@example.com")));
    SyncService otherSync(other, otherAuth, {}, quickClient());
    ASSERT_TRUE(run(otherSync.sync(false)));
    ASSERT_EQ(other.getFavorites().size(), 1u);
    EXPECT_EQ(other.getFavorites()[0].title, "Heat");
    EXPECT_EQ(other.getSavedPositionMs(42, "movie"), 60'000);

    // A removal on the second device reaches the first.
    server.set_now(2'000'000'000'100);
    // Toggling an existing favourite removes it. The server's clock has moved on by 100 ms, so the
    // removal is pushed after the time the first device stored at its last sync.
    run(other.toggleFavorite(item(42, "movie", "Heat")));
    ASSERT_TRUE(run(otherSync.sync(false)));
    server.set_now(2'000'000'000'200);
    ASSERT_TRUE(run(sync->sync(false)));
    EXPECT_TRUE(storage->getFavorites().empty());
}

TEST_F(SyncTest, TheHolderSyncsWhenTheAccountTurnsSignedIn) {
    AuthNotifier account(*auth, nullptr, {});
    // The stored account must be read first, so that the sign-in below is a clear change of state
    // for the notifier.
    ASSERT_TRUE(waitUntil([&] { return !account.isLoading(); }));
    SyncNotifier notifier(*sync, account);
    // Signed out, the call gives true but the status stays idle, not success.
    EXPECT_TRUE(run(notifier.sync()));
    EXPECT_EQ(notifier.state().status, SyncStatus::idle);

    ASSERT_TRUE(run(account.signInWithEmail("ada@example.com", "analytical")));
    // Nobody calls sync() here: the sign-in alone starts it, and the single push in the log shows
    // that it ran once.
    ASSERT_TRUE(waitUntil([&] { return notifier.state().status == SyncStatus::success; }));
    EXPECT_TRUE(notifier.state().lastSyncedAt);
    EXPECT_EQ(server.requests("/api/sync/push").size(), 1u);

    server.fail_next("/api/sync/push", 401);
    EXPECT_FALSE(run(notifier.sync(true)));
    EXPECT_EQ(notifier.state().status, SyncStatus::error);
    EXPECT_EQ(notifier.errorMessage(), "Failed to synchronize with server.");
    // A later good sync also removes the old message, so no stale error is left showing.
    EXPECT_TRUE(run(notifier.sync()));
    EXPECT_EQ(notifier.state().errorMessage, std::nullopt);
}

}  // namespace

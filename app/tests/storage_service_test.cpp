/*
 * Runs the storage service against real box files in a temporary folder and checks what survives
 * start-up, damage and a refusing credential store. A test first prepares the state on disk or in
 * the fake store, since migration and recovery happen while the service opens, then calls open()
 * and reads back through the service or its boxes. Calling open() again destroys the current
 * service and builds another over the same folder, so what that one returns was kept outside the
 * service, and references to the earlier one are dead.
 */
#include "storage_fixture.hpp"

#include <QDir>
#include <QFile>

using namespace zelvik::app;
using namespace zelvik::app::testing;
namespace json = boost::json;

namespace {

// Boost.JSON turns a list of pairs that each start with a string into an object, so this yields a
// map and not an array.
json::value legacyItem(std::int64_t id, const char* mediaType, const char* title) {
    return {{"id", id}, {"title", title}, {"media_type", mediaType}};
}

// Fills the file with 4096 equal bytes, a size the caller can recognise later in the file that was
// moved aside.
void writeGarbage(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, '\x5a'));
}

QStringList brokenFiles(const QString& dir, const char* box) {
    return QDir(dir).entryList({QString::fromLatin1(box) + ".broken-*"}, QDir::Files);
}

using StorageServiceTest = StorageTest;

TEST_F(StorageServiceTest, InitOpensEveryBoxAndCompactAllKeepsThem) {
    auto& s = open();
    EXPECT_TRUE(s.isSettingsBoxOpen() && s.isFavoritesBoxOpen() && s.isHistoryBoxOpen() && s.isPlaybackBoxOpen() &&
                s.isHomeFeedBoxOpen());
    run(s.setLastSyncTime(42));
    run(s.compactAll());
    // The second open() destroys the service behind s, so 42 can only come from the file that
    // compacting left.
    EXPECT_EQ(open().getLastSyncTime(), 42);
}

// The new key is the media type, an underscore and the id from the value: 1399 with "tv" becomes
// tv_1399. The seeded entries hit each outcome: moved, dropped for an existing text key, or left
// in place.
TEST_F(StorageServiceTest, LegacyNumericLibraryKeysMoveToTheirTextKeys) {
    seedBox(kFavoritesBoxName, {{std::int64_t{1399}, legacyItem(1399, "tv", "Legacy")},
                                {std::int64_t{550}, legacyItem(550, "tv", "Old")},
                                {std::string("tv_550"), legacyItem(550, "tv", "Current")},
                                {std::int64_t{7}, "not a map"},
                                {std::int64_t{8}, json::object{{"title", "no id"}}},
                                {std::string("abc"), json::object{{"id", 1}, {"title", "x"}}}});
    // A text key made only of digits counts as a numeric one too, so "12" moves to movie_12, while
    // "abc" above stays.
    seedBox(kHistoryBoxName, {{std::string("12"), legacyItem(12, "movie", "Text digits")}});
    auto& s = open();
    Box& fav = *s.favoritesListenable();
    EXPECT_EQ(fav.get(std::string("tv_1399"))->at("title"), "Legacy");
    EXPECT_FALSE(fav.contains(std::int64_t{1399}));
    // An entry already under the new key wins; the numeric one is dropped.
    EXPECT_EQ(fav.get(std::string("tv_550"))->at("title"), "Current");
    EXPECT_FALSE(fav.contains(std::int64_t{550}));
    // A value that is not a map, or not a valid item, stays; text keys are left alone.
    EXPECT_TRUE(fav.contains(std::int64_t{7}));
    EXPECT_TRUE(fav.contains(std::int64_t{8}));
    EXPECT_TRUE(fav.contains(std::string("abc")));
    EXPECT_TRUE(s.historyListenable()->contains(std::string("movie_12")));
    EXPECT_FALSE(s.historyListenable()->contains(std::string("12")));
}

TEST_F(StorageServiceTest, ACorruptSettingsFileIsMovedAsideAndRecreated) {
    writeGarbage(boxPath(kSettingsBoxName));
    LogCatcher log;
    auto& s = open();
    EXPECT_TRUE(log.contains("[HiveStorage] macOS: opening settings box unencrypted"));
    EXPECT_TRUE(log.contains("[HiveStorage] settings box plaintext open failed, recreating: "));
    EXPECT_TRUE(s.isSettingsBoxOpen());
    EXPECT_EQ(s.getSettings(), AppSettings{});
    const QStringList moved = brokenFiles(dir.path(), kSettingsBoxName);
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(QFileInfo(dir.path() + "/" + moved[0]).size(), 4096);  // kept, not deleted
    run(s.saveSettings(AppSettings{}));
    EXPECT_TRUE(s.settingsListenable()->contains(std::string("ani_skip")));
}

TEST_F(StorageServiceTest, ACorruptFavouritesFileIsMovedAsideAndTheOtherBoxesKeepTheirData) {
    seedBox(kHistoryBoxName, {{std::string("movie_1"), legacyItem(1, "movie", "Kept")}});
    writeGarbage(boxPath(kFavoritesBoxName));
    auto& s = open();
    EXPECT_TRUE(s.isFavoritesBoxOpen());
    EXPECT_TRUE(s.getFavorites().empty());
    EXPECT_EQ(brokenFiles(dir.path(), kFavoritesBoxName).size(), 1);
    ASSERT_EQ(s.getHistory().size(), 1u);
    run(s.toggleFavorite(item(5, "movie")));
    EXPECT_EQ(open().getFavorites().size(), 1u);
}

TEST_F(StorageServiceTest, BoxesThatCannotBeCreatedRunOnMemoryAndStartUpGoesOn) {
    // The folder cannot exist: its parent is a plain file.
    writeGarbage(dir.path() + "/file");
    HiveStorageService s(StorageOptions{dir.path() + "/file/boxes", "https://account.example"}, credentials,
                         [this] { return nowMs; });
    LogCatcher log;
    run(s.init());
    EXPECT_TRUE(s.isSettingsBoxOpen() && s.isFavoritesBoxOpen() && s.isPlaybackBoxOpen());
    EXPECT_TRUE(s.favoritesListenable()->isInMemoryOnly());
    EXPECT_EQ(s.unsavedBoxes().size(), 5u);
    // The folder is unusable, but not because the disk is full, so the separate space flag stays
    // off.
    EXPECT_FALSE(s.unsavedForLackOfSpace());
    EXPECT_TRUE(log.contains("[HiveStorage] rovella_settings cannot be saved, running on memory for this run: "));
    EXPECT_EQ(s.getSettings(), AppSettings{});
    EXPECT_TRUE(s.getFavorites().empty());
    // Compacting has no file to work on here and still must not throw; the calls after it show
    // reads and writes working on memory.
    run(s.compactAll());
    run(s.savePlaybackPosition(1, "movie", std::nullopt, std::nullopt, 5000, 100000));
    run(s.toggleFavorite(item(1, "movie")));
    EXPECT_EQ(s.getFavorites().size(), 1u);
    EXPECT_EQ(s.getSavedPositionMs(1, "movie"), 5000);
}

TEST_F(StorageServiceTest, SettingsBoxKeysAndTheirDefaults) {
    auto s = makeService();  // nothing opened
    // With no box open, getters fall back: the address from StorageOptions, zero, or nothing.
    EXPECT_EQ(s->getAuthServerUrl(), "https://account.example");
    EXPECT_EQ(s->getLastSyncTime(), 0);
    EXPECT_FALSE(s->getAuthUser());
    run(s->setLastSyncTime(5));  // skipped silently

    auto& o = open();
    EXPECT_EQ(o.getHistoryClearedBefore(), 0);
    run(o.setAnilistScrobbleQueue({json::object{{"mediaId", 1}}}));
    EXPECT_EQ(o.getAnilistScrobbleQueue().size(), 1u);
    run(o.setAnilistScrobbleQueue({}));
    // An empty queue removes its key instead of storing an empty array, and the getter still
    // answers with an empty queue.
    EXPECT_FALSE(o.settingsListenable()->contains(std::string("anilist_scrobble_queue")));
    EXPECT_TRUE(o.getAnilistScrobbleQueue().empty());
    run(o.setAnilistUnlinkedAt(77));
    EXPECT_EQ(o.getAnilistUnlinkedAt(), 77);
    run(o.setAnilistUnlinkedAt(std::nullopt));
    EXPECT_FALSE(o.getAnilistUnlinkedAt());
    run(o.setAuthUser(json::object{{"email", "a@b"}}));
    EXPECT_EQ(o.getAuthUser()->at("email"), "a@b");
    run(o.setAuthUser(std::nullopt));
    EXPECT_FALSE(o.getAuthUser());

    // Readable JSON of the wrong shape, an array where an object is expected, counts as no cache
    // at all.
    run(o.homeFeedBox()->put(std::string("latest"), json::array{1, 2}));
    EXPECT_FALSE(o.readHomeFeedCache());
    run(o.writeHomeFeedCache(json::object{{"saved_at", 1}}));
    EXPECT_EQ(o.readHomeFeedCache()->at("saved_at"), 1);
    run(o.writeAsianCatalogCache(json::object{{"items", json::array{}}}));
    EXPECT_TRUE(o.readAsianCatalogCache()->contains("items"));
}

TEST_F(StorageServiceTest, TokensLiveInTheCredentialStoreOnly) {
    auto& s = open();
    run(s.setAnilistAccessToken("tok"));
    EXPECT_EQ(credentials->entries["anilist_access_token"], "tok");
    EXPECT_EQ(run(s.getAnilistAccessToken()), "tok");
    run(s.setAnilistAccessToken(std::nullopt));
    EXPECT_FALSE(credentials->entries.count("anilist_access_token"));
    EXPECT_FALSE(run(s.getAnilistAccessToken()));
}

TEST_F(StorageServiceTest, ATokenTheStoreRefusesIsKeptInMemoryForTheRunAndNeverInTheClear) {
    auto& s = open();
    credentials->failWrites = true;
    // Reads fail as well, so the token returned below cannot have come from the store.
    credentials->failReads = true;
    LogCatcher log;
    run(s.setAnilistAccessToken("secret-1"));
    EXPECT_TRUE(log.contains("credential store refused anilist_access_token"));
    EXPECT_EQ(run(s.getAnilistAccessToken()), "secret-1");
    EXPECT_EQ(run(s.getAnilistAccessToken()), "secret-1");  // reading does not use it up
    EXPECT_FALSE(s.settingsListenable()->contains(std::string("anilist_access_token")));
    run(s.storeSecret("auth_token", "secret-2"));
    EXPECT_EQ(s.getAuthToken(), "secret-2");
    // Nothing on disk holds either token.
    for (const char* box : {kSettingsBoxName, kFavoritesBoxName, kHistoryBoxName, kPlaybackBoxName, kHomeFeedBoxName})
        for (const char* suffix : {"", "-wal"}) {
            // SQLite's write-ahead log may hold recent writes that are not yet in the main file,
            // so both are searched; a file that cannot be opened, such as an absent log, is
            // skipped.
            QFile f(boxPath(box) + suffix);
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QByteArray bytes = f.readAll();
            EXPECT_FALSE(bytes.contains("secret-1") || bytes.contains("secret-2")) << box << suffix;
        }
    // Only for the run: a new service (the next start) no longer has them.
    credentials->failReads = false;
    // Reads work again, so an empty answer means that the token is not there, not that the store
    // refused.
    EXPECT_FALSE(run(open().getAnilistAccessToken()));
}

TEST_F(StorageServiceTest, LegacyClearTextTokensMoveIntoTheCredentialStore) {
    seedBox(kSettingsBoxName, {{std::string("anilist_access_token"), "legacy-anilist"},
                               {std::string("auth_token"), "legacy-auth"}});
    // Only one of the two tokens is already in the store, so a single start shows both the move
    // and the case where the old copy is discarded.
    credentials->entries["auth_token"] = "newer-auth";
    auto& s = open();
    EXPECT_EQ(credentials->entries["anilist_access_token"], "legacy-anilist");
    EXPECT_EQ(credentials->entries["auth_token"], "newer-auth");  // the store's own copy wins
    EXPECT_FALSE(s.settingsListenable()->contains(std::string("anilist_access_token")));
    EXPECT_FALSE(s.settingsListenable()->contains(std::string("auth_token")));
    EXPECT_EQ(run(s.getAnilistAccessToken()), "legacy-anilist");
}

TEST_F(StorageServiceTest, ALegacyTokenTheStoreRefusesIsStillRemovedFromTheSettingsBox) {
    seedBox(kSettingsBoxName, {{std::string("anilist_access_token"), "legacy"}});
    // Writes fail but reads still work, so the value returned at the end has to come from the
    // service's memory and not from the store.
    credentials->failWrites = true;
    auto& s = open();
    EXPECT_FALSE(s.settingsListenable()->contains(std::string("anilist_access_token")));
    EXPECT_EQ(run(s.getAnilistAccessToken()), "legacy");
}

}  // namespace

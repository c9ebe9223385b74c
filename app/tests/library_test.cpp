/*
 * Exercises the stored favourites, watch history and recent channels, partly through the notifiers
 * and partly through the storage service they are built on. The storage tests take the service
 * from open(), pass each write through run(), and then read back the list, the raw box entry or
 * the tombstone map. Times come from the fixture's nowMs, which the tests move by hand, so stamps
 * can be compared exactly. The last test uses no storage and covers only the map form of
 * MediaItem.
 */
#include "storage_fixture.hpp"

#include "core/storage/hive_storage/library_notifiers.hpp"

using namespace zelvik::app;
using namespace zelvik::app::testing;
namespace json = boost::json;

namespace {

using LibraryTest = StorageTest;

// Keeps the list's order, so a single comparison checks both which entries are present and how
// they are sorted.
std::vector<std::string> keysOf(const std::vector<MediaItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(HiveStorageService::entryKey(i));
    return out;
}

IptvChannel channel(const std::string& url) {
    IptvChannel c;
    c.id = url;
    c.name = "Channel " + url;
    c.streamUrl = "http://tv.example/" + url;
    c.headers = {{"Referer", "https://tv.example/"}};
    return c;
}

TEST_F(LibraryTest, TogglingAFavouriteLeavesAndClearsTombstones) {
    auto& s = open();
    FavoritesNotifier favorites(s);
    run(favorites.toggle(item(1399, "tv")));
    ASSERT_EQ(favorites.items().size(), 1u);
    EXPECT_EQ(s.favoritesListenable()->get(std::string("tv_1399"))->at("updated_at"), nowMs);
    // Moving the clock separates the tombstone's time from the time the favourite was added.
    nowMs += 1000;
    run(favorites.toggle(item(1399, "tv")));
    EXPECT_TRUE(favorites.items().empty());
    EXPECT_EQ(s.getFavoriteTombstones(), (std::map<std::string, std::int64_t>{{"tv_1399", nowMs}}));
    // The third toggle adds the title again and has to take its tombstone away, or the title would
    // be both listed and marked as removed.
    run(favorites.toggle(item(1399, "tv")));
    EXPECT_TRUE(s.getFavoriteTombstones().empty());
}

TEST_F(LibraryTest, FavouritesAreListedInDescendingKeyOrderAndUnreadableEntriesAreSkipped) {
    auto& s = open();
    // Added as 12, 3, 7, so neither insertion order nor its reverse matches the expected list.
    for (auto [id, type] : {std::pair{12, "movie"}, {3, "movie"}, {7, "tv"}}) run(s.toggleFavorite(item(id, type)));
    run(s.favoritesListenable()->put(std::string("zz_broken"), json::object{{"title", 5}}));
    // Keys compare as text: "tv_7" is above "movie_3", which is above "movie_12" because '3' sorts
    // after '1'. The broken entry would come first if it could be read.
    EXPECT_EQ(keysOf(s.getFavorites()), (std::vector<std::string>{"tv_7", "movie_3", "movie_12"}));
    // Skipping an unreadable entry happens on reading only; it stays in the box.
    EXPECT_TRUE(s.favoritesListenable()->contains(std::string("zz_broken")));
}

TEST_F(LibraryTest, OldTombstonesAreDroppedWhenTheNextOneIsRecorded) {
    auto& s = open();
    // The ages sit on either side of the cut-off: 91 days is dropped, 89 days is kept.
    run(s.settingsListenable()->put(std::string("favorite_tombstones"),
                                    json::object{{"movie_1", nowMs - 91 * kDayMs}, {"movie_2", nowMs - 89 * kDayMs}}));
    EXPECT_EQ(s.getFavoriteTombstones().size(), 2u);  // dropped only when the next is recorded
    run(s.recordFavoriteTombstone("movie_3", nowMs));
    auto t = s.getFavoriteTombstones();
    EXPECT_FALSE(t.count("movie_1"));
    EXPECT_TRUE(t.count("movie_2") && t.count("movie_3"));
}

TEST_F(LibraryTest, RecordingHistoryMovesToTheTopAndKeepsTheNewestFiveHundred) {
    auto& s = open();
    HistoryNotifier history(s);
    run(s.settingsListenable()->put(std::string("history_tombstones"), json::object{{"movie_1", 5}}));
    for (int i = 1; i <= 500; ++i) {
        // A second between records gives each entry its own watched_at, so newest and oldest are
        // never in doubt.
        nowMs += 1000;
        run(s.recordWatchHistory(item(i, "movie")));
    }
    EXPECT_TRUE(s.getHistoryTombstones().empty());  // recording removed it
    nowMs += 1000;
    run(history.record(item(1, "movie")));  // already there: moves to the top
    EXPECT_EQ(HiveStorageService::entryKey(history.items().front()), "movie_1");
    EXPECT_EQ(s.historyListenable()->get(std::string("movie_1"))->at("watched_at"), nowMs);
    // The repeat replaces the entry under the same key, so the count stays at the limit and
    // nothing is pushed out.
    EXPECT_EQ(history.items().size(), 500u);
    nowMs += 1000;
    run(history.record(item(501, "tv")));  // the 501st distinct title
    EXPECT_EQ(history.items().size(), 500u);
    // movie_1 was refreshed above, which leaves movie_2 with the oldest stamp when tv_501 needs
    // room.
    EXPECT_FALSE(s.historyListenable()->contains(std::string("movie_2")));  // the oldest
    EXPECT_EQ(HiveStorageService::entryKey(history.items().front()), "tv_501");
}

TEST_F(LibraryTest, ClearingHistoryAlsoClearsPlaybackMemory) {
    auto& s = open();
    HistoryNotifier history(s);
    run(history.record(item(1, "movie")));
    run(s.savePlaybackPosition(1, "movie", std::nullopt, std::nullopt, 60'000, 3'600'000));
    run(s.setPreferredStreamSource("movie:1", "src-a"));
    run(history.clear());
    EXPECT_TRUE(history.items().empty());
    // A position that isn't stored reads as 0, so this shows that the 60,000 ms saved above are
    // gone.
    EXPECT_EQ(s.getSavedPositionMs(1, "movie"), 0);
    EXPECT_FALSE(s.getPreferredStreamSource("movie:1"));
    // Clearing also leaves its own time behind; the clock hasn't moved, so it equals nowMs.
    EXPECT_EQ(s.getHistoryClearedBefore(), nowMs);
}

TEST_F(LibraryTest, HoldersReloadWhenSomeoneElseWritesTheBox) {
    auto& s = open();
    FavoritesNotifier favorites(s);
    int changes = 0;
    QObject::connect(&favorites, &FavoritesNotifier::changed, [&] { ++changes; });
    // Written straight to the box, past the notifier, which has to notice the change by itself.
    run(s.favoritesListenable()->put(std::string("movie_9"), item(9, "movie").toMap()));
    EXPECT_GE(changes, 1);
    EXPECT_EQ(keysOf(favorites.items()), (std::vector<std::string>{"movie_9"}));
    favorites.dispose();
    run(s.favoritesListenable()->remove(std::string("movie_9")));
    // After dispose the notifier no longer follows the box, so its list still holds the removed
    // title.
    EXPECT_EQ(favorites.items().size(), 1u);
}

TEST_F(LibraryTest, RecentChannelsKeepEightNewestFirstWithoutDuplicateUrls) {
    auto& s = open();
    RecentIptvChannelsNotifier recent(s);
    for (const char* url : {"a", "b", "c", "d"}) run(recent.record(channel(url)));
    EXPECT_EQ(recent.channels().front().streamUrl, "http://tv.example/d");
    run(recent.record(channel("b")));  // the third recent channel moves to the front
    std::vector<std::string> urls;
    for (const auto& c : recent.channels()) urls.push_back(c.id);
    // From d, c, b, a only b moves; the others keep their relative order.
    EXPECT_EQ(urls, (std::vector<std::string>{"b", "d", "c", "a"}));
    // Five more make nine distinct channels, one over the limit: i, h, g, f, e, b, d, c remain.
    for (const char* url : {"e", "f", "g", "h", "i"}) run(recent.record(channel(url)));
    ASSERT_EQ(recent.channels().size(), 8u);
    EXPECT_EQ(recent.channels().back().id, "c");  // "a", the oldest, dropped
    EXPECT_EQ(recent.channels().front().headers, channel("i").headers);

    IptvChannel noUrl = channel("z");
    noUrl.streamUrl.clear();
    run(recent.record(noUrl));
    // A channel without a stream URL is not recorded, so the front is unchanged.
    EXPECT_EQ(recent.channels().front().id, "i");
}

TEST_F(LibraryTest, RecentChannelsReadLenientlyFromStoredMaps) {
    auto& s = open();
    // Only the first element survives: its numbers can be turned into text, while the second is no
    // map and the third has no stream URL.
    json::array stored{
        json::object{{"id", 5}, {"name", "Five"}, {"streamUrl", "http://x/5"}, {"group", ""}, {"channelNumber", 5},
                     {"headers", json::object{{"", "x"}, {"A", nullptr}, {"B", 2}}}},
        "not a map",
        json::object{{"id", "no-url"}},
    };
    run(s.settingsListenable()->put(std::string("recent_iptv_channels"), stored));
    auto channels = s.getRecentIptvChannels();
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].id, "5");
    EXPECT_EQ(channels[0].group, "Uncategorized");
    EXPECT_EQ(channels[0].channelNumber, "5");
    // The header with an empty name and the one with a null value are dropped; the number 2
    // becomes "2".
    EXPECT_EQ(channels[0].headers, (std::vector<std::pair<std::string, std::string>>{{"B", "2"}}));
}

TEST(MediaItemTest, MapFormRoundTripsAndWrongTypesFail) {
    MediaItem m = item(1399, "tv", "Thrones");
    m.genreIds = {18, 10765};
    m.genreNames = {"Drama"};
    m.runtime = 57;
    m.voteAverage = 8.4;
    m.posterPath = "/p.jpg";
    json::object map = m.toMap();
    std::vector<std::string> keys;
    for (const auto& e : map) keys.emplace_back(e.key());
    // Boost.JSON objects iterate in insertion order, so this fixes the order of the keys as well
    // as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "overview", "poster_path", "backdrop_path",
                                              "vote_average", "release_date", "media_type", "genre_ids",
                                              "genre_names", "runtime", "tagline", "romaji_title",
                                              "original_language"}));
    EXPECT_EQ(MediaItem::fromMap(map), m);

    // A missing media type falls back to "movie", and a whole number is accepted for the vote
    // average.
    MediaItem minimal = MediaItem::fromMap(json::object{{"id", 1}, {"title", "x"}, {"vote_average", 7}});
    EXPECT_EQ(minimal.mediaType, "movie");
    EXPECT_EQ(minimal.voteAverage, 7.0);
    // Each map breaks one rule: no id, no title, a fractional id, a runtime given as text, a genre
    // id that isn't a number.
    for (const json::object& bad : {json::object{{"title", "x"}}, json::object{{"id", 1}},
                                    json::object{{"id", 1.5}, {"title", "x"}},
                                    json::object{{"id", 1}, {"title", "x"}, {"runtime", "90"}},
                                    json::object{{"id", 1}, {"title", "x"}, {"genre_ids", json::array{"a"}}}})
        EXPECT_THROW(MediaItem::fromMap(bad), std::invalid_argument) << json::serialize(bad);
}

}  // namespace

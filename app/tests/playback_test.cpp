/*
 * Checks what the storage service remembers about playback: resume positions, series progress,
 * preferred sources and recent failures, and the functions that derive a watch fraction, a
 * category or a concurrency. The storage tests open a service, write through its methods or put
 * raw records into its playback box, and read back through the getters. Both ways meet in that one
 * box, so the key strings written out here have to match those the service builds. nowMs is the
 * clock the service reads, and tests move it to age a record.
 */
#include "storage_fixture.hpp"

using namespace zelvik::app;
using namespace zelvik::app::testing;
namespace json = boost::json;

namespace {

using PlaybackTest = StorageTest;

// A position of 0 is not kept, and above 10 s of duration neither is one in the last 10 s or from
// 95 % on. Whichever limit comes first decides: at 100 s it is the 10 seconds, reached at 90 %,
// and at 1000 s it is the 95 %, reached with 50 s left.
TEST_F(PlaybackTest, PositionsInTheFinishedZoneAreDeleted) {
    struct Case {
        std::int64_t position, duration;
        bool kept;
        std::int64_t resumes;
    };
    const Case cases[] = {
        {6'900'000, 7'200'000, false, 0},  // 95.8 %
        {6'800'000, 7'200'000, true, 6'800'000},
        {7'999, 8'000, true, 7'999},  // the 10-second and 95 % rules apply only above 10 s
        {0, 7'200'000, false, 0},
        {89'999, 100'000, true, 89'999},
        {90'000, 100'000, false, 0},  // within the last 10 s
        {949'999, 1'000'000, true, 949'999},
        {950'000, 1'000'000, false, 0},  // 95 %
    };
    auto& s = open();
    for (const auto& c : cases) {
        // Stores a position that is kept, so that a missing record afterwards proves a deletion
        // and not merely a skipped write.
        run(s.savePlaybackPosition(1, "movie", std::nullopt, std::nullopt, 5'000, 7'200'000));
        run(s.savePlaybackPosition(1, "movie", std::nullopt, std::nullopt, c.position, c.duration));
        EXPECT_EQ(s.playbackListenable()->contains(std::string("pos_movie_1")), c.kept) << c.position;
        EXPECT_EQ(s.getSavedPositionMs(1, "movie"), c.resumes) << c.position;
    }
    run(s.savePlaybackPosition(1, "movie", std::nullopt, std::nullopt, 60'000, 3'600'000));
    EXPECT_EQ(s.playbackListenable()->get(std::string("pos_movie_1"))->at("updatedAt"), nowMs);
    EXPECT_EQ(s.getSavedDurationMs(1), 3'600'000);
}

// A missing season or episode counts as 1. Anime keys carry no season, and "anilist" shares them,
// so both names reach the same record. "asian_drama" is filed like a film, without its season and
// episode.
TEST_F(PlaybackTest, PositionKeys) {
    EXPECT_EQ(HiveStorageService::playbackPositionKey(1399, "tv", 2, 3), "pos_tv_1399_s2e3");
    EXPECT_EQ(HiveStorageService::playbackPositionKey(1399, "tv", std::nullopt, std::nullopt), "pos_tv_1399_s1e1");
    EXPECT_EQ(HiveStorageService::playbackPositionKey(21, "anilist", std::nullopt, 5), "pos_anime_21_ep5");
    EXPECT_EQ(HiveStorageService::playbackPositionKey(21, "anime", 4, 5), "pos_anime_21_ep5");
    EXPECT_EQ(HiveStorageService::playbackPositionKey(8, "asian_drama", 1, 2), "pos_movie_8");
    EXPECT_EQ(HiveStorageService::seriesProgressKey("tv", 1399), "series_tv_1399");
}

// A wrong type is not converted: "5000" as text reads as position 0, and a text in updatedAt voids
// the whole series record. A field that is merely missing gets a default instead, so a lone
// positionMs reads as season 1, episode 1.
TEST_F(PlaybackTest, StoredRecordsOfTheWrongTypeReadAsAbsent) {
    auto& s = open();
    Box& box = *s.playbackListenable();
    run(box.put(std::string("pos_movie_2"), json::object{{"positionMs", "5000"}, {"durationMs", 9000}}));
    EXPECT_EQ(s.getSavedPositionMs(2, "movie"), 0);
    run(box.put(std::string("series_tv_3"), json::object{{"positionMs", 5}, {"updatedAt", "x"}}));
    EXPECT_FALSE(s.getSeriesProgress("tv", 3));
    run(box.put(std::string("series_tv_4"), json::object{{"positionMs", 5}}));
    EXPECT_EQ(s.getSeriesProgress("tv", 4), (SeriesProgress{1, 1, 0, 5, 0}));
    run(s.saveSeriesProgress(5, "anime", 1, 12, 11, 30'000, 1'400'000));
    EXPECT_EQ(s.getSeriesProgress("anime", 5), (SeriesProgress{1, 12, 11, 30'000, 1'400'000}));
}

TEST_F(PlaybackTest, WatchFraction) {
    auto& s = open();
    MediaItem film = item(10, "movie");
    // The runtime is in minutes: 100 of them are 6,000,000 ms, so 600,000 ms gives 0.1. The 60,000
    // ms below would give 0.01 and is raised to the minimum of 0.05.
    film.runtime = 100;
    EXPECT_FALSE(savedWatchFraction(film, s));
    run(s.playbackListenable()->put(std::string("pos_movie_10"), json::object{{"positionMs", 600'000}}));
    EXPECT_DOUBLE_EQ(*savedWatchFraction(film, s), 0.1);
    run(s.playbackListenable()->put(std::string("pos_movie_10"), json::object{{"positionMs", 60'000}}));
    EXPECT_DOUBLE_EQ(*savedWatchFraction(film, s), 0.05);
    film.runtime.reset();
    EXPECT_FALSE(savedWatchFraction(film, s));

    // Series take the fraction from their own progress record, 600,000 of 1,200,000 ms, and need
    // no runtime. It is saved as "anime" and found for an "anilist" item.
    run(s.saveSeriesProgress(21, "anime", 1, 2, 1, 600'000, 1'200'000));
    EXPECT_DOUBLE_EQ(*savedWatchFraction(item(21, "anilist"), s), 0.5);
    EXPECT_FALSE(savedWatchFraction(item(22, "tv"), s));
}

TEST_F(PlaybackTest, PreferredSourcesCountForSevenDays) {
    auto& s = open();
    const std::int64_t start = nowMs;
    run(s.setPreferredStreamSource("movie:1", "src-a"));
    run(s.setPreferredStreamSource("movie:2", ""));  // ignored
    EXPECT_FALSE(s.getPreferredStreamSource("movie:2"));
    nowMs = start + 6 * kDayMs + 23 * kHourMs;
    EXPECT_EQ(s.getPreferredStreamSource("movie:1"), "src-a");
    // The limit is exclusive: at exactly seven days the choice no longer counts.
    nowMs = start + 7 * kDayMs;
    EXPECT_FALSE(s.getPreferredStreamSource("movie:1"));
    nowMs = start - 1;  // set in the future
    EXPECT_FALSE(s.getPreferredStreamSource("movie:1"));
    // Back to the moment of saving, so that the choice's age cannot be why it is absent after the
    // clear.
    nowMs = start;
    run(s.clearPreferredStreamSource("movie:1"));
    EXPECT_FALSE(s.getPreferredStreamSource("movie:1"));
}

TEST_F(PlaybackTest, FailuresCountTheLastDayAndOldOnesLeaveStorage) {
    auto& s = open();
    // Of these four only the 12-hour and 1-hour entries count; the text is skipped.
    json::array times{nowMs - 25 * kHourMs, nowMs - 12 * kHourMs, nowMs - kHourMs, "x"};
    run(s.playbackListenable()->put(std::string("stream_source_failures"),
                                    json::object{{"srv", times}, {"other", json::array{nowMs}}}));
    EXPECT_EQ(s.streamSourceFailures("srv"), 2);
    run(s.recordStreamSourceFailure("srv"));
    EXPECT_EQ(s.streamSourceFailures("srv"), 3);
    // Recording also prunes: the 25-hour entry and the text are gone, leaving two old times and
    // the new one.
    EXPECT_EQ(s.playbackListenable()->get(std::string("stream_source_failures"))->at("srv").as_array().size(), 3u);
    EXPECT_EQ(s.streamSourceFailures("other"), 1);  // other keys' lists stay
    run(s.recordStreamSourceFailure(""));
    EXPECT_EQ(s.streamSourceFailures("none"), 0);
}

TEST(PlaybackFunctions, CategoriesTiersAndConcurrency) {
    EXPECT_EQ(mediaCategoryFor("asian_drama"), MediaCategory::asianDrama);
    EXPECT_EQ(mediaCategoryFor("sports"), MediaCategory::sports);
    EXPECT_FALSE(mediaCategoryFor("anilist"));
    EXPECT_EQ(DeviceFormFactor::deviceTier(), DeviceTier::desktop);
    EXPECT_FALSE(run(DeviceFormFactor::isTelevision()));
    EXPECT_EQ(DeviceFormFactor::deviceTier(), DeviceTier::desktop);
    struct Case {
        int requested;
        DeviceTier tier;
        int expected;
    };
    // Requests are clamped to 6 to 16 on television and 16 to 48 on desktop, so 0 and -1 simply
    // give the minimum, while 32 on desktop passes unchanged.
    for (const auto& c : {Case{0, DeviceTier::television, 6}, Case{3, DeviceTier::television, 6},
                          Case{20, DeviceTier::television, 16}, Case{-1, DeviceTier::desktop, 16},
                          Case{8, DeviceTier::desktop, 16}, Case{32, DeviceTier::desktop, 32},
                          Case{64, DeviceTier::desktop, 48}})
        EXPECT_EQ(enumerationConcurrencyFor(c.requested, c.tier), c.expected) << c.requested;
}

}  // namespace

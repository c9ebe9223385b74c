// The title page's pure pieces: anime labels and countdown, episode paging, filmography sorts,
// launch plans and episode launches.
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "features/detail/shared/anime_metadata.hpp"
#include "features/detail/shared/episode_launch.hpp"
#include "features/detail/shared/episode_paging.hpp"
#include "features/detail/shared/person_credit_sort.hpp"
#include "features/detail/shared/playback_launch_plan.hpp"
#include "storage_fixture.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

// Checks the title page's helper functions on plain values: tables of labels and times, arithmetic
// on episode positions, sort orders, and the plans that lead from a title to its player
// parameters. Nothing here loads a title or plays a stream. The small builders further down make
// credits and seasons, and reduce results to titles or labels so that an order can be compared at
// a glance. The plan tests go on to turn a finished plan or launch into player parameters, because
// some values are dropped or changed only there.
TEST(AnimeMetadataTest, LabelsFollowTheirTablesAndLanguage) {
    struct Case {
        // A function pointer, so that one table can cover the three label functions, which all
        // take the locale and then the raw value.
        std::string (*label)(std::string_view, const std::string&);
        const char* locale;
        // Formats and seasons are found in either case, as "movie" and "SPECIAL" show. A value
        // that is not in the table comes back unchanged.
        const char* input;
        const char* expected;
    } cases[] = {
        {animeFormatLabel, "en", "movie", "Movie"},
        {animeFormatLabel, "zh", "SPECIAL", "特别篇"},
        {animeFormatLabel, "en", "Music", "Music"},  // unknown: as given, in its own case
        {animeSeasonLabel, "vi", "fall", "Mùa thu"},
        {animeSeasonLabel, "en", "monsoon", "monsoon"},
        {animeRelationLabel, "en", "SEQUEL", "Sequel"},
        {animeRelationLabel, "en", "sequel", "Related"},  // relations are compared exactly
        {animeRelationLabel, "en", "ALTERNATIVE_VERSION", "Alternative"},
        {animeRelationLabel, "zh", "RELATED", "相关"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.label(c.locale, c.input), c.expected) << c.input << " " << c.locale;
}

TEST(AnimeMetadataTest, CountdownSteps) {
    const std::int64_t now = 1'700'000'000;
    // Seconds left, and the text for them. Part minutes are cut off, so 59 gives "0m". From a day
    // on the minutes are left out: 90000 = 86400 + 3600 gives "1d 1h". Exactly 0 still has a text;
    // a time already past has none.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0m"}, {59, "0m"}, {3600, "1h 0m"}, {5400, "1h 30m"}, {86400, "1d 0h"}, {90000, "1d 1h"}, {-1, ""}};
    for (const auto& [left, expected] : cases) EXPECT_EQ(animeAiringCountdown(now + left, now), expected) << left;
}

TEST(EpisodePagingTest, ChunksOfFiftyFromThirtyOne) {
    // 30 episodes are the most that are shown without chunks.
    EXPECT_FALSE(episodeChunkFor(0, 30).chunked);
    EXPECT_EQ(episodeChunkFor(0, 30).length, 30);
    const EpisodeChunk one = episodeChunkFor(0, 31);
    EXPECT_TRUE(one.chunked);
    // Being chunked does not mean having several chunks: 31 passes the limit of 30 but fits into
    // one chunk of 50.
    EXPECT_EQ(one.chunkCount, 1);
    EXPECT_EQ(one.length, 31);

    // 120 / 50 rounded up gives 3 chunks. The last starts at 2 * 50 = 100 and keeps the remaining
    // 20.
    EXPECT_EQ(episodeChunkFor(0, 120).chunkCount, 3);
    const EpisodeChunk last = episodeChunkFor(2, 120);
    EXPECT_EQ(last.offset, 100);
    EXPECT_EQ(last.length, 20);
    EXPECT_EQ(episodeChunkRange(2, 120, false), std::make_pair(20, 1));
    EXPECT_EQ(episodeChunkRange(0, 120, false), std::make_pair(120, 71));
    // Descending, the first card of the last chunk is episode 120.
    EXPECT_EQ(episodeAbsoluteIndex(0, last, false), 119);
    // Index 130 of a 100-episode season asks for chunk 2; the last chunk (51–100) is shown.
    EXPECT_EQ(episodeChunkFor(130 / kEpisodeChunkSize, 100).chunk, 1);
    // Position 4 of chunk 1 (offset 50, length 10) descending is absolute index 55.
    EXPECT_EQ(episodeAbsoluteIndex(4, episodeChunkFor(1, 60), false), 55);
}

TEST(EpisodePagingTest, JumpTargetsAndInitialSeason) {
    // Jump targets are episode numbers counted from 1, so chunk 2 with offset 100 starts at 101.
    // Steps stop at both ends: 101 + 50 becomes 120, and 30 - 50 becomes 1.
    EXPECT_EQ(episodeJumpInitialTarget(2, 120), 101);
    EXPECT_EQ(episodeJumpAdjustTarget(101, 50, 120), 120);
    EXPECT_EQ(episodeJumpAdjustTarget(30, -50, 120), 1);
    // One is taken off before dividing because episode numbers start at 1: without it, episode 50,
    // the last of chunk 0, would land in chunk 1.
    EXPECT_EQ((120 - 1) / kEpisodeChunkSize, 2);
    EXPECT_EQ((51 - 1) / kEpisodeChunkSize, 1);

    const std::vector<TvSeasonInfo> seasons{{1, "", 10}, {2, "", 12}};
    EXPECT_EQ(resolveInitialSeasonNumber(2, seasons), 2);
    // A saved 0, no saved season and a season not in the list all lead to the first season listed.
    for (const std::optional<int> saved : {std::optional<int>(0), std::optional<int>(), std::optional<int>(7)})
        EXPECT_EQ(resolveInitialSeasonNumber(saved, seasons), 1);
    // Without seasons there is no number to give, even though one was saved.
    EXPECT_EQ(resolveInitialSeasonNumber(2, {}), std::nullopt);
}

MediaItem credit(const std::string& title, std::optional<std::string> date, double rating = 0) {
    MediaItem m;
    m.title = title;
    m.releaseDate = std::move(date);
    m.voteAverage = rating;
    return m;
}

std::vector<std::string> titles(const std::vector<MediaItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.title);
    return out;
}

TEST(PersonCreditSortTest, YearsTitlesRatingAndDefault) {
    // The given order matters: gamma has no date and Delta an unreadable one, and the two keep
    // this order in the sorts by date.
    const std::vector<MediaItem> credits{credit("Beta", "1999-01-02", 6), credit("gamma", std::nullopt, 9),
                                         credit("alpha", "2021-05-01", 7), credit("Delta", "bad-date", 1)};
    // Credits without a usable year stay at the end in both directions, so "oldest" is not simply
    // "newest" reversed.
    EXPECT_EQ(titles(sortCredits(credits, "newest")), (std::vector<std::string>{"alpha", "Beta", "gamma", "Delta"}));
    EXPECT_EQ(titles(sortCredits(credits, "oldest")), (std::vector<std::string>{"Beta", "alpha", "gamma", "Delta"}));
    EXPECT_EQ(titles(sortCredits(credits, "rating")), (std::vector<std::string>{"gamma", "alpha", "Beta", "Delta"}));
    // Case is ignored. A plain byte comparison would put Beta and Delta before alpha.
    EXPECT_EQ(titles(sortCredits(credits, "title")), (std::vector<std::string>{"alpha", "Beta", "Delta", "gamma"}));
    EXPECT_EQ(titles(sortCredits(credits, "default")), titles(credits));
}

// Episodes are numbered from 1, with ids that differ between seasons: season 2, episode 5 gets
// 2005.
std::vector<TvEpisode> season(int season, int count) {
    std::vector<TvEpisode> out;
    for (int i = 1; i <= count; ++i) {
        TvEpisode e;
        e.id = season * 1000 + i;
        e.seasonNumber = season;
        e.episodeNumber = i;
        out.push_back(e);
    }
    return out;
}

std::vector<std::string> labels(const std::vector<PlaybackSource>& sources) {
    std::vector<std::string> out;
    for (const auto& s : sources) out.push_back(s.label);
    return out;
}

TEST(PlaybackLaunchPlanTest, SeriesPlanOrderStartAndResume) {
    // Without an engine the series plays from the built-in list.
    const PlaybackSourcesContext none;
    // The plan takes the preferred source index as a function, so this wraps a fixed number in
    // one.
    auto index = [](int i) { return [i] { return i; }; };
    auto plan = buildPlaybackLaunchPlan(none, {}, season(2, 8), 0, index(2), 5, 77);
    ASSERT_TRUE(plan);
    // Index 2 of Zeus, Hermes, Poseidon moves to the front, and the others keep their order.
    EXPECT_EQ(labels(plan->sources), (std::vector<std::string>{"Poseidon", "Zeus", "Hermes"}));
    // Saved episode number 5 is found at index 4.
    EXPECT_EQ(plan->startIndex, 4);
    EXPECT_EQ(plan->startPosition, std::nullopt);  // 0 ms: the player's own stored position

    // Index 0 is already in front, and 3 and -1 lie outside the list of three, so the order stays
    // as it was.
    for (int keep : {0, 3, -1})
        EXPECT_EQ(labels(buildPlaybackLaunchPlan(none, {}, season(1, 3), {}, index(keep), 1, 77)->sources),
                  (std::vector<std::string>{"Zeus", "Hermes", "Poseidon"}))
            << keep;

    // A single millisecond is enough to count as a saved position.
    EXPECT_EQ(buildPlaybackLaunchPlan(none, {}, season(2, 8), 1, index(0), 5, 77)->startPosition,
              std::chrono::milliseconds(1));
    // A saved episode the list lacks: the first episode, without the other episode's position.
    plan = buildPlaybackLaunchPlan(none, {}, season(2, 3), 90'000, index(0), 9, 77);
    EXPECT_EQ(plan->startIndex, 0);
    EXPECT_EQ(plan->startPosition, std::nullopt);

    const TvPlayerParams params = seriesPlayerParams(MediaItem{.id = 77, .title = "Tide", .mediaType = "tv"}, *plan);
    EXPECT_EQ(params.mediaType, "tv");
    EXPECT_EQ(params.tmdbId, 77);
    EXPECT_EQ(params.initialEpisodeIndex, 0);
    EXPECT_EQ(params.episodes->size(), 3u);
    // A series has no one running time to expect.
    EXPECT_FALSE(params.expectedRuntimeMinutes);
}

TEST(PlaybackLaunchPlanTest, AnimeMovieAndUnfinishedMatching) {
    AnimeSourcesContext context;  // no engine, no lookup found: the fallback list, no fallback loader
    MediaDetails details;
    details.item = MediaItem{.id = 21, .title = "Sky Lantern", .mediaType = "anilist", .runtime = 100};
    details.format = "MOVIE";
    details.malId = 5;
    details.episodeCount = 1;
    // Progress on a third episode, which a film does not have: the plan for the film below has to
    // ignore both the index and the position.
    SeriesProgress progress{.seasonNumber = 1, .episodeNumber = 3, .episodeIndex = 2, .positionMs = 4000};
    const AnimeEpisodesQuery query{std::nullopt, std::nullopt, "Sky Lantern"};
    auto plan = buildAnimePlaybackLaunchPlan(context, query, details, details.item, progress, [] { return 1; });
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->startIndex, 0);
    EXPECT_EQ(plan->startPosition, std::nullopt);
    EXPECT_FALSE(plan->fallbackResolver);
    EXPECT_EQ(labels(plan->sources).front(), "Demeter");  // index 1 put first
    const TvPlayerParams params = animePlayerParams(details.item, details, *plan);
    EXPECT_EQ(params.mediaType, "anime");
    // The item's id 21 is an AniList id, so it must not be passed on as a TMDB id.
    EXPECT_FALSE(params.tmdbId);
    EXPECT_EQ(params.malId, 5);
    EXPECT_EQ(params.totalEpisodes, 1);
    EXPECT_EQ(params.expectedRuntimeMinutes, 100);

    // Only the format differs from the plan above, so the resumed index and position below come
    // from that alone.
    details.format = "TV";
    plan = buildAnimePlaybackLaunchPlan(context, query, details, details.item, progress, [] { return 0; });
    EXPECT_EQ(plan->startIndex, 2);
    EXPECT_EQ(plan->startPosition, std::chrono::milliseconds(4000));
}

TEST(EpisodeLaunchTest, AnimeSourcesFallbackAndNothing) {
    MediaDetails anime;
    anime.item = MediaItem{.id = 9, .title = "Ember", .mediaType = "anilist"};
    std::vector<PlaybackSource> two(2);
    two[0].label = "A";
    two[1].label = "B";
    // Never run here: the launch only has to show whether a loader was given.
    PlaybackSource::StreamLoader fallback = [](int) -> QCoro::Task<StreamRecord> { co_return StreamRecord{}; };

    // Preferred index 1 puts B in front. The later call with index 5, outside the list of two,
    // leaves A, B as they were.
    auto launch = planEpisodeLaunch({}, two, anime, 3, season(1, 5), {}, 1, fallback);
    ASSERT_TRUE(launch);
    EXPECT_EQ(labels(*launch->sources), (std::vector<std::string>{"B", "A"}));
    EXPECT_TRUE(launch->fallbackResolver);
    EXPECT_EQ(launch->mediaType, "anime");
    EXPECT_FALSE(launch->tmdbId);
    EXPECT_EQ(labels(*planEpisodeLaunch({}, two, anime, 3, season(1, 5), {}, 5, fallback)->sources),
              (std::vector<std::string>{"A", "B"}));

    launch = planEpisodeLaunch({}, std::nullopt, anime, 0, season(1, 5), {}, 0, fallback);
    ASSERT_TRUE(launch);
    // A launch without a source list is still possible, because the fallback loader was given.
    EXPECT_FALSE(launch->sources);
    // An empty list and no fallback leave nothing to play, so there is no launch at all.
    EXPECT_FALSE(planEpisodeLaunch({}, std::vector<PlaybackSource>{}, anime, 0, season(1, 5), {}, 0, {}));

    // A series gets the whole season and the absolute index; the TV player no start position.
    MediaDetails series;
    series.item = MediaItem{.id = 4, .title = "Tide", .mediaType = "tv"};
    // Index 63 lies in the second chunk of 50, yet it is passed on unchanged along with all 80
    // episodes.
    launch = planEpisodeLaunch({}, std::nullopt, series, 63, season(2, 80), {}, 0, {}, std::chrono::milliseconds(5));
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->tmdbId, 4);
    const TvPlayerParams params = tvPlayerParamsFor(*launch);
    EXPECT_EQ(params.episodes->size(), 80u);
    EXPECT_EQ(params.initialEpisodeIndex, 63);
    EXPECT_FALSE(params.startPosition);
}

}  // namespace
}  // namespace zelvik::app::testing

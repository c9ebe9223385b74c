// The kinetic hub's picks: tonight's pick, the spotlight fallbacks, the resume items, the
// format chips and the texts of its tiles.
#include "features/home/providers/home_stage_rules.hpp"

#include "features/home/providers/home_row_model.hpp"
#include "stage_fixture.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

// These tests cover the pure functions behind the kinetic hub: each takes a feed or the stage
// inputs and returns picked items or a text, keeping nothing between calls. The picks depend on
// one another through the pick of tonight, which the spotlight and resume functions receive as an
// argument and leave out, except where history is shown. Item lists are compared through
// homeItemKey, which joins media type and id, so a film and a series with one id stay distinct.
std::vector<std::string> keysOf(const std::vector<MediaItem>& items) {
    std::vector<std::string> out;
    for (const MediaItem& m : items) out.push_back(homeItemKey(m));
    return out;
}

TEST(KineticPicks, TonightsPickFallsThroughTheLists) {
    // The lists are filled from the lowest priority to the highest, and earlier ones are left in
    // place. Each step therefore shows that the new source wins: the billboard item over trending,
    // trending over popular movies, and popular movies over drama.
    HomeFeedState feed;
    // An empty feed gives no pick, so a caller must test the result before dereferencing it.
    EXPECT_FALSE(resolveTonightPick(feed));
    setList(feed, HomeFeedSection::asianDrama, {film(9, "asian_drama")});
    EXPECT_EQ(resolveTonightPick(feed)->id, 9) << "every list empty but drama";
    setList(feed, HomeFeedSection::topRated, {film(8)});
    EXPECT_EQ(resolveTonightPick(feed)->id, 9) << "top rated is not a source of the pick";
    setList(feed, HomeFeedSection::popularMovies, {film(5)});
    EXPECT_EQ(resolveTonightPick(feed)->id, 5);
    setList(feed, HomeFeedSection::trending, {film(3)});
    EXPECT_EQ(resolveTonightPick(feed)->id, 3);
    feed.billboardItem = film(1);
    EXPECT_EQ(resolveTonightPick(feed)->id, 1);
}

TEST(KineticPicks, SpotlightAndResumeExcludeThePick) {
    struct Case {
        const char* name;
        std::vector<MediaItem> topRated, trending, popularMovies;
        std::vector<std::string> expected;
    };
    const MediaItem a = film(1), b = film(2), c = film(3), p = film(9);
    // Each result has at most two items. In the repeats case film 2 comes from top rated, its copy
    // in trending is skipped and film 3 follows; film 12 from popular movies doesn't appear.
    const std::vector<Case> cases = {
        {"top rated with the pick first", {a, b, c}, {}, {}, {"movie_2", "movie_3"}},
        {"top rated empty, trending led by the pick", {}, {p, film(10), film(11)}, {}, {"movie_10", "movie_11"}},
        {"repeats across lists", {b}, {b, c}, {c, film(12)}, {"movie_2", "movie_3"}},
        {"nothing but the pick", {a}, {}, {}, {}},
    };
    for (const Case& k : cases) {
        HomeFeedState feed;
        setList(feed, HomeFeedSection::topRated, k.topRated);
        setList(feed, HomeFeedSection::trending, k.trending);
        setList(feed, HomeFeedSection::popularMovies, k.popularMovies);
        // The pick is film 1 when top rated has items and film 9 otherwise. In the repeats case
        // film 1 is in none of the lists, so nothing is excluded there and the result shows
        // duplicate removal alone.
        const MediaItem pick = k.topRated.empty() ? p : a;
        EXPECT_EQ(keysOf(resolveSpotlightFallbacks(feed, pick)), k.expected) << k.name;
    }

    HomeStageInputs in;
    // Popular TV gives series 1 and 2. Trending then repeats series 1 and holds the pick, film 3,
    // so film 4 takes the third and last place and film 5 stays out.
    setList(in.feed, HomeFeedSection::popularTv, {film(1, "tv"), film(2, "tv")});
    setList(in.feed, HomeFeedSection::trending, {film(1, "tv"), film(3), film(4), film(5)});
    EXPECT_EQ(keysOf(resolveResumeItems(in, film(3))), (std::vector<std::string>{"tv_1", "tv_2", "movie_4"}))
        << "popular TV then trending, never repeating, never the pick";
    // As soon as there is history the catalogue lists are ignored, and film 20 stays in the result
    // although it's also the pick.
    in.history = {film(20), film(21), film(22), film(23), film(24)};
    EXPECT_EQ(keysOf(resolveResumeItems(in, film(20))), (std::vector<std::string>{"movie_20", "movie_21", "movie_22"}))
        << "the history's first three; the pick plays no part";
}

TEST(KineticPicks, FormatChipsInterleaveAnimeAndDrama) {
    HomeFeedState feed;
    setList(feed, HomeFeedSection::anime, {film(1, "anime"), film(2, "anime"), film(3, "anime")});
    setList(feed, HomeFeedSection::asianDrama, {film(1, "asian_drama")});
    EXPECT_EQ(keysOf(resolveFormatChipItems(feed)),
              (std::vector<std::string>{"anime_1", "asian_drama_1", "anime_2", "anime_3"}));
    // The drama list now starts with an item that is also second in the anime list. The first
    // round takes anime_1 and anime_2, one from each list; the second skips the repeated anime_2
    // and takes asian_drama_7; the third takes anime_3.
    setList(feed, HomeFeedSection::asianDrama, {film(2, "anime"), film(7, "asian_drama")});
    EXPECT_EQ(keysOf(resolveFormatChipItems(feed)),
              (std::vector<std::string>{"anime_1", "anime_2", "asian_drama_7", "anime_3"}))
        << "an identity already taken is skipped";

    // The second half of the tag falls back in order: the rating, then the year when the rating is
    // 0, then HD when there is no date either. The media type anilist counts as anime.
    MediaItem chip = film(4, "anilist");
    EXPECT_EQ(formatChipTag(chip), "ANIME · ★ 7.5");
    chip.voteAverage = 0;
    chip.mediaType = "asian_drama";
    EXPECT_EQ(formatChipTag(chip), "DRAMA · 2020");
    chip.releaseDate.reset();
    EXPECT_EQ(formatChipTag(chip), "DRAMA · HD");
}

TEST(KineticTexts, TilesScoreboardsAndMetaLines) {
    MediaItem series = film(5, "tv");
    // The pair is season and episode. The episode is padded to two digits and the season isn't, so
    // (2, 5) reads S2·E05. A film ignores the pair even when it comes from the history.
    EXPECT_EQ(jumpBackInSubtitle(series, true, std::make_pair(2, 5)), "S2·E05");
    EXPECT_EQ(jumpBackInSubtitle(series, true, std::make_pair(1, 12)), "S1·E12");
    EXPECT_EQ(jumpBackInSubtitle(series, true, std::nullopt), "TV · 2020");
    EXPECT_EQ(jumpBackInSubtitle(series, false, std::make_pair(2, 5)), "TV · 2020") << "not the history";
    EXPECT_EQ(jumpBackInSubtitle(film(6), true, std::make_pair(2, 5)), "MOVIE · 2020");

    SportsEvent e = event("e1");
    // A name made of a space counts as blank, and then the event's name fills the first line and
    // the second stays empty, even though the other team is known.
    e.team1Name = " ";
    e.team2Name = "B";
    EXPECT_EQ(scoreboardLines(e), std::make_pair(std::string("Event e1"), std::string()));
    e.team1Name = "A";
    EXPECT_EQ(scoreboardLines(e), std::make_pair(std::string("A"), std::string("vs B")));
    // The event has no sources yet, so HD is the default; with a source its quality is shown in
    // upper case.
    EXPECT_EQ(scoreboardQuality(e), "HD");
    e.sources = {SportsStreamSource{"fhd", "https://x", true, "p"}};
    EXPECT_EQ(scoreboardQuality(e), "FHD");
    e.league = "  ";
    EXPECT_EQ(scoreboardLeague(e), "FOOTBALL") << "a blank league gives the category";
    e.league = " premier league ";
    EXPECT_EQ(scoreboardLeague(e), "PREMIER LEAGUE");

    MediaItem pick = film(1);
    EXPECT_EQ(tonightPickMeta(pick), "MOVIE · 2020 · ★ 7.5");
    // The first genre replaces the media type and keeps its own case; the second isn't shown. A
    // rating of 0 drops out of the line instead of showing as a zero.
    pick.genreNames = {"Drama", "Crime"};
    pick.voteAverage = 0;
    EXPECT_EQ(tonightPickMeta(pick), "Drama · 2020");
    pick.releaseDate.reset();
    // The item still has genres here, yet the spotlight line is empty: with no date and no rating
    // it has nothing else to show.
    EXPECT_EQ(spotlightMeta(pick), "");
}

}  // namespace
}  // namespace zelvik::app::testing

// Anime browsing and anime search against the AniList stand-in: the filter as browse variables,
// the fixed genre choices, the week's airing list narrowed by genre and year, and the anime scope
// of the search.
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "features/browse/providers/filtered_browse_provider.hpp"
#include "features/search/providers/search_provider.hpp"

#include "../anilist/anilist_fixture.hpp"
#include "browse_fixture.hpp"

#include <QDateTime>

#include <gtest/gtest.h>

using namespace zelvik::app;
using namespace zelvik::app::testing;
namespace json = boost::json;

namespace {

class AnimeBrowse : public BrowseContainerTest {
protected:
    zelvik::testkit::AniListStandIn anilist;

    void SetUp() override {
        // The AniList endpoint goes into the settings before the container reads them.
        HiveStorageService& s = open();
        run(s.settingsListenable()->put(std::string(ServiceConfig::kAnilistApiUrlKey), json::string(anilist.endpoint())));
        // The base SetUp opens the storage itself and hands it to the container, so the one used
        // for writing the endpoint is let go first.
        storage.reset();
        BrowseContainerTest::SetUp();
        anilist.add_media(anilistMedia(1, "Spring Action", {{"genres", json::array{"Action"}}}));
        anilist.add_media(anilistMedia(2, "Spring Romance", {{"genres", json::array{"Romance"}}}));
        // This film names no genres of its own, yet the Action filter below counts on finding it
        // next to title 1.
        anilist.add_media(anilistMedia(3, "Fall Film", {{"season", "FALL"}, {"format", "MOVIE"}, {"seasonYear", 2019}}));
    }
    FilteredBrowseNotifier& anime() { return container->filteredBrowse().notifier("anime"); }
    const BrowseState& state() { return anime().state(); }
    // Says only that nothing is loading right now, not that a certain change has been answered.
    // The waits below therefore join it with a sign of that change, such as a filter field or a
    // number of requests.
    bool settled() { return !state().isLoading && !state().isLoadingMore; }
    // Gives the variables of the latest request of one operation. With no request yet it is an
    // empty object, so contains() can be polled in a wait, while at() would throw.
    json::object lastVariables(const std::string& operation) {
        const auto log = anilist.requests(operation);
        return log.empty() ? json::object{} : json::parse(log.back().variables).as_object();
    }
};

}  // namespace

TEST_F(AnimeBrowse, TheFilterBecomesTheBrowseQueryAndTheGenresAreAniListsOwn) {
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // Stops the test here on an error, before the items are read through their optional.
    ASSERT_FALSE(state().error) << *state().error;
    EXPECT_EQ(ids(*state().items).size(), 3u);
    ASSERT_EQ(state().genres.size(), 16u);
    EXPECT_EQ(state().genres.front().second, "Action");
    EXPECT_EQ(state().genres[12].second, "Slice of Life");
    EXPECT_EQ(state().genres.back().second, "Thriller");
    EXPECT_TRUE(tmdb.requests().empty()) << "anime asks nothing of TMDB";
    EXPECT_EQ(lastVariables("browse").at("sort").as_array().at(0).as_string(), "TRENDING_DESC");

    // The argument is a key from the list of genres, not AniList's own id. Key 0 is the first
    // entry, and what goes out in the query is its name, "Action".
    anime().toggleGenre(0);  // Action
    ASSERT_TRUE(waitUntil([&] { return settled() && state().filter.animeGenre; }));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(ids(*state().items), (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(lastVariables("browse").at("genre").as_string(), "Action");

    anime().setAnimeSeason("FALL");
    // The third browse request is the one for the season: the first came at start and the second
    // from the genre.
    ASSERT_TRUE(waitUntil([&] { return settled() && anilist.requests("browse").size() >= 3; }));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    anime().setAnimeFormat("MOVIE");
    anime().setYear(2019);
    // Format and year are set without a wait between them. The year comes last, so a query that
    // has seasonYear must carry the season and the format as well.
    ASSERT_TRUE(waitUntil([&] { return settled() && lastVariables("browse").contains("seasonYear"); }));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    const json::object sent = lastVariables("browse");
    EXPECT_EQ(sent.at("season").as_string(), "FALL");
    EXPECT_EQ(sent.at("format").as_string(), "MOVIE");
    EXPECT_EQ(sent.at("seasonYear").as_int64(), 2019);
    EXPECT_EQ(ids(*state().items), (std::vector<std::int64_t>{3}));
}

TEST_F(AnimeBrowse, TheAiringWeekIsNarrowedByGenreAndYearOnly) {
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    // Builds one entry of the airing list. The media text is parsed first, so that it is nested as
    // an object and not as a string.
    auto row = [&](std::int64_t id, std::int64_t at, json::object extra) {
        return json::serialize(json::object{{"episode", 3}, {"airingAt", at},
                                            {"media", json::parse(anilistMedia(id, "Airing " + std::to_string(id), std::move(extra)))}});
    };
    anilist.add_airing(row(10, now + 3600, {{"genres", json::array{"Action"}}, {"seasonYear", 2024}}));
    anilist.add_airing(row(11, now + 7200, {{"genres", json::array{"Drama"}}, {"seasonYear", 2024}}));
    // The same title a second time, 25 hours from now and still inside the week.
    anilist.add_airing(row(10, now + 90000, {{"genres", json::array{"Action"}}, {"seasonYear", 2024}}));
    // Eight days are 691,200 seconds, beyond the window of 604,800. It has the right genre, so
    // only the time keeps it out.
    anilist.add_airing(row(12, now + 8 * 86400, {{"genres", json::array{"Action"}}}));  // past the week
    anime().setAnimeSeason("WINTER");  // not applied to the schedule
    // The season has to be in the filter before the schedule is switched on, or the test would not
    // show that the schedule ignores it.
    ASSERT_TRUE(waitUntil([&] { return settled() && state().filter.animeSeason; }));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    anime().setAnimeAiringSchedule(true);
    ASSERT_TRUE(waitUntil([&] { return settled() && !anilist.requests("airing").empty(); }));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The order follows the airing times of 1, 2 and 25 hours from now, which is why title 10
    // stands on both sides of 11.
    EXPECT_EQ(ids(*state().items), (std::vector<std::int64_t>{10, 11, 10})) << "a title airing twice stays twice";
    const json::object window = lastVariables("airing");
    // Seven days of 86,400 seconds. The two ends are compared with each other and not with now,
    // since the clock moves on during the test.
    EXPECT_EQ(window.at("end").to_number<std::int64_t>() - window.at("start").to_number<std::int64_t>(), 604800);

    anime().toggleGenre(0);  // Action
    ASSERT_TRUE(waitUntil([&] { return settled() && state().filter.animeGenre; }));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // Title 11 is a drama and drops out; both airings of title 10 stay.
    EXPECT_EQ(ids(*state().items), (std::vector<std::int64_t>{10, 10}));
    anime().setYear(2023);
    ASSERT_TRUE(waitUntil([&] { return settled() && state().filter.year; }));
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The remaining rows are from 2024. No match gives an empty list, not a missing one, and is no
    // error.
    EXPECT_TRUE(state().items->empty());
    EXPECT_FALSE(state().error);
}

TEST_F(AnimeBrowse, TheAnimeScopeSearchesAniList) {
    // The test owns this notifier, and it is destroyed at the end of the body, before TearDown
    // drops the container it came from.
    std::unique_ptr<SearchNotifier> search = container->search().make();
    // The scope is chosen before the query is typed, so that no search goes out to TMDB first; the
    // last check counts on this.
    search->setScope(SearchScope::anime);
    search->onQueryChanged("romance");
    // Right after the query changes nothing may be loading yet, so the wait also asks for a
    // recorded search request.
    ASSERT_TRUE(waitUntil([&] { return !search->state().isLoading && !anilist.requests("search").empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !search->state().isLoading; }));
    EXPECT_FALSE(search->state().error);
    EXPECT_EQ(ids(*search->state().results), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(lastVariables("search").at("search").as_string(), "romance");
    EXPECT_TRUE(tmdb.requests("/search/multi").empty());
}

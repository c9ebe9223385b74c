// The browse holder of films and series against the TMDB stand-in: start-up order, filter
// changes, paging, repeats, failures, and the provider's filter cell across a new TMDB service.
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "features/browse/providers/filtered_browse_provider.hpp"

#include "browse_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace zelvik::app;
using namespace zelvik::app::testing;

namespace {

class FilmBrowse : public BrowseContainerTest {
protected:
    FilteredBrowseNotifier& films() { return container->filteredBrowse().notifier("movie"); }
    const BrowseState& state() { return films().state(); }
    std::vector<std::int64_t> shown() { return ids(*state().items); }
    bool settled() { return !state().isLoading && !state().isLoadingMore; }
};

}  // namespace

TEST_F(FilmBrowse, StartsWithTheGenresThenThePageAndIgnoresSameValueFilters) {
    FilteredBrowseNotifier& holder = films();
    // Checked with no wait in between: getting the holder is enough to find it loading.
    EXPECT_TRUE(holder.state().isLoading);
    EXPECT_EQ(holder.state().filter.sortBy, "popularity.desc");
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_FALSE(state().genres.empty());
    EXPECT_FALSE(state().items->empty());
    const auto log = tmdb.requests();
    // ASSERT, because the two log entries are read by index below.
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/3/genre/movie/list") << "films show their first page after the genre list";
    EXPECT_EQ(log[1].path, "/3/discover/movie");

    int published = 0;
    // Connected after the first load has ended, so the counter holds nothing from start-up.
    QObject::connect(&holder, &FilteredBrowseNotifier::stateChanged, [&] { ++published; });
    const std::size_t before = discoverRequests();
    // These five calls pass what the default filter already holds: the sort order checked above,
    // no year, country or language, and no genres. None may publish a state or cause a request.
    holder.setSortBy("popularity.desc");
    holder.setYear(std::nullopt);
    holder.setCountry(std::nullopt);
    holder.setLanguage(std::nullopt);
    holder.clearGenres();
    // There is no condition to wait for when nothing should happen, so the test lets time pass
    // before it reads the counters.
    settle();
    EXPECT_EQ(published, 0);
    EXPECT_EQ(discoverRequests(), before);

    holder.resetFilters();  // already the default: reloads all the same
    // Read before events run again: the reset must raise the loading flag and empty the list
    // within the call itself.
    EXPECT_TRUE(state().isLoading);
    EXPECT_TRUE(state().items->empty()) << "films drop their items while a new first page loads";
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(discoverRequests(), before + 1);
}

TEST_F(FilmBrowse, AFilterChangeMidLoadDropsTheLateAnswer) {
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // The delay keeps the 2019 request open long enough for the next filter change to overtake it.
    serveDiscover([](int) { return std::optional(range(1, 20)); }, std::chrono::milliseconds(400));
    films().setYear(2019);
    // The start-up load is the first discover request, so a count of 2 means that the one for 2019
    // is logged. Without this wait the year could change again too soon, and log[1] below need not
    // be the 2019 request.
    ASSERT_TRUE(waitUntil([&] { return discoverRequests() >= 2; }));
    // Ids 500 to 519 share nothing with 1 to 20, so the shown list tells which answer was
    // published.
    serveDiscover([](int) { return std::optional(range(500, 519)); });
    films().setYear(2021);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(shown(), range(500, 519));
    EXPECT_EQ(state().filter.year, 2021);
    settle(500);  // the first answer arrives now, or would
    EXPECT_EQ(shown(), range(500, 519));
    EXPECT_FALSE(state().error);
    const auto log = tmdb.requests("/discover/movie");
    EXPECT_NE(log[1].target.find("primary_release_year=2019"), std::string::npos);
    EXPECT_NE(log[2].target.find("primary_release_year=2021"), std::string::npos);
}

TEST_F(FilmBrowse, PagesMergeWithoutRepeatsAndAShortPageEndsPaging) {
    // Page 2 repeats five titles of page 1 (dropped) and one of its own (kept).
    std::vector<std::int64_t> second = range(16, 34);
    // Ids 16 to 34 are 19 titles, and the second 30 makes 20, as many as page 1 has. Only 15 of
    // them are added, yet hasMore must stay true afterwards.
    second.push_back(30);
    serveDiscover([second](int page) -> std::optional<std::vector<std::int64_t>> {
        if (page == 1) return range(1, 20);
        if (page == 2) return second;
        return range(100, 108);  // nine titles
    });
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(shown(), range(1, 20));
    EXPECT_TRUE(state().hasMore);

    films().loadNextPage();
    films().loadNextPage();  // while the page loads: nothing
    EXPECT_TRUE(state().isLoadingMore);
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // 35 entries: 20 from page 1, the 14 new ids 21 to 34, and the second 30 at the end. Repeats
    // are dropped against the titles already shown, not within the arriving page.
    std::vector<std::int64_t> expected = range(1, 34);
    expected.push_back(30);
    EXPECT_EQ(shown(), expected);
    EXPECT_EQ(state().currentPage, 2);
    EXPECT_TRUE(state().hasMore);

    films().loadNextPage();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // Ids 100 to 108 meet none of the earlier ones, so all nine are added: 35 + 9 = 44.
    EXPECT_EQ(state().items->size(), expected.size() + 9) << "the short page is appended";
    EXPECT_EQ(state().currentPage, 3);
    EXPECT_FALSE(state().hasMore);
    const std::size_t asked = discoverRequests();
    films().loadNextPage();
    settle();
    EXPECT_EQ(discoverRequests(), asked) << "no page after the last";
}

TEST_F(FilmBrowse, AnEmptyPageEndsPagingAndAFailedPageIsAskedAgain) {
    // Shared with the handler by reference. The first request for page 2 finds 1, fails and leaves
    // 0; the second finds 0 and gets the empty page.
    int failures = 1;
    serveDiscover([&failures](int page) -> std::optional<std::vector<std::int64_t>> {
        if (page == 1) return range(1, 20);
        if (failures-- > 0) return std::nullopt;
        return std::vector<std::int64_t>{};
    });
    ASSERT_TRUE(waitUntil([&] { return settled(); }));

    films().loadNextPage();
    // The count is waited for too, so the test goes on only once page 2 has really been asked for:
    // page 1 and the failed page make 2.
    ASSERT_TRUE(waitUntil([&] { return discoverRequests() == 2 && settled(); }));
    EXPECT_TRUE(state().hasMore) << "a failed page keeps paging open";
    EXPECT_FALSE(state().error);
    // The page number moves only on success, so the next call aims at page 2 again.
    EXPECT_EQ(state().currentPage, 1);

    films().loadNextPage();
    ASSERT_TRUE(waitUntil([&] { return discoverRequests() == 3 && settled(); }));
    EXPECT_FALSE(state().hasMore);
    EXPECT_EQ(shown(), range(1, 20));
    // An empty page does not count as a page reached either.
    EXPECT_EQ(state().currentPage, 1);
}

TEST_F(FilmBrowse, AFailedGenreListStillLoadsThePageAndAFailedFirstPageKeepsItsText) {
    // Both failures are set up before settled() first asks for the holder, or the start-up
    // requests could get normal answers.
    tmdb.fail("/genre/movie/list", 404, 1);
    serveDiscover([](int) { return std::optional<std::vector<std::int64_t>>(); });
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_TRUE(state().genres.empty());
    // Exactly one: the failed genre list did not hold the page back, and the failed page was not
    // asked for again by itself.
    EXPECT_EQ(discoverRequests(), 1u);
    EXPECT_TRUE(state().items->empty());
    // A failed first page records its error, while a failed later page leaves the error unset, as
    // the test above checks.
    ASSERT_TRUE(state().error);
    EXPECT_FALSE(state().error->empty());

    serveDiscover([](int) { return std::optional(range(1, 3)); });
    films().fetchInitial();
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(shown(), range(1, 3));
    EXPECT_FALSE(state().error) << "a new load clears the old failure";
}

TEST_F(FilmBrowse, ANewTmdbServiceMakesANewHolderFromTheKeptFilter) {
    FilteredBrowseProvider& provider = container->filteredBrowse();
    FilteredBrowseNotifier* first = &provider.notifier("movie");
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    first->setYear(2020);
    // The genres go from {28} to {28, 12} and back to {12}: toggling a chosen genre takes it out.
    first->toggleGenre(28);
    first->toggleGenre(12);
    first->toggleGenre(28);
    EXPECT_EQ(provider.filterCell("movie").value().year, 2020) << "the cell follows the holder";
    EXPECT_EQ(provider.filterCell("movie").value().genreIds, (std::vector<std::int64_t>{12}));

    QString replaced;
    QObject::connect(&provider, &FilteredBrowseProvider::notifierReplaced, [&](const QString& t) { replaced = t; });
    // The language belongs to the TMDB service, so changing it replaces the service and with it
    // the holder. The signal must have come by the time this call is done.
    run(container->settings().setLocaleCode("vi"));
    EXPECT_EQ(replaced, "movie");
    FilteredBrowseNotifier& second = provider.notifier("movie");
    // The old pointer is only compared from here on, not read through.
    EXPECT_NE(&second, first);
    EXPECT_EQ(second.state().filter.year, 2020);
    EXPECT_EQ(second.state().filter.genreIds, (std::vector<std::int64_t>{12}));
    ASSERT_TRUE(waitUntil([&] { return !second.state().isLoading; }));
    // The old holder's dropped requests may be logged later than the new one's.
    const auto log = tmdb.requests("/discover/movie");
    // One single request must carry the new language, the genre and the year, which shows that the
    // kept filter went out with the new service.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& r) {
        return r.target.find("language=vi-VN") != std::string::npos &&
               r.target.find("with_genres=12") != std::string::npos &&
               r.target.find("primary_release_year=2020") != std::string::npos;
    }));
}

TEST(FilterStateRecord, GenreSetsCompareAsSetsAndDefaultsFollowTheMediaType) {
    FilterState a = defaultFilterFor("movie");
    FilterState b = a;
    a.genreIds = {1, 2, 3};
    // The same three genres in another order; all other fields are equal because b began as a copy
    // of a.
    b.genreIds = {3, 1, 2};
    EXPECT_EQ(a, b);
    // Equal filters must hash alike, or a hash table keyed by them would miss an entry it holds.
    EXPECT_EQ(FilterStateHash{}(a), FilterStateHash{}(b));
    b.genreIds = {1, 2};
    EXPECT_NE(a, b);
    EXPECT_EQ(defaultFilterFor("anime").sortBy, "TRENDING_DESC");
    EXPECT_EQ(defaultFilterFor("asian_drama").sortBy, "DEFAULT");
    EXPECT_EQ(defaultFilterFor("tv").sortBy, "popularity.desc");
}

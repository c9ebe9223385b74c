// The browse holder of Asian dramas against the edge stand-in: the catalogue's first page at
// start, pages of 24 through the service's search, the local fallback when the search fails, and
// refilters that keep the shown titles while they load; and the drama helpers' rules.
#include "core/services/asian_drama_service.hpp"
#include "features/browse/providers/filtered_browse_provider.hpp"

#include "browse_fixture.hpp"
#include "zelvik/testkit/fake_edge_service.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace zelvik::app;
using namespace zelvik::app::testing;
using zelvik::testkit::FakeEdgeService;
using zelvik::testkit::Reply;

namespace {

// `count` Korean dramas named "Show NN" (rating NN / 10, years 2001...), every third one a
// comedy, then a Japanese film.
std::string catalogue(int count) {
    boost::json::array shows;
    for (int i = 1; i <= count; ++i) {
        boost::json::array genres{"Drama"};
        // Shows 3, 6, 9 and so on are comedies too: one among 5 shows, ten among 30.
        if (i % 3 == 0) genres.push_back("Comedy");
        shows.push_back(boost::json::object{{"slug", "show-" + std::to_string(i)},
                                            {"url", "https://www.dramahall.example/show-" + std::to_string(i)},
                                            {"title", "Show " + std::string(i < 10 ? "0" : "") + std::to_string(i)},
                                            {"country", "Korea"},
                                            {"year", std::to_string(2000 + i)},
                                            {"tmdbRating", i / 10.0},
                                            {"genres", std::move(genres)}});
    }
    // Always one title more than count. It differs from the shows in country and type, has no
    // rating, and its title carries the year, which the tests expect to be gone when it is shown.
    shows.push_back(boost::json::object{{"slug", "film"},
                                        {"url", "https://www.asiaview.example/film"},
                                        {"title", "A Film (2019)"},
                                        {"type", "Movie"},
                                        {"country", "Japan"},
                                        {"year", "2019"},
                                        {"genres", boost::json::array{"Comedy"}}});
    return boost::json::serialize(shows);
}

// Reads the items without a check, so call it only once a list is there.
std::vector<std::string> titles(const BrowseState& state) {
    std::vector<std::string> out;
    for (const MediaItem& item : *state.items) out.push_back(item.title);
    return out;
}

class DramaBrowse : public StorageTest {
protected:
    FakeEdgeService edge;
    // Declared after the server, so it is destroyed first and does not outlive the address it
    // loads from.
    std::unique_ptr<FilteredBrowseNotifier> holder;

    // The catalogue must be in place before the holder is made, because the holder starts loading
    // as soon as it exists. Calling this again replaces both, which the page test does for its
    // second count.
    void start(int shows) {
        edge.setCatalog(catalogue(shows));
        startHolder();
    }
    // Kept apart from start() so that a test can put its own answers on the catalogue path first.
    void startHolder() {
        AsianDramaServiceOptions o;
        o.edgeBaseUrl = QString::fromStdString(edge.baseUrl());
        o.siteWords = {"dramahall", "seoulstream", "asiaview"};
        BrowseServices services;
        services.drama = AsianDramaService(std::move(o));
        holder = std::make_unique<FilteredBrowseNotifier>(std::move(services), "asian_drama",
                                                          defaultFilterFor("asian_drama"));
    }
    const BrowseState& state() const { return holder->state(); }
    bool settled() const { return !state().isLoading && !state().isLoadingMore; }
    // Counts requests for the catalogue, including those answered with an error.
    std::size_t downloads() const { return edge.requests(FakeEdgeService::kCatalogPath).size(); }
};

}  // namespace

TEST_F(DramaBrowse, StartShowsTheCatalogueAndSortedGenres) {
    start(30);
    EXPECT_TRUE(state().isLoading);
    ASSERT_TRUE(waitUntil([&] { return settled() && !state().genres.empty(); }));
    // The catalogue has 31 titles, 30 shows and the film, of which the first page takes 24.
    EXPECT_EQ(state().items->size(), 24u);
    EXPECT_TRUE(state().hasMore) << "a full first page";
    ASSERT_EQ(state().genres.size(), 2u);
    // The keys are positions in the sorted list, so 0 is Comedy and 1 is Drama; toggleGenre takes
    // these keys.
    EXPECT_EQ(state().genres[0], (std::pair<std::int64_t, std::string>{0, "Comedy"}));
    EXPECT_EQ(state().genres[1], (std::pair<std::int64_t, std::string>{1, "Drama"}));
    EXPECT_EQ(downloads(), 1u) << "the page and the genres share one download";
}

// Covers the edge of the page size. With 24 matches the page is full but nothing follows, so a
// full page alone must not promise more; with 25 one title is left for the second page.
TEST_F(DramaBrowse, TwentyFourMatchesMakeOnePageAndTwentyFiveTwo) {
    for (int matches : {24, 25}) {
        SCOPED_TRACE(matches);
        start(matches);
        ASSERT_TRUE(waitUntil([&] { return settled(); }));
        holder->setCountry("KR");  // the film drops out: `matches` Korean shows remain
        ASSERT_TRUE(waitUntil([&] { return settled(); }));
        EXPECT_EQ(state().items->size(), 24u);
        EXPECT_EQ(state().hasMore, matches == 25);
        // Called in both rounds. With 25 matches it appends the last title to the 24 shown; with
        // 24 it must leave the list as it is.
        holder->loadNextPage();
        ASSERT_TRUE(waitUntil([&] { return settled(); }));
        EXPECT_EQ(state().items->size(), static_cast<std::size_t>(matches));
        EXPECT_FALSE(state().hasMore);
    }
}

TEST_F(DramaBrowse, ARefilterKeepsTheShownTitlesWhileItLoads) {
    start(5);
    ASSERT_TRUE(waitUntil([&] { return settled() && !state().genres.empty(); }));
    // Five shows and the film, six titles on one page.
    const std::size_t shown = state().items->size();
    std::vector<std::size_t> shownWhileLoading;
    // Connected only after the first load, so the recorded sizes belong to the new filter alone.
    QObject::connect(holder.get(), &FilteredBrowseNotifier::stateChanged, [&] {
        if (state().isLoading) shownWhileLoading.push_back(state().items->size());
    });
    holder->toggleGenre(0);  // Comedy
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    // Without a recorded loading state the loop below would pass without checking anything.
    ASSERT_FALSE(shownWhileLoading.empty());
    for (std::size_t n : shownWhileLoading) EXPECT_EQ(n, shown);
    // Among five shows only number 3 is a comedy, and the film is one too.
    EXPECT_EQ(titles(state()), (std::vector<std::string>{"Show 03", "A Film"}));

    holder->setSortBy("TITLE_ASC");
    ASSERT_TRUE(waitUntil([&] { return settled(); }));
    EXPECT_EQ(titles(state()), (std::vector<std::string>{"A Film", "Show 03"}));
    // The catalogue writes the type as "Movie"; the item carries it in lower case.
    EXPECT_EQ((*state().items)[0].mediaType, "movie");
}

TEST_F(DramaBrowse, AFailedSearchFallsBackToTheLocallyFilteredCatalogue) {
    // The catalogue cannot be read until the test allows it: start-up fails and the search after
    // it too; the fallback's own download is the first to succeed.
    const std::string body = catalogue(30);
    // The route keeps its own share of the counter, so the test can change it later while the
    // route is in use. It is atomic because the two may run on different threads.
    auto failures = std::make_shared<std::atomic<int>>(1000);
    edge.origin().route(FakeEdgeService::kCatalogPath, [body, failures](const zelvik::testkit::RecordedRequest&) {
        // fetch_sub returns the value before the subtraction. With 1 stored, the next request sees
        // 1 and fails, and the one after sees 0 and gets the catalogue.
        if (failures->fetch_sub(1) > 0) return Reply::text("busy", 503);
        return Reply::text(body, 200, "application/json");
    });
    startHolder();
    ASSERT_TRUE(waitUntil([&] { return settled() && downloads() >= 2; }));
    // Lets the event loop run on, so that a late retry or state change would show up before the
    // checks.
    settle();
    EXPECT_TRUE(state().error);
    EXPECT_TRUE(state().genres.empty());

    // Leaves exactly one failure, which the search uses up. The fallback then downloads the
    // catalogue itself, which makes the fourth request after the two at start.
    failures->store(1);
    holder->setYear(2003);  // contained in the year text
    ASSERT_TRUE(waitUntil([&] { return settled() && downloads() >= 4; }));
    ASSERT_TRUE(waitUntil([&] { return settled() && !state().items->empty(); }));
    // Show 3 has the year 2000 + 3, and no other title of the catalogue contains 2003.
    EXPECT_EQ(titles(state()), (std::vector<std::string>{"Show 03"}));
    EXPECT_FALSE(state().error);
    EXPECT_FALSE(state().hasMore);
}

TEST(DramaHelpers, ServerSortCountryTermsAndTheLocalFilter) {
    // The sort name is split at its underscore into a field and a direction, given back with the
    // direction first.
    EXPECT_EQ(asianServerSort("RATING_DESC"), (std::pair<std::optional<std::string>, std::optional<std::string>>{
                                                  "desc", "rating"}));
    EXPECT_EQ(asianServerSort("TITLE_ASC").second, "title");
    EXPECT_FALSE(asianServerSort("DEFAULT").first);
    // Known codes turn into the word used for the search, an unknown one such as TH goes through
    // unchanged, and "ALL" or no code gives no term.
    EXPECT_EQ(asianCountryTerm(std::string("KR")), "Korea");
    EXPECT_EQ(asianCountryTerm(std::string("US")), "USA");
    EXPECT_EQ(asianCountryTerm(std::string("TH")), "TH");
    EXPECT_FALSE(asianCountryTerm(std::string("ALL")));
    EXPECT_FALSE(asianCountryTerm(std::nullopt));

    const std::vector<std::pair<std::int64_t, std::string>> genres{{0, "Comedy"}, {1, "Drama"}};
    FilterState filter = defaultFilterFor("asian_drama");
    filter.genreIds = {1, 0, 7};
    // The names follow the order of the chosen keys, 1 before 0, not the order of the genre list.
    EXPECT_EQ(asianGenres(filter, genres), "Drama,Comedy") << "unknown keys skipped";

    AsianDramaShow show;
    // The local filter has to accept this long form for US, although the search term for the same
    // code is "USA".
    show.country = "United States of America";
    // The year is looked for inside this text, so 2013 matches and 2014 does not.
    show.year = "2012-2013";
    // Spaces and upper case must not matter when these are compared with "Drama" and "Comedy".
    show.genres = {" drama ", "COMEDY"};
    struct Case {
        std::optional<std::string> country;
        std::optional<int> year;
        bool matches;
    };
    // Each case starts from the filter above, so the matching ones also have to pass its genres,
    // with the unknown key 7 doing no harm. The lower-case "us" is refused because codes are
    // compared exactly.
    for (const Case& c : {Case{"US", 2013, true}, Case{"ALL", std::nullopt, true}, Case{"KR", std::nullopt, false},
                          Case{"us", std::nullopt, false}, Case{std::nullopt, 2014, false}}) {
        FilterState f = filter;
        f.originCountry = c.country;
        f.year = c.year;
        EXPECT_EQ(matchesAsianFilter(show, f, genres), c.matches) << c.country.value_or("-") << c.year.value_or(0);
    }
    show.country.reset();
    filter.originCountry = "US";
    EXPECT_FALSE(matchesAsianFilter(show, filter, genres)) << "no country matches no code";
}

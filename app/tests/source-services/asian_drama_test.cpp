// The drama catalogue: reading rules, ids and titles, and the service against the edge stand-in
// (entity tags, one download in flight, failures that keep what is known, the stored snapshot),
// search, sorting, paging and facets.
#include "core/services/asian_drama_service.hpp"

#include "source_fixture.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

namespace json = boost::json;
using zelvik::testkit::FakeEdgeService;
using zelvik::testkit::Reply;

// The text must be a JSON object at top level: as_object throws for an array or a scalar, so a
// mistyped case fails loudly instead of reading as an empty show.
AsianDramaShow read(const char* text) { return AsianDramaShow::fromJson(json::parse(text).as_object()); }

// A positive tmdbId is the id itself; 0 and -4 count as absent and give the same hash as no
// tmdbId. Each UTF-16 unit is one hash step, so "abc" hashes as it would byte by byte. With no
// slug and no url nothing is hashed, leaving the FNV-1a start value 2166136261 with its top bit
// cleared: 2166136261 - 2147483648 = 18652613. An empty slug beside a url gives another number,
// because the url is then hashed.
TEST(AsianDramaShow, MediaItemIdIsTheTmdbIdOrAnFnvHashOfTheSlugOverUtf16) {
    struct Case {
        const char* json;
        std::int64_t id;
    } cases[] = {
        {R"j({"slug":"abc"})j", 440920331},
        {R"j({})j", 18652613},
        {R"j({"slug":"abc","tmdbId":0})j", 440920331},
        {R"j({"slug":"abc","tmdbId":12})j", 12},
        {R"j({"slug":"abc","tmdbId":-4})j", 440920331},
        // Expected values from a Python FNV-1a over the UTF-16LE code units (a surrogate pair too).
        {R"j({"slug":"사랑의-불시착-😀"})j", 848983642},
        {R"j({"slug":"café"})j", 856211068},
        {R"j({"slug":"","url":"https://x.example/show/1"})j", 349018978},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.json).mediaItemId(), c.id) << c.json;
}

// The year goes only when it has exactly four digits in brackets, stands at the end and has
// whitespace before it, so "(20190)" and "Landing(2019)" stay whole. A tmdbTitle wins over the
// title once trimmed, but a blank one falls back to the title, which still loses its year.
TEST(AsianDramaShow, DisplayTitleDropsOnlyATrailingSpacedYear) {
    struct Case {
        const char* json;
        const char* title;
    } cases[] = {
        {R"j({"title":"Crash Landing (2019)"})j", "Crash Landing"},
        {R"j({"title":"  Crash Landing \t(2019)"})j", "Crash Landing"},
        {R"j({"title":"Crash Landing (Special)"})j", "Crash Landing (Special)"},
        {R"j({"title":"Crash Landing (20190)"})j", "Crash Landing (20190)"},
        {R"j({"title":"Crash Landing(2019)"})j", "Crash Landing(2019)"},
        {R"j({"title":"Crash (2019) Landing"})j", "Crash (2019) Landing"},
        {R"j({"title":"Old (2019)","tmdbTitle":"  New Name "})j", "New Name"},
        {R"j({"title":"Old (2019)","tmdbTitle":"   "})j", "Old"},
    };
    for (const auto& c : cases) EXPECT_EQ(read(c.json).displayTitle(), c.title) << c.json;
}

TEST(AsianDramaShow, ReadsNumbersAndTextsLeniently) {
    // Numbers and texts convert both ways: 42 becomes "42", "77" becomes 77, and 16.9 is cut to 16
    // rather than rounded. The null genre is dropped while 3 is kept as text, and the stray 7
    // among the sources does not make the read fail.
    AsianDramaShow show = read(R"j({"slug":42,"year":2021,"tmdbId":"77","episodeCount":16.9,
        "tmdbRating":"8.25","genres":["Drama",3,null],"cast":[{"name":"x"}],"sources":[{"source":"a","url":"u"},7]})j");
    EXPECT_EQ(show.slug, "42");
    EXPECT_EQ(show.year, "2021");
    EXPECT_EQ(show.tmdbId, 77);
    EXPECT_EQ(show.episodeCount, 16);
    EXPECT_EQ(show.tmdbRating, 8.25);
    EXPECT_EQ(show.genres, (std::vector<std::string>{"Drama", "3"}));
    EXPECT_EQ(show.type, "drama");

    // A number must use up its whole text, so "12a" gives no value rather than 12, and true is not
    // taken as 1. Such values leave the field unset without rejecting the show.
    AsianDramaShow odd = read(R"j({"tmdbId":"12a","episodeCount":true,"tmdbRating":"n/a"})j");
    EXPECT_EQ(odd.tmdbId, std::nullopt);
    EXPECT_EQ(odd.episodeCount, std::nullopt);
    EXPECT_EQ(odd.tmdbRating, std::nullopt);

    // These fields are strict, unlike slug and year: a value of the wrong type rejects the whole
    // show. The catalogue load depends on this throw to recognise a malformed download.
    for (const char* bad : {R"j({"url":5})j", R"j({"title":["x"]})j", R"j({"director":1})j",
                            R"j({"sources":[{"source":"a","url":9}]})j", R"j({"country":{}})j"})
        EXPECT_THROW(read(bad), std::invalid_argument) << bad;
}

TEST(AsianDramaShow, BecomesACatalogueItem) {
    // Empty tmdbPoster and tmdbBackdrop count as absent, so the plain poster serves for both
    // pictures. The synopsis is preferred to the description, and "Movie" is matched without
    // regard to case.
    MediaItem item = read(R"j({"slug":"s","title":"T (2020)","type":"Movie","poster":"p","synopsis":"syn",
        "description":"d","year":"2020","tmdbPoster":"","tmdbBackdrop":"","tmdbRating":7})j").toMediaItem();
    EXPECT_EQ(item.title, "T");
    EXPECT_EQ(item.overview, "syn");
    EXPECT_EQ(item.posterPath, "p");
    EXPECT_EQ(item.backdropPath, "p");
    EXPECT_EQ(item.voteAverage, 7);
    EXPECT_EQ(item.releaseDate, "2020");
    EXPECT_EQ(item.mediaType, "movie");

    // With no backdrop the chosen poster is used, here the TMDB one "tp" and not "p". A show
    // without a type becomes "tv", and an absent year and rating become an empty text and 0.
    MediaItem tv = read(R"j({"slug":"s","description":"d","tmdbPoster":"tp","poster":"p"})j").toMediaItem();
    EXPECT_EQ(tv.overview, "d");
    EXPECT_EQ(tv.posterPath, "tp");
    EXPECT_EQ(tv.backdropPath, "tp");
    EXPECT_EQ(tv.releaseDate, "");
    EXPECT_EQ(tv.voteAverage, 0);
    EXPECT_EQ(tv.mediaType, "tv");
}

// A catalogue of shows on three sites: "dramahall" preferred, then "seoulstream", "asiaview".
std::string show(const std::string& slug, const std::string& site, const std::string& extra = "") {
    // The JSON is joined by hand without escaping, so slug and site must hold no quotes or
    // backslashes. The slug doubles as the title, which lets tests compare either one.
    std::string out = "{\"slug\":\"" + slug + "\",\"url\":\"https://www." + site + ".example/" + slug +
                      "\",\"title\":\"" + slug + "\"";
    // The extra text is raw JSON members without a leading comma; the comma is added here only
    // when there is something to add.
    return out + (extra.empty() ? "" : "," + extra) + "}";
}

std::string catalogue(const std::vector<std::string>& shows) {
    std::string out = "[";
    for (std::size_t i = 0; i < shows.size(); ++i) out += (i ? "," : "") + shows[i];
    return out + "]";
}

std::vector<std::string> slugs(const std::vector<AsianDramaShow>& shows) {
    std::vector<std::string> out;
    for (const auto& s : shows) out.push_back(s.slug);
    return out;
}

// Each test gets its own edge, clock and storage, but every service made within one test shares
// them. That is how a second service can find the snapshot a first one stored.
class AsianDramaServiceTest : public StorageTest {
protected:
    FakeEdgeService edge;
    TestClocks time;

    void SetUp() override {
        // Storage has to be open before service() runs, since the options take its raw pointer.
        open();
        // The shows are listed in the reverse of the preferred site order, so a result in either
        // order shows whether sorting took place. Two of them share TMDB id 5 to test lookups that
        // give several matches.
        edge.setCatalog(catalogue({show("other", "elsewhere", R"("tmdbId":5)"), show("third", "asiaview"),
                                   show("second", "seoulstream", R"("tmdbId":5)"), show("first", "dramahall")}));
    }
    AsianDramaService service() {
        AsianDramaServiceOptions o;
        o.edgeBaseUrl = edgeUrl(edge);
        o.storage = storage.get();
        // "DramaHall" is capitalised although the addresses are in lower case, so the ordering
        // tests also cover matching without regard to case. The position in this list is the
        // priority.
        o.siteWords = {"DramaHall", "seoulstream", "asiaview"};
        o.clocks = time.clocks();
        return AsianDramaService(std::move(o));
    }
    std::vector<zelvik::testkit::RecordedRequest> downloads() const { return edge.requests(FakeEdgeService::kCatalogPath); }
};

TEST_F(AsianDramaServiceTest, RevalidatesWithItsEntityTagAfterThirtyMinutes) {
    AsianDramaService s = service();
    EXPECT_EQ(slugs(run(s.getCatalog())), (std::vector<std::string>{"first", "second", "third", "other"}));
    ASSERT_EQ(downloads().size(), 1u);
    EXPECT_FALSE(downloads()[0].header("If-None-Match"));
    EXPECT_EQ(downloads()[0].header("Accept"), "application/json");

    // At 29 minutes the entry is still fresh and no request may go out; the next step brings its
    // age to 31 minutes, past the limit of 30.
    time.advanceMs(29 * kMinuteMs);
    run(s.getCatalog());
    EXPECT_EQ(downloads().size(), 1u);

    time.advanceMs(2 * kMinuteMs);
    EXPECT_EQ(run(s.getCatalog()).size(), 4u);  // answered 304
    ASSERT_EQ(downloads().size(), 2u);
    EXPECT_TRUE(downloads()[1].header("If-None-Match"));

    time.advanceMs(29 * kMinuteMs);  // the 304 made the entry fresh again
    run(s.getCatalog());
    EXPECT_EQ(downloads().size(), 2u);
}

TEST_F(AsianDramaServiceTest, ConcurrentLoadsShareOneDownload) {
    AsianDramaService s = service();
    // The delay keeps the first download open while the other four loads start. Without it the
    // first could finish early, and the later loads would be answered from the entry instead of
    // joining the download.
    edge.delayHeads(FakeEdgeService::kCatalogPath, std::chrono::milliseconds(100));
    std::vector<QCoro::Task<std::vector<AsianDramaShow>>> loads;
    for (int i = 0; i < 5; ++i) loads.push_back(s.getCatalog());
    for (const auto& result : runAll(std::move(loads))) EXPECT_EQ(result.size(), 4u);
    EXPECT_EQ(downloads().size(), 1u);
    // Once it has completed, a stale entry downloads again.
    time.advanceMs(31 * kMinuteMs);
    run(s.getCatalog());
    EXPECT_EQ(downloads().size(), 2u);
}

TEST_F(AsianDramaServiceTest, AFailedOrEmptyDownloadKeepsTheEntryAndTheSnapshot) {
    AsianDramaService s = service();
    run(s.getCatalog());
    const std::optional<json::object> stored = storage->readAsianCatalogCache();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->at("shows").as_array().size(), 4u);
    EXPECT_EQ(stored->at("serverSorted"), false);

    // The edge now offers a single show, so a result of four below can only come from the kept
    // entry, and a result of one only from a good download.
    edge.setCatalog(catalogue({show("new", "dramahall")}));
    time.advanceMs(31 * kMinuteMs);
    // The failures cover different stages: an error status, an empty body, an object without a
    // show list, a list of non-objects, and a show whose url has the wrong type.
    const Reply failures[] = {Reply::text("boom", 500), Reply::text(""), Reply::text(R"j({"other":[]})j"),
                              Reply::text("[1,2]"), Reply::text("[{\"url\":3}]")};
    for (const Reply& failure : failures) {
        edge.scriptNext(FakeEdgeService::kCatalogPath, failure);
        const std::size_t before = downloads().size();
        EXPECT_EQ(run(s.getCatalog()).size(), 4u) << failure.body;
        // The known entry stays stale, so every load asks again.
        EXPECT_EQ(downloads().size(), before + 1) << failure.body;
        // The whole object is compared, so a failed load may not even touch the stored time or
        // tag.
        EXPECT_EQ(storage->readAsianCatalogCache(), stored);
    }
    EXPECT_EQ(slugs(run(s.getCatalog())), std::vector<std::string>{"new"});
    EXPECT_EQ(storage->readAsianCatalogCache()->at("shows").as_array().size(), 1u);
}

TEST_F(AsianDramaServiceTest, WithNothingKnownTheErrorReachesTheCaller) {
    AsianDramaService s = service();
    // Three replies are scripted because each of the three calls below makes its own request; no
    // failure is remembered for the next call.
    edge.scriptNext(FakeEdgeService::kCatalogPath, Reply::text("down", 503), 3);
    EXPECT_ANY_THROW(run(s.getCatalog()));
    // The home list and the TMDB lookup turn a failed load into an empty result, whereas
    // getCatalog passes the error on.
    EXPECT_TRUE(run(s.getShowsForHome()).empty());
    EXPECT_TRUE(run(s.getMatchesForTmdbId(5)).empty());

    edge.scriptNext(FakeEdgeService::kCatalogPath, Reply::text(R"j({"count":0})j"));
    try {
        run(s.getCatalog());
        ADD_FAILURE() << "an empty catalogue loaded";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Empty Asian Drama catalog");
    }
    EXPECT_FALSE(storage->readAsianCatalogCache());
}

TEST_F(AsianDramaServiceTest, ANewServiceShowsTheSnapshotAtOnceAndRevalidatesItWhenStale) {
    // This service is gone after the statement, so what the next one knows can only come from
    // storage.
    run(service().getCatalog());
    edge.origin().clear_log();

    // Fresh snapshot: answered without a request, TMDB links included.
    AsianDramaService second = service();
    // The lookup comes before any getCatalog call, which shows that the links are built from the
    // snapshot alone. "second" leads because its site is a preferred one.
    EXPECT_EQ(slugs(run(second.getMatchesForTmdbId(5))), (std::vector<std::string>{"second", "other"}));
    EXPECT_EQ(run(second.getCatalog()).size(), 4u);
    EXPECT_TRUE(downloads().empty());

    // A snapshot without "fetchedAt", or with one ahead of the clock, is stale: shown, then
    // revalidated with its tag.
    for (const char* fetchedAt : {"", "2999-01-01T00:00:00.000"}) {
        json::object snapshot = *storage->readAsianCatalogCache();
        if (*fetchedAt) snapshot["fetchedAt"] = fetchedAt;
        else snapshot.erase("fetchedAt");
        run(storage->writeAsianCatalogCache(snapshot));
        edge.origin().clear_log();
        edge.delayHeads(FakeEdgeService::kCatalogPath, std::chrono::milliseconds(0));
        AsianDramaService third = service();
        EXPECT_EQ(slugs(run(third.getMatchesForTmdbId(5))).size(), 2u);
        EXPECT_TRUE(downloads().empty());
        EXPECT_EQ(run(third.getCatalog()).size(), 4u);
        ASSERT_EQ(downloads().size(), 1u) << fetchedAt;
        // The service is new, so the tag it sends must have been read from the snapshot and not
        // kept in memory.
        EXPECT_EQ(downloads()[0].header("If-None-Match"), snapshot.at("etag").as_string().c_str());
    }
}

TEST_F(AsianDramaServiceTest, SearchFiltersSortsAndPages) {
    std::vector<std::string> shows;
    for (int i = 0; i < 30; ++i) {
        // Indexes divisible by 3 get both genres, which makes 10 of the 30 shows. The spaces
        // around "Comedy" and the two spellings of romance test how search and facets treat raw
        // text.
        const std::string genres = i % 3 == 0 ? R"j(["Romance"," Comedy "])j" : R"j(["romance"])j";
        // Shows 0, 10 and 20 have no rating; the others run from 1 to 7 as 1 + i % 7.
        const std::string rating = i % 10 == 0 ? "" : ",\"tmdbRating\":" + std::to_string(1 + i % 7);
        shows.push_back(show("s" + std::to_string(i), "dramahall",
                             "\"genres\":" + genres + ",\"country\":\"" + (i < 20 ? "Korea" : "Japan") +
                                 "\",\"year\":\"" + std::to_string(2000 + i % 2) + "\"" + rating));
    }
    edge.setCatalog(catalogue(shows));
    AsianDramaService s = service();

    // Every listed genre must match, after trimming and without regard to case, and the blank
    // piece between the commas is ignored. If one match were enough, the total would be 30.
    AsianDramaSearchResult both = run(s.search(std::nullopt, "  ROMANCE , ,comedy ", 0, std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(both.total, 10);
    EXPECT_EQ(slugs(both.shows).front(), "s0");

    // Twenty shows are Korean and half of those have an odd index, hence the year 2001, which
    // leaves 10.
    AsianDramaSearchResult korea = run(s.search("korea", std::nullopt, 0, std::nullopt, std::nullopt, "2001"));
    EXPECT_EQ(korea.total, 10);

    // An unknown sort key leaves catalogue order. The offset counts shows, not pages, and the
    // total counts matches before paging, so it stays 30 even where the page is empty.
    AsianDramaSearchResult all = run(s.search(std::nullopt, std::nullopt, 24, std::nullopt, "nonsense", std::nullopt));
    EXPECT_EQ(all.total, 30);
    EXPECT_EQ(slugs(all.shows), (std::vector<std::string>{"s24", "s25", "s26", "s27", "s28", "s29"}));
    EXPECT_TRUE(run(s.search(std::nullopt, std::nullopt, 30, std::nullopt, std::nullopt, std::nullopt)).shows.empty());
    EXPECT_EQ(run(s.search(std::nullopt, std::nullopt, 30, std::nullopt, std::nullopt, std::nullopt)).total, 30);

    AsianDramaSearchResult byRating = run(s.search(std::nullopt, std::nullopt, 0, "DESC", "rating", std::nullopt));
    EXPECT_EQ(byRating.shows.front().tmdbRating, 7);
    // The 27 rated shows fill positions 0 to 26, so the page from 24 holds s14, s21 and s28, all
    // rated 1, and then the unrated s0, s10 and s20.
    AsianDramaSearchResult last = run(s.search(std::nullopt, std::nullopt, 24, "desc", "rating", std::nullopt));
    EXPECT_EQ(slugs(last.shows).back(), "s20");  // unrated and tied shows keep catalogue order
    for (const auto& unrated : std::vector<AsianDramaShow>(last.shows.end() - 3, last.shows.end()))
        EXPECT_FALSE(unrated.tmdbRating);

    AsianDramaSearchResult byTitle = run(s.search(std::nullopt, std::nullopt, 0, "asc", "title", std::nullopt));
    // Titles compare as text and not by number, so s10 follows s1 directly and comes before s2.
    EXPECT_EQ(slugs(byTitle.shows).at(1), "s1");
    EXPECT_EQ(slugs(byTitle.shows).at(2), "s10");

    // Facets list genres exactly as received, spaces and case included, in character order: a
    // space sorts before "R", and "R" before "r".
    EXPECT_EQ(run(s.getFacets()).genres, (std::vector<std::string>{" Comedy ", "Romance", "romance"}));
    EXPECT_EQ(run(s.getCatalogPage()).size(), 24u);
    EXPECT_EQ(run(s.getShowsForHome()).size(), 20u);
}

TEST_F(AsianDramaServiceTest, PreferredSitesComeFirstExceptInTheReceivedOrder) {
    AsianDramaService s = service();
    EXPECT_EQ(s.sourcePriority("https://WWW.DRAMAHALL.example/x"), 0);
    EXPECT_EQ(s.sourcePriority("https://m.asiaview.example/x"), 2);
    // An address that matches no site word gets the number of words, 3 here, which places it after
    // all the preferred sites.
    EXPECT_EQ(s.sourcePriority("https://other.example/x"), 3);
    // The sorted catalogue keeps the order the edge sent, while the home list below is put in site
    // order.
    EXPECT_EQ(slugs(run(s.getSortedCatalog()).shows), (std::vector<std::string>{"other", "third", "second", "first"}));
    std::vector<MediaItem> home = run(s.getShowsForHome());
    ASSERT_EQ(home.size(), 4u);
    EXPECT_EQ(home[0].title, "first");
}

}  // namespace
}  // namespace zelvik::app::testing

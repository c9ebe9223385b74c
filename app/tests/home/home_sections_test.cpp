// Where the home lists come from: the catalogue requests against the TMDB stand-in (a language
// change refetches the eight catalogue rows), the drama row against the edge stand-in (an outage
// keeps the cached row), and the walk that picks the live events.
#include "features/home/providers/home_feed_provider.hpp"
#include "features/home/providers/home_live_provider.hpp"

#include "core/api/tmdb_providers.hpp"
#include "core/async/clocks.hpp"
#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "main/app_container.hpp"

#include "home_fixture.hpp"
#include "zelvik/testkit/fake_edge_service.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

namespace json = boost::json;
using S = HomeFeedSection;
using zelvik::testkit::FakeEdgeService;
using zelvik::testkit::Reply;
using zelvik::testkit::TmdbStandIn;

// Lets the event loop run until `done` holds; false after 10 s.
template <typename F>
bool waitUntil(F done) {
    // The limit is 30,000 ms. The condition is tested before the deadline, so one that already
    // holds returns true without running the event loop.
    QDeadlineTimer deadline(30'000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Network replies and coroutines resume on this thread's event loop, so a plain sleep
        // would block the very work being waited for. Each turn handles events for up to 20 ms
        // before the condition is tested again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Builds the catalogue as a JSON array by hand. The comma goes before each entry except the first,
// so a count of 0 gives a valid empty array.
std::string dramaCatalogue(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i)
        out += std::string(i ? "," : "") + "{\"slug\":\"show-" + std::to_string(i) +
               "\",\"url\":\"https://www.dramahall.example/show-" + std::to_string(i) + "\",\"title\":\"Show " +
               std::to_string(i) + "\"}";
    return out + "]";
}

class HomeSectionsTest : public StorageTest {
protected:
    FakeEdgeService edge;
    int animeFetches = 0;

    HomeSectionFetch anime() {
        // The coroutine reaches the counter through the captured this, so the fixture and the
        // returned callable must both outlive the fetch.
        return [this]() -> QCoro::Task<std::vector<MediaItem>> {
            ++animeFetches;
            co_return films(9000, 2, "anilist");
        };
    }
    // Takes the storage pointer held by the fixture at the moment of the call and doesn't own it.
    AsianDramaService drama() {
        AsianDramaServiceOptions o;
        o.edgeBaseUrl = QString::fromStdString(edge.baseUrl());
        o.storage = storage.get();
        o.siteWords = {"dramahall", "", ""};
        // Both clocks return constants, so no time passes for the service and nothing ages during
        // a test.
        o.clocks = ServiceClocks{[] { return std::int64_t(1'750'000'000'000); }, [] { return std::int64_t(5'000'000); }};
        return AsianDramaService(std::move(o));
    }
};

TEST_F(HomeSectionsTest, CatalogueRowsAskTheirListsAndRefetchInANewLanguage) {
    TmdbStandIn tmdb;
    HiveStorageService& s = open();
    Box& box = *s.settingsListenable();
    run(box.put(std::string(ServiceConfig::kTmdbApiUrlKey), json::string(tmdb.api_url())));
    run(box.put(std::string(ServiceConfig::kTmdbImageBaseUrlKey), json::string(tmdb.image_base_url())));
    run(box.put(std::string(ServiceConfig::kTmdbReadTokenKey), json::string(TmdbStandIn::kReadToken)));
    // Twenty-five shows are offered so that the row's limit of 20 can be seen.
    edge.setCatalog(dramaCatalogue(25));
    AppContainer container(std::move(storage), nullptr);
    // The fixture's own storage was moved into the container on the line above. This local
    // reference takes over the name, so the rest of the test reaches the container's storage.
    HiveStorageService& storage = container.storage();

    HomeSectionServices services;
    services.tmdb = &container.tmdb();
    services.trendingAnime = anime();
    services.drama = drama();
    // Declared after the container, so it's destroyed first; it uses the container's catalogue
    // client and storage.
    HomeFeedNotifier feed(makeHomeSectionProviders(std::move(services)), &storage, [] { return 5; });
    // Loading ends when the last section has settled, whether with data or an error, which is why
    // the error is checked next. The streamed message is evaluated just on failure, when there is
    // an error to dereference.
    ASSERT_TRUE(waitUntil([&] { return !feed.state().isLoading; }));
    EXPECT_FALSE(feed.state().error) << *feed.state().error;
    EXPECT_EQ(feed.state().items(S::asianDrama).size(), 20u) << "the first 20 of the catalogue";
    EXPECT_EQ(ids(feed.state().items(S::anime)), (std::vector<std::int64_t>{9000, 9001}));
    for (const MediaItem& i : feed.state().items(S::popularTv)) EXPECT_EQ(i.mediaType, "tv");
    for (const MediaItem& i : feed.state().items(S::topRated)) EXPECT_EQ(i.mediaType, "movie");
    EXPECT_FALSE(feed.state().items(S::trending).empty());

    auto discover = tmdb.requests("/discover/movie");
    // Three rows share this path: action, science fiction and comedy. They differ by genre
    // parameter, and the loop below checks that each genre was asked for exactly once.
    ASSERT_EQ(discover.size(), 3u);
    for (const auto& r : discover) {
        EXPECT_NE(r.target.find("include_adult=false"), std::string::npos) << r.target;
        EXPECT_NE(r.target.find("sort_by=popularity.desc"), std::string::npos) << r.target;
    }
    for (const char* id : {"with_genres=28", "with_genres=878", "with_genres=35"})
        EXPECT_EQ(std::count_if(discover.begin(), discover.end(),
                                [id](const auto& r) { return r.target.find(id) != std::string::npos; }),
                  1)
            << id;

    // The test doesn't call the feed here: changing the locale in the settings is enough to start
    // the refetch.
    run(container.settings().setLocaleCode("vi"));
    ASSERT_TRUE(waitUntil([&] { return !feed.state().isLoading; }));
    // These five paths and the three discover requests make up the eight catalogue rows. Each path
    // must have two requests, the first load and the one after the language change, and the second
    // must carry the new language.
    const char* paths[] = {"/trending/all/day", "/movie/popular", "/movie/top_rated", "/movie/now_playing",
                           "/tv/popular"};
    for (const char* path : paths) {
        auto log = tmdb.requests(path);
        ASSERT_EQ(log.size(), 2u) << path;
        EXPECT_NE(log[1].target.find("language=vi-VN"), std::string::npos) << log[1].target;
    }
    // Three requests for each of the two languages. Anime and drama stay at one fetch, so a
    // language change doesn't reload every section.
    EXPECT_EQ(tmdb.requests("/discover/movie").size(), 6u);
    EXPECT_EQ(animeFetches, 1) << "AniList does not follow the catalogue's language";
    EXPECT_EQ(edge.requests(FakeEdgeService::kCatalogPath).size(), 1u);
    // The catalogue settings are static and outlive the container, so the defaults are put back
    // for the tests that follow in the same process.
    TmdbConfig::configure(ServiceConfig::buildDefaults());
}

TEST_F(HomeSectionsTest, ADramaOutageKeepsTheCachedRowAndAnEmptyCatalogueEmptiesIt) {
    open();
    // A cached drama row is stored before the feed is built, so the failing fetch has something to
    // keep.
    run(storage->writeHomeFeedCache(json::object{{"asian_drama", homeItemsToJson(films(70, 2, "asian_drama"))},
                                                 {"saved_at", 1}}));
    // Scripts the reply to the next catalogue request alone; the retry further down gets the
    // normal catalogue again.
    edge.scriptNext(FakeEdgeService::kCatalogPath, Reply::text("down", 503));
    HomeSectionServices services;
    services.trendingAnime = anime();
    services.drama = drama();
    HomeFeedNotifier feed(makeHomeSectionProviders(std::move(services)), storage.get(), [] { return 5; });
    ASSERT_TRUE(waitUntil([&] { return !feed.state().isLoading; }));
    EXPECT_TRUE(feed.state().sectionError(S::asianDrama)) << "an outage is the row's failure";
    EXPECT_EQ(ids(feed.state().items(S::asianDrama)), (std::vector<std::int64_t>{70, 71}));
    EXPECT_EQ(storage->readHomeFeedCache()->at("asian_drama").as_array().size(), 2u);

    edge.setCatalog("[]");
    // The retry is run to its end, so the state and the snapshot can be checked at once. Success
    // with no items replaces the cached row in both places, whereas the failure before it left
    // both untouched.
    run(feed.retrySection(S::asianDrama));
    EXPECT_FALSE(feed.state().sectionError(S::asianDrama)) << "an empty catalogue is data";
    EXPECT_TRUE(feed.state().items(S::asianDrama).empty());
    EXPECT_TRUE(storage->readHomeFeedCache()->at("asian_drama").as_array().empty());
}

// Makes an event whose single source decides whether it counts as live. An empty id gets the name
// unnamed, so such an event can still be recognised in a result.
SportsEvent event(std::string id, bool live) {
    SportsEvent e;
    e.id = std::move(id);
    e.name = e.id.empty() ? "unnamed" : e.id;
    SportsStreamSource source;
    source.url = "https://streams.example/" + e.name;
    source.live = live;
    e.sources.push_back(source);
    return e;
}

// Returns names instead of ids, because events with an empty id couldn't be told from a blank
// entry otherwise. For the rest, name and id are equal.
std::vector<std::string> eventIds(const std::vector<SportsEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.name);
    return out;
}

// Each case gives both categories and the expected picks. In the first, B4 isn't live, so three
// basketball events and F1 fill the four places and F2 is left out. In the second, X is taken from
// basketball and skipped when football repeats it. Empty ids are exempt from that check, so both
// unnamed events stay. With no basketball at all, football fills the four places and F5 is cut.
TEST(HomeLiveSports, LiveEventsBasketballFirstOnceEachAtMostFour) {
    struct Case {
        const char* what;
        std::vector<SportsEvent> basketball, football;
        std::vector<std::string> picked;
    } cases[] = {
        {"finished events are skipped",
         {event("B1", true), event("B2", true), event("B3", true), event("B4", false)},
         {event("F1", true), event("F2", true)},
         {"B1", "B2", "B3", "F1"}},
        {"an id in both lists is taken in the basketball place",
         {event("X", true)},
         {event("F1", true), event("X", true)},
         {"X", "F1"}},
        {"empty ids are never duplicates", {event("", true), event("", true)}, {}, {"unnamed", "unnamed"}},
        {"a failed category counts as empty",
         {},
         {event("F1", true), event("F2", true), event("F3", true), event("F4", true), event("F5", true)},
         {"F1", "F2", "F3", "F4"}},
    };
    for (const Case& c : cases) EXPECT_EQ(eventIds(pickHomeLiveEvents(c.basketball, c.football)), c.picked) << c.what;
}

}  // namespace
}  // namespace zelvik::app::testing

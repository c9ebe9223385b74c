// The home as start-up wires it over the container: the anime row asks AniList's trending list,
// and the AniList row follows the stored link and the account's list.
#include "main/home_wiring.hpp"

#include "core/anilist/anilist_auth_provider.hpp"
#include "core/anilist/anilist_models.hpp"
#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "features/home/providers/home_live_provider.hpp"
#include "main/app_container.hpp"

#include "home_fixture.hpp"
#include "zelvik/testkit/anilist_stand_in.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

namespace json = boost::json;
using S = HomeFeedSection;
using zelvik::testkit::AniListStandIn;
using zelvik::testkit::TmdbStandIn;

// Runs the Qt event loop on the calling thread until `done` holds, since replies and row updates
// arrive as events. `done` is tested before the deadline, so a condition that already holds
// returns true without processing any event; after 30 seconds the result is false, which callers
// wrap in ASSERT_TRUE.
template <typename F>
bool waitUntil(F done) {
    QDeadlineTimer deadline(30'000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The list entry and the media inside it share one id, so the ids expected of a row can be read
// straight from the calls.
AniListMediaEntry entry(std::int64_t id, const std::string& mediaType) {
    AniListMediaEntry e;
    e.mediaId = id;
    e.status = AniListListStatus::current;
    e.media = item(id, mediaType);
    return e;
}

// Each refused link differs from `linked` in one field, so a failing case points to the one
// condition that was dropped.
TEST(HomeAnilistRow, ShowsTheCurrentAnimeOfALinkedAccountOnly) {
    AniListAuthState linked;
    linked.viewer = AniListViewer{7, "Viewer", std::nullopt, std::nullopt};
    linked.accessToken = "tok";
    AniListAuthState noToken = linked;
    noToken.accessToken.reset();
    AniListAuthState emptyToken = linked;
    emptyToken.accessToken = "";
    AniListAuthState noViewer = linked;
    noViewer.viewer.reset();
    // Entry 6 is a movie and must be left out. Id 5 stands before 4, so a row sorted by id would
    // give {4, 5} and fail.
    const std::vector<AniListMediaEntry> current{entry(5, "anilist"), entry(6, "movie"), entry(4, "anilist")};
    struct Case {
        const char* what;
        AniListAuthState link;
        std::vector<std::int64_t> shown;
    } cases[] = {
        {"linked: the anime, in the list's order", linked, {5, 4}},
        {"no token", noToken, {}},
        {"an empty token", emptyToken, {}},
        {"no viewer, entries still cached", noViewer, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(anilistWatchingItems(c.link, current)), c.shown) << c.what;
}

class HomeWiringTest : public StorageTest {
protected:
    TmdbStandIn tmdb;
    AniListStandIn anilist;

    // TmdbConfig is set through a static call and outlives the test, so the defaults are put back
    // for the tests that follow.
    void TearDown() override { TmdbConfig::configure(ServiceConfig::buildDefaults()); }

    // A container on the stand-ins; `linkedUser` stores an AniList link to that user first.
    std::unique_ptr<AppContainer> container(std::optional<std::int64_t> linkedUser) {
        HiveStorageService& s = open();
        Box& box = *s.settingsListenable();
        run(box.put(std::string(ServiceConfig::kTmdbApiUrlKey), json::string(tmdb.api_url())));
        run(box.put(std::string(ServiceConfig::kTmdbImageBaseUrlKey), json::string(tmdb.image_base_url())));
        run(box.put(std::string(ServiceConfig::kTmdbReadTokenKey), json::string(TmdbStandIn::kReadToken)));
        run(box.put(std::string(ServiceConfig::kAnilistApiUrlKey), json::string(anilist.endpoint())));
        if (linkedUser) {
            run(s.setAnilistAccessToken("tok-" + std::to_string(*linkedUser)));
            run(s.setAnilistViewer(AniListViewer{*linkedUser, "Viewer", std::nullopt, std::nullopt}.toMap()));
        }
        // The storage moves into the container, leaving the fixture's own pointer empty; from here
        // on a test reaches it through `app->storage()`.
        return std::make_unique<AppContainer>(std::move(storage), nullptr);
    }
    static std::string media(std::int64_t id) {
        return json::serialize(json::object{{"id", id},
                                            {"title", json::object{{"english", "Show " + std::to_string(id)}}},
                                            {"type", "ANIME"}});
    }
};

TEST_F(HomeWiringTest, TheAnimeRowIsAniListsTrendingPage) {
    for (int id : {31, 32}) anilist.add_media(media(id));
    auto app = container(std::nullopt);
    HomeDependencies deps = homeDependencies(*app, containerIptvLaunch(*app, {}));
    HomeFeedNotifier feed(deps.sections(), &app->storage(), [] { return 5; });
    ASSERT_TRUE(waitUntil([&] { return !feed.state().isLoading; }));
    // The message dereferences the error, which is sound because it is evaluated only when the
    // expectation fails, that is, when an error is present.
    EXPECT_FALSE(feed.state().sectionError(S::anime)) << *feed.state().sectionError(S::anime);
    // An empty row would let the loop below pass without checking anything.
    ASSERT_FALSE(feed.state().items(S::anime).empty());
    for (const MediaItem& i : feed.state().items(S::anime)) EXPECT_EQ(i.mediaType, "anilist");
    const auto browse = anilist.requests("browse");
    // Exactly one request is expected, and the assertion also guards the `browse[0]` below.
    ASSERT_EQ(browse.size(), 1u);
    const json::object variables = json::parse(browse[0].variables).as_object();
    EXPECT_EQ(variables.at("sort"), (json::array{"TRENDING_DESC"}));
    EXPECT_EQ(variables.at("page"), 1);
    EXPECT_EQ(variables.at("perPage"), 24);
    EXPECT_EQ(variables.at("isAdult"), false);
    // The genre must be absent altogether; a null value would fail here too.
    EXPECT_FALSE(variables.contains("genre"));
}

TEST_F(HomeWiringTest, TheAnilistRowFollowsTheStoredLinkAndTheList) {
    for (int id : {41, 42, 43}) anilist.add_media(media(id));
    anilist.add_user("tok-7", 7);
    anilist.set_entry(7, R"({"mediaId":41,"status":"CURRENT","progress":3,"updatedAt":100})");
    anilist.set_entry(7, R"({"mediaId":42,"status":"CURRENT","progress":1,"updatedAt":200})");
    // The newest entry of the three is only planned. Without the status filter it would lead the
    // row, so the expected result is 42 (updated at 200), then 41 (at 100).
    anilist.set_entry(7, R"({"mediaId":43,"status":"PLANNING","updatedAt":300})");
    auto app = container(7);
    HomeProviders* home = makeHomeProviders(*app, homeDependencies(*app, containerIptvLaunch(*app, {})), app.get());
    ASSERT_TRUE(waitUntil([&] { return home->anilistWatching().size() == 2; }));
    EXPECT_EQ(ids(home->anilistWatching()), (std::vector<std::int64_t>{42, 41})) << "most recently updated first";

    run(app->anilistAuth().disconnect());
    // There is no wait here: the row has to be empty by the time `disconnect` has finished.
    EXPECT_TRUE(home->anilistWatching().empty()) << "unlinked: no AniList row";
}

}  // namespace
}  // namespace zelvik::app::testing

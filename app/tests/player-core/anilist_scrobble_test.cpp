// The app's player environment moves the linked user's AniList entry once an anime episode counts
// as watched: once per episode and screen, the title looked up once when the item carries no
// AniList id, nothing without a link.
#include "core/anilist/anilist_auth_provider.hpp"
#include "core/anilist/anilist_auth_service.hpp"
#include "core/constants/service_config.hpp"
#include "features/player/app_tv_player_environment.hpp"
#include "main/app_container.hpp"

#include "../anilist/anilist_fixture.hpp"

#include <gtest/gtest.h>

using namespace zelvik::app;
using namespace zelvik::app::testing;
namespace json = boost::json;

namespace {

// Fixture over the fake AniList server: SetUp moves the storage into an app container, link()
// signs user 7 in, and environment() builds one player environment per simulated screen.
class PlayerAniListScrobble : public AniListTest {
protected:
    std::unique_ptr<AppContainer> container;

    void SetUp() override {
        HiveStorageService& s = open();
        // The API address has to be stored before the storage moves into the container, so that
        // the services built there find the test server.
        run(s.settingsListenable()->put(std::string(ServiceConfig::kAnilistApiUrlKey), json::string(anilist.endpoint())));
        anilist.add_user("tok-7", 7);
        anilist.add_media(anilistMedia(21, "Known Show"));
        // Entry 21 is reached by its id, entry 22 by a title lookup.
        anilist.add_media(anilistMedia(22, "Looked Up"));
        container = std::make_unique<AppContainer>(std::move(storage), nullptr);
    }
    void TearDown() override { container.reset(); }

    // Writes the link to storage, then reloads it, because persisting alone goes through the
    // service and not through the auth object the player environment is given. The ASSERT leaves
    // this helper, not the calling test.
    void link() {
        AniListAuthState state;
        state.viewer = AniListViewer{7, "Viewer 7", std::nullopt, std::string("POINT_10_DECIMAL")};
        state.accessToken = "tok-7";
        run(container->anilistAuthService().persistLink(state));
        run(container->anilistAuth().reloadFromStorage());
        ASSERT_TRUE(container->anilistAuth().linked());
    }
    // The services are passed as raw pointers into the container, so the returned environment must
    // be gone before TearDown drops it.
    std::shared_ptr<TvPlayerEnvironment> environment() {
        TvPlayerServices services;
        services.storage = &container->storage();
        services.settings = &container->settings();
        services.anilist = &container->anilistService();
        services.anilistAuth = &container->anilistAuth();
        services.anilistList = &container->anilistList();
        return makeAppTvPlayerEnvironment(services);
    }
    // 1,300,000 of 1,440,000 is about 90 %, which counts as watched; the unwatched case below
    // passes 60,000, about 4 %.
    static ScrobbleCall watched(std::int64_t episode, std::string title, std::optional<std::int64_t> anilistId) {
        return ScrobbleCall{1'440'000, episode, 1'300'000, std::move(title), 12, anilistId};
    }
};

}  // namespace

TEST_F(PlayerAniListScrobble, AWatchedEpisodeMovesTheEntryOncePerScreen) {
    link();
    auto env = environment();
    env->scrobble(watched(3, "Known Show", 21));
    ASSERT_TRUE(waitUntil([&] { return anilist.entry(7, 21).has_value(); }));
    EXPECT_EQ(json::parse(*anilist.entry(7, 21)).at("progress").to_number<std::int64_t>(), 3);
    EXPECT_TRUE(anilist.requests("ids").empty()) << "an AniList item needs no lookup";

    env->scrobble(watched(3, "Known Show", 21));
    // A condition that never holds makes this a fixed pause, giving a wrongly sent second save
    // time to arrive.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(anilist.requests("save").size(), 1u) << "once per episode and screen";

    // Not yet watched: nothing moves.
    env->scrobble(ScrobbleCall{1'440'000, 4, 60'000, "Known Show", 12, 21});
    // Episode 4 is new to this screen, so the once-per-episode rule cannot be what holds it back.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(anilist.requests("save").size(), 1u);
}

TEST_F(PlayerAniListScrobble, AnItemFromElsewhereIsLookedUpByTitleOnce) {
    link();
    auto env = environment();
    env->scrobble(watched(1, "Looked Up", std::nullopt));
    ASSERT_TRUE(waitUntil([&] { return anilist.entry(7, 22).has_value(); }));
    // The player reports progress on every tick; a call while a scrobble runs is dropped.
    ASSERT_TRUE(waitUntil([&] {
        env->scrobble(watched(2, "Looked Up", std::nullopt));
        const auto e = anilist.entry(7, 22);
        return e && json::parse(*e).at("progress").to_number<std::int64_t>() == 2;
    }));
    // Two episodes without an id share one lookup: the first answer is reused for the second.
    EXPECT_EQ(anilist.requests("ids").size(), 1u);
}

TEST_F(PlayerAniListScrobble, NothingWithoutALink) {
    auto env = environment();
    env->scrobble(watched(3, "Known Show", 21));
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(anilist.requests("save").empty());
    EXPECT_FALSE(anilist.entry(7, 21));
}

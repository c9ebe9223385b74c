// The edge content service and the media origin end to end: Live TV's playlist from the edge and
// a channel played from the media origin, and a tampered resolver tree on the edge that the
// program refuses while it keeps the one it had. Screenshots of each step land in the build tree.
#include "journey.hpp"

#include "zelvik/testkit/fake_edge_service.hpp"
#include "zelvik/testkit/fake_origin.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace zelvik::e2e {
namespace {

namespace fs = std::filesystem;

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class EdgeAndMedia : public Journey {
protected:
    // The manifest of a domain's tree the program's engine keeps in its cache.
    std::string cachedManifest(const std::string& domain) const {
        return fileText(copy.data_dir / "zelvik_engine" / "cache" / domain / "manifest.json");
    }

    // From the home: the hub `below` entries under Home in the navigation, whose list the edge
    // serves at `listPath`, until it shows its first card under the focused first chip (`ready`);
    // then that card, whose stream is fetched as three segments matching `segments` and moves on
    // screen. Screenshots: the hub and the item playing.
    void playFirstCardOfHub(ProgramSession& app, int below, const std::string& listPath, const std::string& segments,
                            const std::string& hub, const std::function<bool(const Picture&)>& ready,
                            const std::string& item) {
        app.press("Down", below);
        app.press("Return");
        EXPECT_TRUE(waitUntil([&] { return !world.edge_service().requests(listPath).empty(); }));
        ASSERT_TRUE(waitToSee(app, "03-" + hub, ready));

        app.press("Down");
        app.press("Return");
        ASSERT_TRUE(waitUntil([&] { return mediaRequests(segments).size() >= 3; }, 60s));
        EXPECT_TRUE(waitForMovingPicture(app, "04-" + item + "-playing", [](const Picture&) { return true; }));
    }
};

// Live TV: the first group chip (the accent's, in a white ring) above the channel's grey tile.
bool showsLiveTv(const Picture& p) {
    return holds(p, 0xFFFFFF, 122, 166, 8, 20, 0.1) && isAccent(p.at(140, 176)) &&
           holds(p, 0x2A2A2A, 140, 236, 200, 20, 0.9, 6);
}

// Sports: the first sport's chip in a white ring above the match's card and its LIVE badge.
bool showsSports(const Picture& p) {
    return holds(p, 0xFFFFFF, 120, 100, 8, 24, 0.1) && isAccent(p.at(134, 176)) && isAccent(p.at(180, 190));
}

// Live TV: the playlist comes from the configured edge, and its channel (AES-128 HLS) plays from
// the media origin.
TEST_F(EdgeAndMedia, LiveTvPlaysAnIptvChannel) {
    ProgramSession app(copy);
    ASSERT_TRUE(reachHome(app));
    // Live TV is six below Home in the navigation; its channel's card sits below the group chips.
    playFirstCardOfHub(app, 6, testkit::FakeEdgeService::kPlaylistPath, R"(/aes/seg(\d+)\.ts)", "live-tv", showsLiveTv,
                       "channel");
    EXPECT_FALSE(world.media().requests("/aes/key.bin").empty());
}

// Sports: the feed comes from the configured edge, and its live match plays through the sports
// tree's wasm resolver, whose stream's segments only its segment decoder makes playable.
TEST_F(EdgeAndMedia, ASportsMatchPlaysThroughTheSegmentDecoder) {
    ProgramSession app(copy);
    ASSERT_TRUE(reachHome(app));
    // Sports is five below Home in the navigation.
    playFirstCardOfHub(app, 5, testkit::FakeEdgeService::kSportsFeedPath, R"(/scrambled/seg(\d+)\.ts)", "sports",
                       showsSports, "match");
}

// The edge serving tampered trees: the synchronisation refuses them with a clear line naming the
// altered file, the engine keeps the trees of the last run, and a film still plays from their
// sources.
TEST_F(EdgeAndMedia, TamperedTreesOnTheEdgeLeaveThePreviousOnes) {
    {
        // The first run takes the edge's tree (revision 1).
        ProgramSession first(copy);
        ASSERT_TRUE(first.waitForWindow());
        ASSERT_TRUE(dismissThemePicker(first));
        ASSERT_TRUE(waitUntil([&] { return first.output().find("[main] Engine sources refreshed after sync") != std::string::npos; },
                              kStartUp));
    }
    const std::string keptVod = cachedManifest("vod"), keptSports = cachedManifest("sports");
    ASSERT_FALSE(keptVod.empty());
    ASSERT_FALSE(keptSports.empty());

    world.serve_tampered_trees();
    world.edge().clear_log();
    ProgramSession app(copy);
    ASSERT_TRUE(app.waitForWindow());
    ASSERT_TRUE(waitUntil([&] { return app.output().find("[main] Background engine sync failed: ZelvikEngineException: SHA-256 mismatch for recipes/") != std::string::npos; },
                          kStartUp));
    EXPECT_FALSE(world.edge().requests("/vod/manifest.json").empty());
    EXPECT_EQ(cachedManifest("vod"), keptVod);
    EXPECT_EQ(cachedManifest("sports"), keptSports);

    // The billboard's film plays through the kept tree's recipe (its page without the revision).
    ASSERT_TRUE(waitToSee(app, "02-home", [](const Picture& p) { return showsHomeWithPosters(p) && navigationFocused(p); },
                          kStartUp));
    app.press("Return");
    ASSERT_TRUE(waitToSee(app, "02-home-billboard", billboardPlayFocused));
    app.press("Return");
    ASSERT_TRUE(waitToSee(app, "03-film-page", showsTitlePage));
    app.press("Return");
    ASSERT_TRUE(waitUntil([&] { return !world.media().requests("/pages/zeus.json").empty(); }));
    for (const auto& request : world.media().requests("/pages/zeus.json"))
        EXPECT_EQ(request.target.find("revision=2"), std::string::npos) << request.target;
    ASSERT_TRUE(waitUntil([&] { return mediaRequests(R"(/hls/[01]/seg(\d+)\.ts)").size() >= 3; }, 60s));
    EXPECT_TRUE(waitForMovingPicture(app, "04-film-playing", [](const Picture&) { return true; }));
}

}  // namespace
}  // namespace zelvik::e2e

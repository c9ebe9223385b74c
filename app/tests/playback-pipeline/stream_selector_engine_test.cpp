// The fastest-stream selector over the real engine on the test network: two origins serve one
// ffmpeg MP4, one at a two-hundredth of the other's rate, each variant holding an engine relay
// session as a source that prepares its stream does; and film sources built from signed recipe
// sources.
#include "features/player/playback_sources.hpp"
#include "features/player/stream_selector.hpp"

#include "core/api/api_client.hpp"
#include "core/services/zelvik_engine_client.hpp"
#include "network_engine_fixture.hpp"
#include "pipeline_fixture.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

using testkit::FakeOrigin;
using testkit::Reply;

testkit::MediaOriginStandIn& media() {
    static auto* origin = new testkit::MediaOriginStandIn();
    return *origin;
}

// The MP4 in 16 KiB pieces, one every `every`.
Reply throttled(std::chrono::milliseconds every) {
    Reply reply = Reply::file_with_ranges(media().folder() / "video.mp4", "video/mp4");
    reply.chunk_size = 16 * 1024;
    reply.chunk_delay = every;
    return reply;
}

// A measurement's time includes connecting, which on a loaded machine takes longer than moving
// the bytes: the slow origin is slower by far more than any connection's delay, so that the fast
// one still measures faster.
Reply fastMp4() { return throttled(5ms); }
Reply slowMp4() { return throttled(1000ms); }

class SelectorOnTheEngine : public ::testing::Test {
protected:
    SelectorOnTheEngine() {
        fast.route("/video.mp4", fastMp4());
        slow.route("/video.mp4", slowMp4());
    }

    // A source whose one 720p variant is the origin's MP4, relayed through its own engine session.
    PlaybackSource source(const std::string& id, const std::string& host) {
        PlaybackSource s;
        s.id = id;
        s.label = id;
        auto client = engine.client;
        s.loadVariants = [client, host](int) -> QCoro::Task<std::vector<StreamVariant>> {
            StreamVariant v;
            v.url = "https://" + host + "/video.mp4";
            v.height = 720;
            v.sessionId = (co_await client->prepareMp4Stream(v.url, {})).sessionId;
            co_return std::vector<StreamVariant>{v};
        };
        return s;
    }

    StreamSelector selector() {
        return StreamSelector(engine.client, 0, 720, {source("slow", "slow.test"), source("fast", "fast.test")},
                              StreamSelectionSpeed::balanced, "movie:Engine");
    }
    std::int64_t activeSessions() const { return engine.activeSessions(); }

    testkit::TestCa ca;
    FakeOrigin fast{ca, {"fast.test"}};
    FakeOrigin slow{ca, {"slow.test"}};
    NetworkEngine engine{ca, {{"fast.test", fast.port()}, {"slow.test", slow.port()}}};
};

TEST_F(SelectorOnTheEngine, PicksTheFastOriginAndLeavesOnlyItsSession) {
    auto s = selector();
    std::vector<std::string> stages;
    auto outcome = run(s.select(CancelToken::create(), [&](const StreamSelectionProgress& p) {
        stages.push_back(std::string(nameOf(p.stage)));
    }));
    ASSERT_TRUE(outcome);
    // The slow source is first in priority order: only a measurement puts the fast one first.
    // (Whether the engine calls its answer degraded depends on the machine's load; not asserted.)
    EXPECT_EQ(outcome->variant.sourceId, "fast");
    EXPECT_EQ(stages.back(), "verifying");
    // Both origins were measured: the engine reached each through the test network.
    EXPECT_FALSE(fast.requests("/video.mp4").empty());
    EXPECT_FALSE(slow.requests("/video.mp4").empty());

    const std::string kept = outcome->sessionId.value_or(outcome->variant.sessionId.value_or(""));
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(activeSessions(), 1);
    run(engine.client->closeSession(kept));
    EXPECT_EQ(activeSessions(), 0);
}

TEST_F(SelectorOnTheEngine, CancelledWhileMeasuringLeavesNoSession) {
    auto s = selector();
    auto token = CancelToken::create();
    auto outcome = run(s.select(token, [&](const StreamSelectionProgress& p) {
        if (p.stage == StreamSelectionStage::probing) token->cancel(QStringLiteral("Fastest-stream dialog closed"));
    }));
    EXPECT_FALSE(outcome);
    EXPECT_EQ(activeSessions(), 0);
}

}  // namespace
}  // namespace zelvik::app::testing

namespace zelvik::app::testing {
namespace {

// Film sources built from the engine's own listing of signed recipe sources: each recipe reads a
// page on the catalogue origin naming its MP4, one on the fast origin and one on the slow one.
class FilmSourcesOnTheEngine : public ::testing::Test {
protected:
    FilmSourcesOnTheEngine() {
        fast.route("/video.mp4", fastMp4());
        slow.route("/video.mp4", slowMp4());
        // The first source by priority is the slow one: only the measurement puts Zeus first.
        pages.route("/hermes.json", Reply::text(R"({"stream":"https://slow.test/video.mp4"})", 200, "application/json"));
        pages.route("/zeus.json", Reply::text(R"({"stream":"https://fast.test/video.mp4"})", 200, "application/json"));
    }

    testkit::TestCa ca;
    FakeOrigin fast{ca, {"fast.test"}};
    FakeOrigin slow{ca, {"slow.test"}};
    FakeOrigin pages{ca, {"pages.test"}};
    testkit::SignedSources signedSources;
    NetworkEngine engine{ca,
                         {{"fast.test", fast.port()}, {"slow.test", slow.port()}, {"pages.test", pages.port()}},
                         nullptr,
                         &signedSources,
                         {{"zeus", {"movie"}, 10, "https://pages.test/zeus.json"},
                          {"hermes", {"movie", "tv"}, 5, "https://pages.test/hermes.json"},
                          {"iris", {"tv"}, 20, "https://pages.test/iris.json"}}};
};

TEST_F(FilmSourcesOnTheEngine, ResolveThroughTheirRecipesAndTheFastestPlays) {
    PlaybackSourcesContext context{engine.client, run(engine.client->listSources(std::string("video"), std::nullopt))};
    auto sources = buildMovieSources(context, {}, 4242);
    std::vector<std::string> ids;
    for (const auto& s : sources) ids.push_back(s.id + "/" + s.label);
    // The film's sources by priority (smaller first) with their known labels; the series-only one is left out.
    EXPECT_EQ(ids, (std::vector<std::string>{"hermes/Hermes", "zeus/Zeus"}));

    // Resolving the recipes may take a loaded machine longer than the app's budget leaves: only
    // the engine's own measurement limits are kept.
    const StreamSelector::Tuning tuning{StreamSelectionTiming{60s, 30s}, std::nullopt};
    StreamSelector selector(engine.client, 0, 1080, sources, StreamSelectionSpeed::balanced, "movie:Signed", tuning);
    auto outcome = run(selector.select(CancelToken::create(), [](const StreamSelectionProgress&) {}));
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->variant.sourceId, "zeus");
    // Each recipe fetched its page once per resolution.
    EXPECT_EQ(pages.requests("/zeus.json").size(), 1u);
    EXPECT_EQ(pages.requests("/hermes.json").size(), 1u);
    EXPECT_TRUE(pages.requests("/iris.json").empty());
    if (outcome->sessionId) run(engine.client->closeSession(*outcome->sessionId));
    EXPECT_EQ(engine.activeSessions(), 0);
}

}  // namespace
}  // namespace zelvik::app::testing

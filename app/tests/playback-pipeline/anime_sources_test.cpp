// Anime sources on a scripted engine: episode targets (direct sources, provider numbers, made-up
// episodes), one catalogue lookup per source and build, the other audio mode on failure, the
// "artemis" path through the anime source service, and the fallback loader.
#include "features/player/anime_sources.hpp"

#include "core/services/hianime_service.hpp"
#include "pipeline_fixture.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

namespace eb = zelvik::engine_binding;
namespace json = boost::json;
using zelvik::testkit::ScriptedEngineClient;

// Tests script the engine through the members below. The handlers installed in SetUp capture this
// and read those members on each call, so a test can change failingModes or variantsReply between
// two requests without installing a new handler.
class AnimeSourcesTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedEngineClient> engine = std::make_shared<ScriptedEngineClient>();
    std::unique_ptr<HiAnimeService> hianime;
    // Reaches the sources through a callback rather than as a copied string, so the value that
    // counts is the one held when that callback is called.
    std::string mode = "sub";
    std::set<std::string> failingModes;  // resolve and variants fail in these modes
    json::value variantsReply = nullptr;

    void SetUp() override {
        // The last argument is the priority. "demeter_catalog" is of kind "html", not a playable
        // source: it is the target that answers the title lookup made for "demeter", while the
        // "video" entries are the ones tests play.
        engine->sources = {ScriptedEngineClient::source("demeter_catalog", "html", {"anime"}, 0),
                           ScriptedEngineClient::source("demeter", "video", {"anime"}, 1),
                           ScriptedEngineClient::source("hades", "video", {"anime"}, 2),
                           ScriptedEngineClient::source("artemis", "video", {"anime"}, 3)};
        // One handler serves three requests, told apart by "mode". Anything that is neither a
        // search nor an episode list counts as a variants request and must carry "audioMode",
        // because at() throws on a missing key.
        engine->onInvoke = [this](const std::string& id, const json::object& params) -> json::value {
            const std::string m(params.at("mode").as_string());
            // Only the catalogue entry finds a title. Other ids get a JSON null, which stands for
            // no match; the "hestia" case below relies on that.
            if (m == "searchBestMatch") return id == "demeter_catalog" ? json::value{{"id", "d-7"}} : json::value();
            // The numbers are strings on purpose: two are zero-padded and one is no number at all,
            // so both the numeric comparison and the fall back to list position can be exercised.
            if (m == "fetchEpisodes")
                return json::parse(R"([{"id": "ep-a", "number": "01"}, {"id": "ep-b", "number": "02"},
                                       {"id": "ep-x", "number": "special"}])");
            if (failingModes.count(std::string(params.at("audioMode").as_string())))
                throw eb::ZelvikEngineException("variants down");
            return variantsReply;
        };
        // Here "mode" is the audio mode, unlike in the invoke handler. The URL repeats source id
        // and mode, so a test can read from the result which attempt succeeded. For "artemis" the
        // URL stays empty, meaning the engine has no stream for it.
        engine->onResolve = [this](const std::string& id, const std::optional<std::string>&, const json::object& p) {
            const std::string m(p.at("mode").as_string());
            if (failingModes.count(m)) throw eb::ZelvikEngineException("resolver down");
            eb::PreparedStream s;
            if (id != "artemis") s.url = "https://a.example/" + id + "/" + m + ".m3u8";
            return s;
        };
        // The address given here is the one expected back as the Referer header of streams that
        // come through the service.
        hianime = std::make_unique<HiAnimeService>(HiAnimeServiceOptions{engine, nullptr, "https://anime.example/"});
    }

    // The context holds a raw pointer to the service and a lambda over this, so sources built from
    // it must not be used after the fixture is gone.
    AnimeSourcesContext context() {
        AnimeSourcesContext c;
        c.playback = {engine, engine->sources};
        c.hianime = hianime.get();
        c.audioMode = [this] { return mode; };
        return c;
    }
    // The fixed values reappear in the expectations: 5114 is the animeId sent by direct sources,
    // the two titles are the lookup's parameters, and 121 is the malId stamped on streams and
    // variants. A new call makes a new build, with its own lookup.
    std::vector<PlaybackSource> build(std::optional<AnimeEpisodesState> state = std::nullopt,
                                      std::optional<std::vector<TvEpisode>> episodes = std::nullopt) {
        return buildAnimeSources(context(), 5114, {std::nullopt, "Fullmetal Alchemist", "FMA"}, std::move(state),
                                 std::move(episodes), 121);
    }
    // Returns a copy, so a test may take one source out of a temporary list and keep using its
    // callbacks. A missing id throws instead of giving an empty source, whose callbacks could not
    // be called.
    PlaybackSource sourceNamed(const std::vector<PlaybackSource>& sources, const std::string& id) {
        for (const auto& s : sources)
            if (s.id == id) return s;
        throw std::logic_error("no source " + id);
    }
    // Drops title searches and episode lists and keeps the rest in call order, as "id params". The
    // contains() test has to come first because at() throws when the key is absent. Since the
    // params are compared as serialized text, the order of their keys is part of what the tests
    // fix.
    std::vector<std::string> sentParams(const std::string& function) const {
        std::vector<std::string> out;
        for (const auto& c : engine->callsOf(function))
            if (!c.params.contains("mode") || c.params.at("mode") != "searchBestMatch")
                if (!c.params.contains("mode") || c.params.at("mode") != "fetchEpisodes")
                    out.push_back(c.sourceId + " " + json::serialize(c.params));
        return out;
    }
};

// A direct source needs no provider ids: the AniList id and the episode number go out as they are.
// Index 0 finds the one listed episode and sends its number 9, not 1; index 3 has no entry and
// sends 3 + 1 = 4.
TEST_F(AnimeSourcesTest, DirectSourcesSendTheAniListIdAndTheNumberWithoutALookup) {
    TvEpisode e;
    e.episodeNumber = 9;
    const auto sources = build(std::nullopt, std::vector<TvEpisode>{e});
    const auto stream = run(sourceNamed(sources, "hades").resolveStream(0));
    EXPECT_EQ(stream.url, "https://a.example/hades/sub.m3u8");
    EXPECT_EQ(stream.malId, 121);
    run(sourceNamed(sources, "hades").loadStream(3));  // beyond the list: index + 1
    EXPECT_EQ(sentParams("resolveSource"),
              (std::vector<std::string>{R"(hades {"animeId":"5114","episodeId":"9","episodeNumber":"9","mode":"sub"})",
                                        R"(hades {"animeId":"5114","episodeId":"4","episodeNumber":"4","mode":"sub"})"}));
    // Neither a title search nor an episode list may be requested, and both would show up as
    // invokeSource calls.
    EXPECT_TRUE(engine->callsOf("invokeSource").empty());
}

// Indexes are zero-based, so loadStream(1) wants episode 2. The number is first compared by value,
// then the index is used as a position in the provider's list, and last the bare number is sent as
// both id and number. "d-7" in all three requests is the id found by the catalogue lookup.
TEST_F(AnimeSourcesTest, ProviderEpisodesByNumberByIndexOrMadeUp) {
    const auto demeter = sourceNamed(build(), "demeter");
    run(demeter.loadStream(1));  // "02" spells 2
    run(demeter.loadStream(2));  // no episode 3: the provider's third entry
    run(demeter.loadStream(5));  // neither: the number itself
    EXPECT_EQ(sentParams("resolveSource"),
              (std::vector<std::string>{
                  R"(demeter {"animeId":"d-7","episodeId":"ep-b","episodeNumber":"02","mode":"sub"})",
                  R"(demeter {"animeId":"d-7","episodeId":"ep-x","episodeNumber":"special","mode":"sub"})",
                  R"(demeter {"animeId":"d-7","episodeId":"6","episodeNumber":"6","mode":"sub"})"}));
}

TEST_F(AnimeSourcesTest, OneLookupPerSourceAndBuildEvenWhenCallbacksRunTogether) {
    const auto sources = build();
    const auto demeter = sourceNamed(sources, "demeter");
    // All three calls are made before any is awaited, and index 0 appears twice. A lookup stored
    // only once its answer had arrived could be sent again by the second and third call.
    std::vector<QCoro::Task<StreamRecord>> together;
    for (int index : {0, 1, 0}) together.push_back(demeter.loadStream(index));
    runAll(std::move(together));
    // Variants must reuse the match the streams found, so this call may not raise the count
    // either.
    run(demeter.loadVariants(0));
    int lookups = 0;
    // Episode lists also travel as invokeSource, hence the filter on the mode before counting.
    for (const auto& c : engine->callsOf("invokeSource"))
        if (c.params.at("mode") == "searchBestMatch") {
            ++lookups;
            EXPECT_EQ(json::serialize(c.params), R"({"mode":"searchBestMatch","title":"FMA","romajiTitle":"Fullmetal Alchemist"})");
        }
    EXPECT_EQ(lookups, 1);

    // The title page's state answers first: no lookup at all.
    engine->calls.clear();
    AnimeEpisodesState state;
    // A match under the source's own id replaces the search, but the episode list is still needed:
    // the first invoke is now "fetchEpisodes", and "page-9" goes out as the animeId.
    state.matches["demeter"] = {"demeter", "page-9", {}};
    run(sourceNamed(build(state), "demeter").loadStream(0));
    EXPECT_EQ(engine->callsOf("invokeSource").at(0).params.at("mode"), "fetchEpisodes");
    EXPECT_EQ(engine->callsOf("resolveSource").at(0).params.at("animeId"), "page-9");
}

// "hades" is used for the mode switch because it does no lookup, so its recorded calls are the
// playback attempts alone. The set mode goes first and the other one follows only after an engine
// failure.
TEST_F(AnimeSourcesTest, TheOtherModeIsTriedOnceAndNoMatchIsNotRetried) {
    mode = "dub";
    failingModes = {"dub"};
    const auto hades = sourceNamed(build(), "hades");
    EXPECT_EQ(run(hades.loadStream(0)).url, "https://a.example/hades/sub.m3u8");
    // Setting the reply after the source was built works because the handler reads the member on
    // each call.
    variantsReply = json::parse(R"([{"url": "https://v/1.m3u8", "height": 720}])");
    const auto variants = run(hades.loadVariants(0));
    ASSERT_EQ(variants.size(), 1u);
    // The scripted reply has no malId, so this value can only come from the build.
    EXPECT_EQ(variants[0].malId, 121);
    const auto invoked = engine->callsOf("invokeSource");
    // The order matters as much as the values: "dub" is asked for and throws, then "sub" is asked
    // for and gives the one variant.
    EXPECT_EQ(invoked.at(0).params.at("audioMode"), "dub");
    EXPECT_EQ(invoked.at(1).params.at("audioMode"), "sub");

    // With both modes down there is nothing left to try, and the engine's exception reaches the
    // caller.
    failingModes = {"dub", "sub"};
    EXPECT_THROW(run(hades.resolveStream(0)), eb::ZelvikEngineException);

    // A source whose catalogue has no match: its own error, and no variants without a retry.
    engine->sources.push_back(ScriptedEngineClient::source("hestia", "video", {"anime"}, 4));
    const auto hestia = sourceNamed(build(), "hestia");
    // A plain EXPECT_THROW would check the type only; the message is caught and compared because
    // it has to name the source.
    try {
        run(hestia.loadStream(0));
        ADD_FAILURE() << "no failure";
    } catch (const NoAnimeCatalogMatch& e) {
        EXPECT_STREQ(e.what(), "No match for anime source hestia");
    }
    // Clears the resolves made earlier in this test, so the check below sees only what
    // loadVariants did. A missing match gives an empty list there, while loadStream throws for the
    // same cause.
    engine->calls.clear();
    EXPECT_TRUE(run(hestia.loadVariants(0)).empty());
    EXPECT_TRUE(engine->callsOf("resolveSource").empty());
}

TEST_F(AnimeSourcesTest, ArtemisFallsBackToTheAnimeSourceServiceAndTheFallbackLoaderPlaysSub) {
    mode = "dub";
    AnimeEpisodesState state;
    state.primaryId = "p-1";  // no matches: "artemis" takes the primary id
    // Replaces the handler from SetUp. Only "demeter" resolves, and its URL carries the animeId
    // and the mode, so the expected address proves that the primary id "p-1" and the "dub" mode
    // travelled through the service.
    engine->onResolve = [](const std::string& id, const std::optional<std::string>&, const json::object& p) {
        eb::PreparedStream s;
        // The engine's own "artemis" answers nothing; the service's pair resolves.
        if (id == "demeter") s.url = "https://svc.example/" + std::string(p.at("animeId").as_string()) + "/" +
                                     std::string(p.at("mode").as_string()) + ".m3u8";
        return s;
    };
    const auto artemis = sourceNamed(build(state), "artemis");
    const auto stream = run(artemis.loadStream(0));
    EXPECT_EQ(stream.url, "https://svc.example/p-1/dub.m3u8");
    EXPECT_EQ(stream.headers.at("Referer"), "https://anime.example/");
    EXPECT_EQ(stream.malId, 121);

    // The mode is still "dub" here, yet the loader must ask for "sub". Without an episodes state
    // there is no id to play, so the builder returns an empty function and callers have to test it
    // before calling.
    const auto loader = buildArtemisFallbackResolver(context(), state, 121);
    ASSERT_TRUE(loader);
    EXPECT_EQ(run(loader(0)).url, "https://svc.example/p-1/sub.m3u8");
    EXPECT_FALSE(buildArtemisFallbackResolver(context(), std::nullopt, 121));
}

// The primary id stands in for "artemis" alone, and only while no matches are stored: adding one
// for "demeter" takes the "artemis" answer away again. The last line checks that "demeter" maps to
// its catalogue id even when the first argument is empty.
TEST(AnimeEpisodesStateTest, MatchForAndTheCatalogueTarget) {
    AnimeEpisodesState state;
    EXPECT_FALSE(state.matchFor("artemis"));
    state.primaryId = "p";
    EXPECT_EQ(state.matchFor("artemis"), (AnimeProviderMatch{"artemis", "p", {}}));
    EXPECT_FALSE(state.matchFor("demeter"));
    state.matches["demeter"] = {"demeter", "d", {}};
    EXPECT_FALSE(state.matchFor("artemis"));
    EXPECT_EQ(resolveAnimeCatalogTarget({}, "demeter"), "demeter_catalog");
}

}  // namespace
}  // namespace zelvik::app::testing

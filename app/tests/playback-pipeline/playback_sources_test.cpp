// Source availability, ordering, the audio mode, and film and episode sources on a scripted
// engine: request maps, the variants reply read field by field, the fall back to one resolved
// stream, and the subtitle lists that come with variants.
#include "features/player/playback_sources.hpp"

#include "core/storage/hive_storage/settings_notifier.hpp"
#include "pipeline_fixture.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

namespace eb = zelvik::engine_binding;
namespace json = boost::json;
using zelvik::testkit::ScriptedEngineClient;

// Keeps the order, so one comparison checks both which sources were kept and how they were sorted.
std::vector<std::string> ids(const std::vector<AvailableSource>& sources) {
    std::vector<std::string> out;
    for (const auto& s : sources) out.push_back(s.id);
    return out;
}

// Defaults to films and series; an anime source has to pass its own types.
eb::SourceDto video(std::string id, std::int64_t priority, std::vector<std::string> types = {"movie", "tv"}) {
    return ScriptedEngineClient::source(std::move(id), "video", std::move(types), priority);
}

// Each list entry is there to be dropped for one reason or to be sorted. "kraken" appears twice,
// and the "html" one has the better priority: if it were let in, the id would show up first
// instead of last.
TEST(SourceAvailabilityTest, FilterOrderLabelsAndFallbacks) {
    auto needsDecoder = video("hermes", 1);
    needsDecoder.requiredDecoder = "aes";
    auto disabled = video("zeus", 0);
    disabled.enabled = false;
    const std::vector<eb::SourceDto> list = {video("poseidon", 5), needsDecoder, disabled, video("athena", 3),
                                             ScriptedEngineClient::source("kraken", "html", {"movie"}, 0),
                                             video("kraken", 9), video("ani", 0, {"anime"})};
    auto withEngine = [](const std::string&) { return true; };
    auto without = [](const std::string&) { return false; };

    // No drama match drops "athena", "zeus" is disabled and "ani" serves only anime. What is left
    // comes by rising priority: 1, 5, 9.
    EXPECT_EQ(ids(availableSourceIdentities(false, &list, "movie", withEngine)),
              (std::vector<std::string>{"hermes", "poseidon", "kraken"}));
    // The first argument now admits "athena", and a decoder callback that answers false drops
    // "hermes", the only entry that requires one. The priorities left are 3, 5, 9.
    EXPECT_EQ(ids(availableSourceIdentities(true, &list, "tv", without)),
              (std::vector<std::string>{"athena", "poseidon", "kraken"}));
    const auto labelled = availableSourceIdentities(false, &list, "movie", {});
    EXPECT_EQ(labelled.front(), (AvailableSource{"hermes", "Hermes"}));  // an absent callback admits
    // An id without a display name of its own gets a label made from the id.
    EXPECT_EQ(labelled.back(), (AvailableSource{"kraken", "kraken source"}));

    // Nothing kept, an empty list and no list all give the fallback; "athena" alone without a
    // match gives nothing.
    const std::vector<std::string> fallback = {"zeus", "hermes", "poseidon"};
    const std::vector<eb::SourceDto> none, animeOnly = {video("ani", 0, {"anime"})}, athenaOnly = {video("athena", 0)};
    EXPECT_EQ(ids(availableSourceIdentities(false, &animeOnly)), fallback);
    EXPECT_EQ(ids(availableSourceIdentities(false, &none)), fallback);
    EXPECT_EQ(ids(availableSourceIdentities(false)), fallback);
    // With a drama match the fallback list also starts with "athena".
    EXPECT_EQ(ids(availableSourceIdentities(true))[0], "athena");
    // This differs from the anime-only list above: "athena" would qualify but is held back for
    // want of a match, and that must not bring in the fallback.
    EXPECT_TRUE(availableSourceIdentities(false, &athenaOnly).empty());

    // Anime has its own filter and its own fallback list, used when the engine lists nothing.
    EXPECT_EQ(ids(availableAnimeSourceIdentities(withEngine, list)), (std::vector<std::string>{"ani"}));
    EXPECT_EQ(ids(availableAnimeSourceIdentities(withEngine, none)),
              (std::vector<std::string>{"artemis", "demeter", "hestia", "dionysus"}));

    // The callback answers by whether there is an engine at all: any decoder name is accepted with
    // one and refused without.
    EXPECT_TRUE(decoderAvailability(std::make_shared<ScriptedEngineClient>())("any"));
    EXPECT_FALSE(decoderAvailability(nullptr)("any"));
}

// The chosen source is moved, not swapped: index 2 of "abc" gives "cab", where a swap would give
// "cba". Index 0, a negative index and one past the end leave the order as it was.
TEST(SourceAvailabilityTest, PreferredSourceMovesToTheFront) {
    std::vector<PlaybackSource> sources(3);
    sources[0].id = "a";
    sources[1].id = "b";
    sources[2].id = "c";
    auto order = [&](int index) {
        std::string out;
        for (const auto& s : orderPlaybackSources(sources, index)) out += s.id;
        return out;
    };
    EXPECT_EQ(order(2), "cab");
    EXPECT_EQ(order(1), "bac");
    for (int index : {0, -1, 3}) EXPECT_EQ(order(index), "abc") << index;
}

class AnimeAudioModeTest : public StorageTest {};

// setMode overrides the mode without touching the setting, and the next change of the setting wins
// over it. The setting starts at "sub", so it is moved to "dub" first; writing "sub" straight away
// would be no change.
TEST_F(AnimeAudioModeTest, FollowsTheSettingEvenAfterAScreenSetIt) {
    auto& storage = open();
    SettingsNotifier settings(storage);
    AnimeAudioMode mode(settings);
    EXPECT_EQ(mode.mode(), "sub");
    mode.setMode("dub");
    EXPECT_EQ(mode.mode(), "dub");
    run(settings.setPreferredAnimeAudio("dub"));
    run(settings.setPreferredAnimeAudio("sub"));
    EXPECT_EQ(mode.mode(), "sub");
}

class FilmSourcesTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedEngineClient> engine = std::make_shared<ScriptedEngineClient>();
    // Reads the engine's list at each call, so it reflects the sources set up by then.
    PlaybackSourcesContext context() { return {engine, engine->sources}; }
    AsianDramaShow show(std::string url, std::string title) {
        AsianDramaShow s;
        s.url = std::move(url);
        s.title = std::move(title);
        return s;
    }
    // The two sources cover both request shapes: "athena" needs a drama match and sends it along,
    // "zeus" does without. Resolved streams carry a session of the form "res-" plus the id, which
    // sets them apart from scripted variants.
    void SetUp() override {
        engine->sources = {video("athena", 0), video("zeus", 1)};
        engine->onResolve = [](const std::string& id, const std::optional<std::string>&, const json::object&) {
            eb::PreparedStream s;
            s.sourceId = id;
            s.url = "https://r.example/" + id + ".m3u8";
            s.headers = {{"Referer", "https://r.example/"}};
            s.sessionId = "res-" + id;
            return s;
        };
    }
};

TEST_F(FilmSourcesTest, RequestMapsInOrderWithTheFirstDramaMatchForAthenaOnly) {
    // Two shows are offered but only the first may be sent, and only to "athena".
    auto sources = buildMovieSources(context(), {show("https://d/1", "One"), show("https://d/2", "Two")}, 603);
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].serverId, "athena");
    EXPECT_EQ(sources[1].label, "Zeus");
    // Film sources leave this callback empty; they are played through loadStream.
    EXPECT_FALSE(sources[0].resolveStream);
    const auto stream = run(sources[0].loadStream(0));
    EXPECT_EQ(stream.url, "https://r.example/athena.m3u8");
    EXPECT_EQ(stream.sessionId, "res-athena");
    run(sources[1].loadStream(0));
    const auto calls = engine->callsOf("resolveSource");
    EXPECT_EQ(json::serialize(calls[0].params), R"({"tmdbId":603,"show":{"url":"https://d/1","title":"One"}})");
    EXPECT_EQ(json::serialize(calls[1].params), R"({"tmdbId":603})");  // no "imdbId" key at all
    EXPECT_EQ(calls[0].mediaType, "movie");

    // Without a match "athena" is never built.
    EXPECT_EQ(buildMovieSources(context(), {}, 603, "tt1").size(), 1u);
    engine->calls.clear();
    run(buildMovieSources(context(), {}, 603, "tt1")[0].loadStream(0));
    EXPECT_EQ(json::serialize(engine->calls[0].params), R"({"tmdbId":603,"imdbId":"tt1"})");
}

TEST_F(FilmSourcesTest, EpisodeVariantsAreReadFieldByField) {
    // Two episodes of one season, so the index passed to a callback can be told from the number
    // that is sent: index 1 asks for episode 6.
    TvEpisode e1, e2;
    e1.seasonNumber = 2;
    e1.episodeNumber = 5;
    e2.seasonNumber = 2;
    e2.episodeNumber = 6;
    // Of the five entries two are usable. The one without a url, the bare number and the null url
    // are skipped one by one without spoiling the rest. The first entry also holds a fractional
    // height, cut to 1080, and a numeric header, turned into the text "5".
    engine->onInvoke = [](const std::string&, const json::object&) {
        return json::parse(R"([
            {"url": "https://v/1080.m3u8", "height": 1080.9, "declaredBandwidthBps": 4000000,
             "headers": {"Referer": "https://v/", "X-N": 5}, "proxyDecoderId": "aes", "proxyParams": {"k": 1},
             "sessionId": "v1", "malId": 7,
             "subtitlesUrl": "https://v/en.srt", "subtitles": [{"file": "https://v/a.vtt", "srclang": "fr"}]},
            {"headers": {}}, 5, {"url": null}, {"url": "https://v/480.m3u8"}])");
    };
    auto sources = buildEpisodeSources(context(), {show("https://d/1", "One")}, {e1, e2}, 1399);
    // The same reply goes to both sources, so the missing subtitles here are a choice made per
    // source: "zeus" ignores the fields that "athena" reads below.
    const auto variants = run(sources[1].loadVariants(1));  // zeus: no subtitle fields
    ASSERT_EQ(variants.size(), 2u);
    EXPECT_EQ(variants[0].height, 1080);
    EXPECT_EQ(variants[0].declaredBandwidthBps, 4000000);
    EXPECT_EQ(variants[0].headers.at("X-N"), "5");
    EXPECT_EQ(variants[0].proxyDecoderId, "aes");
    EXPECT_EQ(json::serialize(*variants[0].proxyParams), R"({"k":1})");
    EXPECT_EQ(variants[0].sessionId, "v1");
    EXPECT_EQ(variants[0].malId, 7);
    EXPECT_EQ(variants[0].sourceLabel, "Zeus");
    EXPECT_FALSE(variants[0].subtitlesUrl);
    EXPECT_TRUE(variants[0].subtitles.empty());
    EXPECT_EQ(json::serialize(engine->calls.back().params),
              R"({"mode":"variants","tmdbId":1399,"season":2,"episode":6})");

    const auto athena = run(sources[0].loadVariants(0));
    EXPECT_EQ(athena[0].subtitlesUrl, "https://v/en.srt");
    // The track's address is under "file" and its language under "srclang". Its referer is taken
    // from the variant's own headers, as the subtitle entry has none.
    ASSERT_EQ(athena[0].subtitles.size(), 1u);
    EXPECT_EQ(athena[0].subtitles[0].language, "fr");
    EXPECT_EQ(athena[0].subtitles[0].referer, "https://v/");
    EXPECT_EQ(json::serialize(engine->calls.back().params),
              R"({"mode":"variants","tmdbId":1399,"season":2,"episode":5,"show":{"url":"https://d/1","title":"One"}})");

    // Index 2 lies past the two episodes. The error reaches the caller as out_of_range instead of
    // a request for an episode that does not exist.
    EXPECT_THROW(run(sources[1].loadStream(2)), std::out_of_range);
}

TEST_F(FilmSourcesTest, UnusableVariantRepliesFallBackToOneResolvedStream) {
    // Three ways to be unusable: no entry with a url, a height of the wrong type, and an object
    // where a list is expected. The second has a good url, but the wrong type still discards the
    // reply.
    for (const char* reply : {R"([{"headers": {}}])", R"([{"url": "https://v/1", "height": "720"}])", R"({"url": "x"})"}) {
        engine->onInvoke = [reply](const std::string&, const json::object&) { return json::parse(reply); };
        const auto variants = run(buildMovieSources(context(), {}, 1)[0].loadVariants(0));
        ASSERT_EQ(variants.size(), 1u) << reply;
        EXPECT_EQ(variants[0].url, "https://r.example/zeus.m3u8");
        // The resolver's session proves that the single variant came from resolving and not from
        // the reply. Its height stays unset, since a resolved stream does not tell it.
        EXPECT_EQ(variants[0].sessionId, "res-zeus");
        EXPECT_FALSE(variants[0].height);
    }
    // The engine answering nothing: "Source unavailable".
    engine->onResolve = [](const auto&, const auto&, const auto&) { return eb::PreparedStream{}; };
    auto source = buildMovieSources(context(), {}, 1)[0];
    try {
        run(source.loadVariants(0));
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Source unavailable");
    }
    EXPECT_THROW(run(source.loadStream(0)), std::runtime_error);
    // Without an engine neither step is tried.
    EXPECT_THROW(run(buildMovieSources({nullptr, {}}, {}, 1)[0].loadStream(0)), std::runtime_error);
}

// Ids are numbered by position in the raw list, not by the tracks kept: the second entry has no
// address and is dropped, so the third is still "athena-2". A kept track's id therefore does not
// depend on whether its neighbours were usable.
TEST(SubtitleListTest, TracksKeepTheirPositionAndTheUrlGivesOneEnglishTrack) {
    const auto raw = json::parse(R"([{"url": "https://s/a.SRT", "lang": "es", "label": "  "},
                                     {"label": "no url"},
                                     {"src": "https://s/c.vtt", "label": "Director"},
                                     "junk"])");
    const auto tracks = parseSubtitlesList(std::nullopt, {{"referer", "lower"}}, &raw, "athena");
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].id, "athena-0");
    // The format comes from the extension in lower case, and a blank label gives way to the name
    // of the language.
    EXPECT_EQ(tracks[0].format, "srt");
    EXPECT_EQ(tracks[0].label, "Spanish");
    EXPECT_FALSE(tracks[0].referer);  // the exact key only
    EXPECT_EQ(tracks[1].id, "athena-2");
    // An entry without a language gets "und", and its own label is kept.
    EXPECT_EQ(tracks[1].language, "und");
    EXPECT_EQ(tracks[1].label, "Director");

    // An empty list counts like no list, so the single url becomes the track, assumed to be
    // English and given the id suffix "default".
    const json::value empty = json::array();
    const auto single = parseSubtitlesList("https://s/main.vtt", {{"Referer", "https://s/"}}, &empty, "athena");
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0], (SubtitleTrack{"athena-default", "athena", "en", "English", "https://s/main.vtt", "vtt",
                                        "https://s/", false}));
    // An empty url is no url: with no list either, the result has no tracks.
    EXPECT_TRUE(parseSubtitlesList("", {}, nullptr, "athena").empty());
}

}  // namespace
}  // namespace zelvik::app::testing

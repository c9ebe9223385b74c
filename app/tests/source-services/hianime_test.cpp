// The anime source service against a scripted engine: source pairs and the registered
// catalogue, the title search on other catalogues, episodes and their cache, streams with their
// defaults, and variants (the engine's, else a master playlist from the media origin split into
// its entries, else the single stream).
#include "core/services/hianime_service.hpp"

#include "address_check_fixture.hpp"
#include "source_fixture.hpp"
#include "zelvik/testkit/scripted_engine_client.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

namespace json = boost::json;
using zelvik::testkit::Reply;
using zelvik::testkit::ScriptedEngineClient;

// The origin is started on first use and kept until the process ends, so all tests share one port
// and one request log. Request counts for a path therefore add up across the tests that use it.
testkit::MediaOriginStandIn& media() {
    static auto* origin = [] {
        auto* o = new testkit::MediaOriginStandIn();
        // The lower-case playlist file is served under a capitalised path, so a test can check the
        // extension match without a second file.
        o->origin().route("/hls/MASTER.M3U8",
                          Reply::file_with_ranges(o->folder() / "hls" / "master.m3u8", "application/vnd.apple.mpegurl"));
        // The address looks like a playlist and the status is 200, so only the content shows that
        // this is not one.
        o->origin().route("/bot/index.m3u8", Reply::text("<html><title>Just a moment...</title></html>", 200, "text/html"));
        return o;
    }();
    return *origin;
}

constexpr const char* kReferer = "https://anime.example/";

// Tests fill the three maps and the scripted callbacks look them up at call time, so replies can
// change between two calls on the same service. The callbacks capture this fixture and must not be
// used after it ends.
class HiAnimeTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedEngineClient> engine = std::make_shared<ScriptedEngineClient>();
    std::map<std::string, json::value> episodeReplies;  // catalogue id -> fetchEpisodes reply
    std::map<std::string, json::value> variantReplies;  // video id -> variants reply
    std::map<std::string, std::string> streams;         // video id -> resolved URL

    void SetUp() override {
        // A video source and a catalogue form a pair when the catalogue's id is the source's id
        // plus "_catalog". Two pairs are usable: hestia's video source is disabled and zeus has
        // none. The trailing numbers give the order in which sources are tried.
        engine->sources = {
            ScriptedEngineClient::source("artemis_catalog", "html", {"anime"}, 1),
            ScriptedEngineClient::source("demeter_catalog", "html", {"anime"}, 2),
            ScriptedEngineClient::source("hestia_catalog", "html", {"anime"}, 3),
            ScriptedEngineClient::source("zeus_catalog", "html", {"anime"}, 4),
            ScriptedEngineClient::source("artemis", "video", {"anime"}, 1),
            ScriptedEngineClient::source("demeter", "video", {"anime"}, 2),
            ScriptedEngineClient::source("hestia", "video", {"anime"}, 3, false),
        };
        engine->onInvoke = [this](const std::string& id, const json::object& params) -> json::value {
            const std::string mode(params.at("mode").as_string());
            if (mode == "searchBestMatch") {
                // The id is a JSON number although the service works with text ids, so the title
                // search also covers that conversion.
                if (id == "artemis_catalog") return json::object{{"id", 777}, {"title", "Frieren"}};
                return nullptr;
            }
            if (mode == "fetchEpisodes") {
                auto it = episodeReplies.find(id);
                // A catalogue without an entry fails, which differs from one holding an empty
                // array: that one answers but lists nothing. The service must move on in both
                // cases.
                if (it == episodeReplies.end()) throw engine_binding::ZelvikEngineException("catalogue down");
                return it->second;
            }
            if (mode == "variants") {
                auto it = variantReplies.find(id);
                if (it == variantReplies.end()) throw engine_binding::ZelvikEngineException("no variants");
                return it->second;
            }
            return nullptr;
        };
        engine->onResolve = [this](const std::string& id, const std::optional<std::string>&, const json::object&) {
            engine_binding::PreparedStream p;
            // An unlisted id resolves without an error but also without an address, which the
            // service has to treat as no stream.
            if (auto it = streams.find(id); it != streams.end()) p.url = it->second;
            return p;
        };
    }
    HiAnimeService service(std::shared_ptr<ZelvikEngineClient> client = nullptr) {
        // A null client means the scripted engine here, so a test that wants no engine has to
        // build the options itself. The address check admits the media origin's loopback port,
        // since the playlist fetch would otherwise be refused.
        return HiAnimeService(HiAnimeServiceOptions{client ? client : engine,
                                                    testAddressCheck({loopbackOrigin(media().origin().port())}),
                                                    kReferer});
    }
    std::vector<std::string> calls(const std::string& function, const char* key = nullptr) const {
        std::vector<std::string> out;
        // Entries keep call order and read "source" or "source:value". The key must be present in
        // every call to that function, because at() throws when it is not.
        for (const auto& c : engine->callsOf(function))
            out.push_back(c.sourceId + (key ? ":" + engine_binding::textForm(c.params.at(key)) : ""));
        return out;
    }
};

TEST_F(HiAnimeTest, OtherCataloguesAreSearchedForTheRegisteredTitle) {
    HiAnimeService s = service();
    s.registerCatalogMatch("d-42", "demeter_catalog", std::string("Frieren"));
    s.registerCatalogMatch("d-42", "demeter_catalog", std::string(""));  // keeps the title
    // Only artemis has a stream, so the registered demeter pair is tried first, comes back without
    // an address, and forces the search by title.
    streams["artemis"] = "https://cdn.example/777/3.m3u8";
    HiAnimeStreamResult r = run(s.getStream("d-42", "3", "dub"));
    EXPECT_EQ(r.url, "https://cdn.example/777/3.m3u8");
    EXPECT_EQ(r.referer, kReferer);
    EXPECT_EQ(r.userAgent, HiAnimeService::kUserAgent);
    EXPECT_TRUE(r.subtitles.empty());
    // The registered pair first with the id itself; the other with the id its search found.
    EXPECT_EQ(calls("resolveSource", "animeId"), (std::vector<std::string>{"demeter:d-42", "artemis:777"}));
    EXPECT_EQ(calls("invokeSource", "title"), std::vector<std::string>{"artemis_catalog:Frieren"});
    // The found id 777 arrives as a number and is passed on as text, like the episode number.
    EXPECT_EQ(json::serialize(engine->callsOf("resolveSource")[1].params),
              R"j({"animeId":"777","episodeNumber":"3","mode":"dub"})j");

    // Without a registered title the other pairs are skipped.
    engine->calls.clear();
    // Without a title there is nothing to search other catalogues for, and the id is valid only in
    // demeter's own. One failed attempt there ends the lookup.
    s.registerCatalogMatch("x-1", "demeter_catalog", std::nullopt);
    streams.clear();
    try {
        run(s.getStream("x-1", "1"));
        ADD_FAILURE() << "a stream was found";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No playable stream found for x-1 episode 1");
    }
    EXPECT_EQ(calls("resolveSource"), std::vector<std::string>{"demeter"});  // hestia disabled, zeus unpaired
}

TEST_F(HiAnimeTest, StreamsTakeTheResolvedHeadersAndSession) {
    engine->onResolve = [](const std::string& id, const std::optional<std::string>& type, const json::object&) {
        // The first pair throws, so the result below also proves that a failing resolver does not
        // stop the next pair from being tried.
        if (id == "artemis") throw engine_binding::ZelvikEngineException("resolver failed");
        engine_binding::PreparedStream p;
        p.url = "http://127.0.0.1:9/local/index.m3u8";
        p.headers = {{"Referer", "https://site.example/"}, {"User-Agent", "UA/2"}};
        p.sessionId = "sess-1";
        EXPECT_EQ(type, "anime");
        return p;
    };
    HiAnimeStreamResult r = run(service().getStream("a-1", "12"));
    EXPECT_EQ(r.referer, "https://site.example/");
    EXPECT_EQ(r.userAgent, "UA/2");
    EXPECT_EQ(r.sessionId, "sess-1");
    // The header map is built from the referer and user agent of the result, so it must carry the
    // resolved values and not the service defaults.
    EXPECT_EQ(r.headers(), (std::map<std::string, std::string>{{"Referer", "https://site.example/"}, {"User-Agent", "UA/2"}}));

    // Without an engine getStream throws, with another message than when sources were tried in
    // vain, while episodes and variants come back empty.
    HiAnimeService none(HiAnimeServiceOptions{nullptr, nullptr, kReferer});
    try {
        run(none.getStream("a-1", "12"));
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "No episodes found for a-1");
    }
    EXPECT_TRUE(run(none.getEpisodes("a-1")).empty());
    EXPECT_TRUE(run(none.getStreamVariants("a-1", "1", "sub")).empty());
}

TEST_F(HiAnimeTest, EpisodesComeFromTheFirstCatalogueThatListsAnyAndAreCached) {
    episodeReplies["artemis_catalog"] = json::array{};
    // The id is taken from the slug when there is no id, and from the number when both are absent
    // or null. Entries without a number, with an empty one, or that are not objects are dropped,
    // so three of the six remain.
    episodeReplies["demeter_catalog"] = json::parse(
        R"j([{"episodeSlug":"ep-1","number":1},{"number":"2"},{"id":null,"episodeSlug":null,"number":3},
            {"id":"no-number"},5,{"id":"ep-x","number":""}])j");
    HiAnimeService s = service();
    const std::vector<HiAnimeEpisode> expected{{"ep-1", "1"}, {"2", "2"}, {"3", "3"}};
    EXPECT_EQ(run(s.getEpisodes("a-1")), expected);
    EXPECT_EQ(calls("invokeSource"), (std::vector<std::string>{"artemis_catalog", "demeter_catalog"}));
    engine->calls.clear();
    EXPECT_EQ(run(s.getEpisodes("a-1")), expected);
    // The second answer must make no engine call at all, which shows that the found list was kept
    // under its anime id.
    EXPECT_TRUE(engine->calls.empty());

    // Nothing found: not cached, so the next call asks again; failing catalogues are passed over.
    episodeReplies["demeter_catalog"] = json::array{};
    EXPECT_TRUE(run(s.getEpisodes("b-2")).empty());
    EXPECT_EQ(calls("invokeSource"), (std::vector<std::string>{"artemis_catalog", "demeter_catalog", "hestia_catalog",
                                                               "zeus_catalog"}));
    engine->calls.clear();
    // Once the id is registered to a catalogue, that one is asked first and its answer ends the
    // search. zeus can list episodes although it has no video source, as pairing matters only for
    // streams.
    s.registerCatalogMatch("b-2", "zeus_catalog", std::nullopt);
    episodeReplies["zeus_catalog"] = json::parse(R"j([{"id":"z1","number":"1"}])j");
    EXPECT_EQ(run(s.getEpisodes("b-2")).size(), 1u);
    EXPECT_EQ(calls("invokeSource", "animeId"), std::vector<std::string>{"zeus_catalog:b-2"});
}

TEST_F(HiAnimeTest, VariantsComeFromTheFirstPairThatListsAny) {
    // The height is not a number, so this reply holds no usable variant and the service goes on to
    // demeter.
    variantReplies["artemis"] = json::parse(R"j([{"url":"https://cdn.example/a.m3u8","height":"tall"}])j");
    // Only the first entry survives: the others have an empty url, are not objects, or lack a url.
    // The height 720.9 is cut to 720 and the header value 7 becomes text.
    variantReplies["demeter"] = json::parse(
        R"j([{"url":"https://cdn.example/d/720.m3u8","height":720.9,"declaredBandwidthBps":2400000,"malId":52991,
              "headers":{"Referer":"https://site.example/","X-N":7},"subtitlesUrl":"https://subs.example/1",
              "proxyDecoderId":"dec","sessionId":"s9"},{"url":""},"junk",{"height":480}])j");
    std::vector<StreamVariant> variants = run(service().getStreamVariants("a-1", "4", "dub"));
    ASSERT_EQ(variants.size(), 1u);
    const StreamVariant& v = variants[0];
    EXPECT_EQ(v.sourceId, "demeter");
    EXPECT_EQ(v.sourceLabel, "demeter source");
    EXPECT_EQ(v.height, 720);
    EXPECT_EQ(v.declaredBandwidthBps, 2400000);
    EXPECT_EQ(v.malId, 52991);
    EXPECT_EQ(v.headers, (engine_binding::Headers{{"Referer", "https://site.example/"}, {"X-N", "7"}}));
    EXPECT_EQ(v.subtitlesUrl, "https://subs.example/1");
    EXPECT_EQ(v.proxyDecoderId, "dec");
    EXPECT_EQ(v.sessionId, "s9");
    EXPECT_EQ(v.priorityRank, 0);
    // The mode key names the operation asked of the source, so the dub or sub choice travels
    // separately as audioMode.
    EXPECT_EQ(json::serialize(engine->callsOf("invokeSource")[0].params),
              R"j({"mode":"variants","audioMode":"dub","animeId":"a-1","episodeNumber":"4"})j");
    EXPECT_TRUE(engine->callsOf("resolveSource").empty());
}

TEST_F(HiAnimeTest, WithoutEngineVariantsTheStreamIsSplitIntoItsMasterEntries) {
    HiAnimeService s = service();
    const std::string base = media().base_url();
    // No variant replies are set, so each pair fails that request and the service resolves a plain
    // stream instead.
    streams["artemis"] = base + "/hls/MASTER.M3U8";  // the extension in capitals still splits
    std::vector<StreamVariant> masters = run(s.getStreamVariants("a-1", "1", "sub"));
    ASSERT_EQ(masters.size(), 2u);
    // rfind from position 0 tests for a prefix: the entries come out as full addresses in the
    // playlist's own folder.
    EXPECT_EQ(masters[0].url.rfind(base + "/hls/", 0), 0u) << masters[0].url;
    EXPECT_EQ(masters[0].headers.at("Referer"), kReferer);
    EXPECT_EQ(masters[0].headers.at("User-Agent"), HiAnimeService::kUserAgent);
    const auto fetched = media().origin().requests("/hls/MASTER.M3U8");
    ASSERT_EQ(fetched.size(), 1u);
    // The playlist is requested with the stream's headers, here the default referer, and only once
    // for the whole split.
    EXPECT_EQ(fetched[0].header("Referer"), kReferer);

    // A bot-protection page, a host resolving to a private address, and a stream that is not a
    // playlist each give the single stream.
    for (const std::string& url : {base + "/bot/index.m3u8", std::string("https://private.test/live.m3u8"),
                                   base + "/video.mp4"}) {
        streams["artemis"] = url;
        std::vector<StreamVariant> single = run(s.getStreamVariants("a-1", "1", "sub"));
        ASSERT_EQ(single.size(), 1u) << url;
        EXPECT_EQ(single[0].url, url);
        // An empty source id marks the fallback: this variant stands for the resolved stream and
        // was not listed by an engine source.
        EXPECT_EQ(single[0].sourceId, "");
        EXPECT_EQ(single[0].headers.at("Referer"), kReferer);
    }
    // The extension alone rules this stream out, so the video is never requested just to see
    // whether it is a playlist.
    EXPECT_EQ(media().origin().requests("/video.mp4").size(), 0u);

    streams.clear();
    // With no stream to fall back on the list is empty; the failure that getStream reports by
    // throwing does not reach the caller here.
    EXPECT_TRUE(run(s.getStreamVariants("a-1", "1", "sub")).empty());
}

}  // namespace
}  // namespace zelvik::app::testing

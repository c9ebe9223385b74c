// Sports: quality tiers, the choice of candidate streams and their labels, the feed against the
// edge stand-in, and resolving through a scripted engine or directly (private addresses never).
#include "core/services/sports/sports_service.hpp"

#include "address_check_fixture.hpp"
#include "source_fixture.hpp"
#include "zelvik/testkit/scripted_engine_client.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

namespace json = boost::json;
using zelvik::testkit::FakeEdgeService;
using zelvik::testkit::Reply;
using zelvik::testkit::ScriptedEngineClient;

// Stands in for the pause between retries. It completes without suspending, so the feed test that
// answers three times with a 500 doesn't sleep through any backoff.
QCoro::Task<> noWait(std::chrono::milliseconds) { co_return; }

// The defaults describe a live HD stream with no provider, so each test spells out only what it is
// about. An empty provider matters: such streams get a label without brackets and no serverId.
SportsStreamSource candidate(std::string url, std::string quality = "HD", bool live = true, std::string provider = "") {
    SportsStreamSource s;
    s.url = std::move(url);
    s.quality = std::move(quality);
    s.live = live;
    s.providerLabel = std::move(provider);
    return s;
}

std::vector<std::string> urls(const std::vector<SportsStreamSource>& sources) {
    std::vector<std::string> out;
    for (const auto& s : sources) out.push_back(s.url);
    return out;
}

class SportsTest : public ::testing::Test {
protected:
    FakeEdgeService edge;
    TestClocks time;
    std::shared_ptr<ScriptedEngineClient> engine = std::make_shared<ScriptedEngineClient>();
    std::vector<int> draws;  // the bounds the shuffle asked for

    // Tests that never resolve a stream pass nullptr as the engine. The random hook captures this
    // fixture and the clocks share its TestClocks values, so advanceMs also moves time for a
    // service that is already built. The service must not outlive the fixture.
    SportsService service(std::shared_ptr<ZelvikEngineClient> client) {
        SportsServiceOptions o;
        o.engine = std::move(client);
        o.edgeBaseUrl = edgeUrl(edge);
        o.addressCheck = testAddressCheck({});
        // Answering 0 for each bound makes the shuffle repeatable, and the recorded bounds show
        // how many draws it made and over what range.
        o.random = [this](int bound) {
            draws.push_back(bound);
            return 0;
        };
        // Neither hook waits or varies, so retried requests follow one another at once.
        o.retryHooks = RetryHooks{noWait, [](int) { return 0; }};
        o.clocks = time.clocks();
        return SportsService(std::move(o));
    }
    std::size_t feedRequests() const { return edge.requests(FakeEdgeService::kSportsFeedPath).size(); }
};

TEST(SportsQuality, TiersByTheFirstRuleThatApplies) {
    // Several strings match more than one rule, which is why the order of the rules matters: "FHD
    // 1080p" also contains "HD" but must give 5, and "HD 720p" must give 4 rather than the 3 of a
    // bare "hd". Unknown or empty text gives 2, which ranks above a declared "SD" at 1.
    const std::pair<const char*, int> cases[] = {{"4K UHD", 6}, {"2160p", 6}, {"FHD 1080p", 5}, {"1080p", 5},
                                                 {"HD 720p", 4}, {"hd", 3},     {"540p", 2},      {"SD", 1},
                                                 {"mystery", 2}, {"", 2}};
    for (const auto& [quality, tier] : cases) EXPECT_EQ(sportsQualityTier(quality), tier) << quality;
}

TEST(SportsHosts, PrivateAndReservedFormsAreNeverPlayedDirectly) {
    const std::pair<const char*, bool> hosts[] = {
        {"", true},           {"localhost", true},      {"a.localhost", true}, {"[::1]", true},
        {"::", true},         {"10.1.2.3", true},       {"127.0.0.1", true},   {"0.1.2.3", true},
        {"169.254.1.1", true}, {"172.16.0.1", true},    {"172.32.0.1", false}, {"192.168.4.4", true},
        {"100.64.0.1", true}, {"100.128.0.1", false},   {"224.0.0.1", true},   {"8.8.8.8", false},
        {"1.2.3.256", true},  {"a.b.c.d", true},        {"cdn.example.com", false}, {"a.b.c.d.e", false},
        {"[fd00::1]", true},  {"fc00::2", true},        {"[fe80::1]", true},   {"febf::1", true},
        {"fec0::1", false},   {"ff02::1", true},        {"2001:db8::1", false}, {"::ffff:10.0.0.1", true},
        {"::ffff:8.8.8.8", true /* four dot-separated parts */}, {"::ffff:a00:1", false}, {"LOCALHOST.", true}, {"[64:ff9b::a00:1]", false},
    };
    for (const auto& [host, reserved] : hosts) EXPECT_EQ(isPrivateOrReservedHost(host), reserved) << host;

    // The extension is matched without regard to case and must end the path, so a query or
    // fragment may follow it but "m3u8x" fails. Only https qualifies.
    EXPECT_TRUE(isDirectPlayableHlsText("https://cdn.example/live/index.M3U8?token=1"));
    EXPECT_TRUE(isDirectPlayableHlsText("https://cdn.example/a.m3u8#t"));
    EXPECT_FALSE(isDirectPlayableHlsText("http://cdn.example/a.m3u8"));
    EXPECT_FALSE(isDirectPlayableHlsText("https://cdn.example/a.m3u8x"));
    // The scheme and extension are right in all three, so it is the host alone that refuses them.
    for (const char* url : {"https://192.168.1.9/a.m3u8", "https://10.0.0.7/a.m3u8", "https://[fd00::1]/a.m3u8"})
        EXPECT_FALSE(isDirectPlayableHlsText(url)) << url;
}

TEST_F(SportsTest, SelectionKeepsTheLiveCopyOfAUrlInTheFirstOnesPlace) {
    SportsService s = service(nullptr);
    // The entry with no URL is dropped and the two with the same URL become one. Being live
    // outweighs quality here: the SD copy replaces the HD one that came first.
    auto picked = s.selectPlaybackSources({candidate("https://a.example/1", "HD", false, "P"), candidate(""),
                                           candidate("https://a.example/1", "SD", true, "P")});
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_TRUE(picked[0].live);
    EXPECT_EQ(picked[0].quality, "SD");
}

TEST_F(SportsTest, SelectionTakesOnePerProviderThenShuffledOthers) {
    SportsService s = service(nullptr);
    std::vector<SportsStreamSource> one;
    // Starting the numbers at 100 keeps them all three digits long, so sorting the URLs as text
    // gives the same order as sorting by number. Only number 107 has a better quality than the
    // rest.
    for (int i = 0; i < 20; ++i) one.push_back(candidate("https://one.example/" + std::to_string(100 + i), i == 7 ? "1080p" : "HD", true, "One"));
    auto picked = s.selectPlaybackSources(one);
    // The cap is 16: one pick for the single provider, then 15 of the 19 streams left over.
    ASSERT_EQ(picked.size(), 16u);
    EXPECT_EQ(picked[0].url, "https://one.example/107");  // best quality of the sorted pass
    // Shuffling 19 leftovers from the end takes 18 draws, with bounds 19 down to 2. The first swap
    // sends 100 to the last place and brings 119 to the front; the following ones bring 118, 117
    // and so on, until the last swap puts 101 in front. The leftovers then run 101, 102 and
    // upwards with 100 at the end, where the cap cuts it off.
    EXPECT_EQ(draws, (std::vector<int>{19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
    // Always drawing 0 moves each last element to the front in turn.
    EXPECT_EQ(picked[1].url, "https://one.example/101");

    // Seventeen providers compete for 16 places: one 4k, eight 720p (even numbers 0 to 14) and
    // eight SD (odd numbers 1 to 15).
    std::vector<SportsStreamSource> many;
    for (int i = 0; i < 17; ++i)
        many.push_back(candidate("https://p" + std::to_string(i) + ".example/x", i == 16 ? "4k" : i % 2 ? "SD" : "720p",
                                 true, "Provider " + std::to_string(i)));
    // Provider 3 now has a live SD stream and an HD one that isn't live. The live one must
    // represent it; had the HD one been chosen, it would have ranked ahead of the SD streams and
    // appeared in the result.
    many.push_back(candidate("https://p3.example/extra", "HD", false, "Provider 3"));
    auto perProvider = s.selectPlaybackSources(many);
    ASSERT_EQ(perProvider.size(), 16u);
    EXPECT_EQ(perProvider[0].url, "https://p16.example/x");
    EXPECT_EQ(perProvider[1].quality, "720p");
    EXPECT_EQ(perProvider[15].quality, "SD");
    std::vector<std::string> got = urls(perProvider);
    // URLs compare as text, so the SD hosts run p1, p11, p13, p15, p3, p5, p7, p9. After the 4k
    // and the eight 720p streams there is room for seven of them, which leaves p9 out.
    EXPECT_EQ(std::count(got.begin(), got.end(), "https://p9.example/x"), 0);  // the 17th, by tier then url
    EXPECT_EQ(std::count(got.begin(), got.end(), "https://p3.example/extra"), 0);
}

TEST_F(SportsTest, SourcesAreLabelledByQualityAndProviderAndCounted) {
    SportsService s = service(nullptr);
    SportsEvent event;
    event.id = "ev1";
    // Two streams share a provider and two have none, with a quality that no tier rule recognises,
    // so both the label fallback and the numbering of repeats come into play.
    event.sources = {candidate("https://a.example/1", "hd", true, "StreamField"),
                     candidate("https://a.example/2", "hd", true, "StreamField"),
                     candidate("https://b.example/3", "weird", true, ""),
                     candidate("https://c.example/4", "weird", true, "")};
    std::vector<PlaybackSource> sources = s.buildPlaybackSources(event);
    ASSERT_EQ(sources.size(), 4u);
    std::vector<std::string> labels;
    for (const auto& p : sources) labels.push_back(p.label);
    // A stream with a provider keeps its quality text as given and shows the provider's display
    // name in brackets, while an unrecognised quality without a provider becomes plain "HD". A
    // repeated label is numbered from 2 in list order. The second StreamField stream comes last,
    // behind both streams without a provider.
    EXPECT_EQ(labels, (std::vector<std::string>{"hd (Montu)", "HD", "HD 2", "hd (Montu) 2"}));
    // The id joins the event id, the raw quality and the URL, and serverId keeps the provider as
    // the feed spelled it, not the name shown in the label.
    EXPECT_EQ(sources[0].id, "ev1_hd_https://a.example/1");
    EXPECT_EQ(sources[0].serverId, "StreamField");
    EXPECT_FALSE(sources[1].serverId);
    // These sources offer neither of the two other hooks; a stream is obtained through loadStream,
    // as the session test further down does.
    EXPECT_FALSE(sources[0].resolveStream);
    EXPECT_FALSE(sources[0].loadVariants);
}

// Builds one feed entry by joining text with no JSON escaping, so ids, categories and leagues must
// not contain quotes or backslashes. The id also ends the URL of the entry's single source, which
// keeps URLs distinct between events.
std::string event(const std::string& id, const std::string& category, bool live, std::int64_t at,
                  const std::string& league = "") {
    return R"j({"id":")j" + id + R"j(","name":"Match )j" + id + R"j(","category":")j" + category +
           R"j(","league":")j" + league + R"j(","matchTimestamp":)j" + std::to_string(at) +
           R"j(,"streamKey":"k","boards":[],"sources":[{"quality":"HD","url":"https://a.example/)j" + id +
           R"j(","live":)j" + (live ? "true" : "false") + "}]}";
}

TEST_F(SportsTest, TheFeedRevalidatesWithItsTagAndSortsACategory) {
    // The entries differ in what the filter and the sort look at: "Motorsport" counts as racing, "
    // RACING " matches once trimmed and lowercased, and football is left out.
    edge.setSportsFeed("[" + event("b", "Motorsport", false, 50) + "," + event("a", "racing", false, 0) + "," +
                       event("c", " RACING ", true, 99) + "," + event("d", "football", true, 1) + "," +
                       event("e", "Racing", false, 20, "NBA-Style") + "," + event("f", "racing", false, 20) + "]");
    SportsService s = service(nullptr);
    std::vector<SportsEvent> racing = run(s.fetchEvents("Racing"));
    std::vector<std::string> ids;
    for (const auto& e : racing) ids.push_back(e.id);
    // The live event leads although its time, 99, is the latest. The others follow by time, 20, 20
    // and then 50, and the one with timestamp 0 goes last instead of first.
    EXPECT_EQ(ids, (std::vector<std::string>{"c", "e", "f", "b", "a"}));
    ASSERT_EQ(feedRequests(), 1u);
    // Nothing is cached yet, so there is no tag to send.
    EXPECT_FALSE(edge.requests(FakeEdgeService::kSportsFeedPath)[0].header("If-None-Match"));

    // At 59 seconds the list is still fresh, and the board serves it from what fetchEvents stored,
    // so the two calls share one cache.
    time.advanceMs(59'000);
    EXPECT_EQ(run(s.board().fetchAllEvents()).size(), 6u);
    EXPECT_EQ(feedRequests(), 1u);

    // Now 61 seconds have passed since the first fetch, which is past the cache's life, and the
    // board has to ask again.
    time.advanceMs(2'000);
    EXPECT_EQ(run(s.board().fetchAllEvents()).size(), 6u);  // 304 keeps the events
    ASSERT_EQ(feedRequests(), 2u);
    EXPECT_TRUE(edge.requests(FakeEdgeService::kSportsFeedPath)[1].header("If-None-Match"));
    time.advanceMs(59'000);  // and makes them fresh again
    run(s.board().fetchAllEvents());
    // This is 120 seconds after the first fetch but only 59 after the 304. Without the restart of
    // the age by the 304, there would be a third request.
    EXPECT_EQ(feedRequests(), 2u);

    run(s.board().fetchAllEvents(true));  // forced, still with the tag
    EXPECT_TRUE(edge.requests(FakeEdgeService::kSportsFeedPath)[2].header("If-None-Match"));
}

TEST_F(SportsTest, AFailedFeedLeavesTheCacheAndConcurrentFetchesShareOne) {
    edge.setSportsFeed("[" + event("a", "football", true, 1) + "]");
    // Holding back the response keeps the first request in flight while the other three fetches
    // begin. Without the delay it might finish early and the sharing would not be exercised.
    edge.delayHeads(FakeEdgeService::kSportsFeedPath, std::chrono::milliseconds(100));
    SportsService s = service(nullptr);
    std::vector<QCoro::Task<std::vector<SportsEvent>>> fetches;
    // QCoro tasks start when they are created, so all four are under way before runAll awaits the
    // first. The odd ones are forced, and even those join the request in flight.
    for (int i = 0; i < 4; ++i) fetches.push_back(s.board().fetchAllEvents(i % 2 == 1));
    for (const auto& events : runAll(std::move(fetches))) EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(feedRequests(), 1u);

    // Only one bad reply is scripted. A retry would reach the good feed and return normally, so
    // the exception also shows that a reply of the wrong shape is not retried.
    edge.scriptNext(FakeEdgeService::kSportsFeedPath, Reply::text(R"j({"events":[]})j"));
    try {
        run(s.board().fetchAllEvents(true));
        ADD_FAILURE() << "an object was read as the feed";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Playable streams feed: expected JSON array");
    }
    // Three failures are enough to make the call throw, so it gives up after three attempts at the
    // latest; a fourth would have received the good feed.
    edge.scriptNext(FakeEdgeService::kSportsFeedPath, Reply::text("down", 500), 3);
    EXPECT_ANY_THROW(run(s.board().fetchAllEvents(true)));
    // One entry whose id is a number fails the whole fetch; it is not skipped to give an empty
    // list.
    edge.scriptNext(FakeEdgeService::kSportsFeedPath, Reply::text(R"j([{"id":7}])j"));
    EXPECT_ANY_THROW(run(s.board().fetchAllEvents(true)));
    // The clock has not moved since the first fetch, so this answer comes from the events stored
    // before the three failures.
    EXPECT_EQ(run(s.board().fetchAllEvents()).size(), 1u);  // the cache, still fresh
}

class SportsResolveTest : public SportsTest {
protected:
    SportsEvent match;
    void SetUp() override {
        match.id = "m1";
        match.name = "Final";
        // "off" is disabled and "films" handles only movies. Both have priority 0, ahead of
        // "first", so if either filter were missed, that source would show up at the head of the
        // asked list.
        engine->sources = {ScriptedEngineClient::source("first", "video", {"sports"}, 1),
                           ScriptedEngineClient::source("second", "video", {"sports"}, 2),
                           ScriptedEngineClient::source("off", "video", {"sports"}, 0, false),
                           ScriptedEngineClient::source("films", "video", {"movie"}, 0)};
    }
    // Returns the source ids from the engine's recorded calls to one function, in call order, so a
    // test can compare both who was asked and in what order.
    std::vector<std::string> asked(const std::string& function) const {
        std::vector<std::string> out;
        for (const auto& call : engine->callsOf(function)) out.push_back(call.sourceId);
        return out;
    }
};

TEST_F(SportsResolveTest, AsksEnabledSourcesInPriorityOrderAndRemembersTheHost) {
    // Only an explicit false rules a source out. The exception from "second" stands for a source
    // without that function, and it must still be tried for resolving.
    engine->onInvoke = [](const std::string& id, const json::object&) -> json::value {
        if (id == "first") return json::object{{"canResolve", false}};
        throw engine_binding::ZelvikEngineException("no canResolve");
    };
    engine->onResolve = [](const std::string& id, const std::optional<std::string>&, const json::object& params) {
        engine_binding::PreparedStream p;
        p.url = "https://cdn.example/" + id + "/" + std::string(params.at("eventId").as_string()) + ".m3u8";
        // The referer expected further down is taken from these headers, not worked out from the
        // candidate's URL.
        p.headers = {{"Referer", "https://embed.example/"}, {"Origin", "https://embed.example"}};
        return p;
    };
    SportsService s = service(engine);
    ResolvedSportsStream r = run(s.resolveStream(match, candidate("https://Embed.example/watch/1", "720p")));
    EXPECT_EQ(r.url, "https://cdn.example/second/m1.m3u8");
    EXPECT_EQ(r.referer, "https://embed.example/");
    EXPECT_FALSE(r.sessionId);
    EXPECT_EQ(asked("invokeSource"), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(asked("resolveSource"), std::vector<std::string>{"second"});
    const json::object params = engine->callsOf("resolveSource")[0].params;
    // The comparison is on serialized text, so it fixes the order of the keys as well as their
    // values. The embed URL goes out with its original capitals.
    EXPECT_EQ(json::serialize(params),
              R"j({"eventId":"m1","eventName":"Final","embedUrl":"https://Embed.example/watch/1","quality":"720p"})j");
    EXPECT_EQ(engine->callsOf("resolveSource")[0].mediaType, "sports");

    // Reused within 5 minutes without asking the engine.
    engine->calls.clear();
    // The repeated call passes the default "HD" instead of "720p" and still gets the stored
    // result, so the quality plays no part in the reuse.
    time.advanceMs(4 * kMinuteMs);
    EXPECT_EQ(run(s.resolveStream(match, candidate("https://Embed.example/watch/1"))).url, r.url);
    EXPECT_TRUE(engine->calls.empty());

    // Another stream of the same host asks the remembered source first.
    engine->onInvoke = [](const std::string&, const json::object&) { return json::value(nullptr); };
    run(s.resolveStream(match, candidate("https://embed.example/watch/2")));
    // Null is not a refusal, so "first" would have been chosen had the priority order been
    // followed. The host was remembered from a URL spelled "Embed.example", so the lookup ignores
    // case. The calls were cleared before the repeat, which leaves only this one in the record.
    EXPECT_EQ(asked("invokeSource"), std::vector<std::string>{"second"});
}

TEST_F(SportsResolveTest, AResultWithASessionIsResolvedAgainEachTime) {
    engine->onInvoke = [](const std::string&, const json::object&) { return json::value(nullptr); };
    // Each resolve hands out a new session number in both the URL and the id, so a reused result
    // would show up as "s1" twice.
    int sessions = 0;
    engine->onResolve = [&](const std::string&, const std::optional<std::string>&, const json::object&) {
        engine_binding::PreparedStream p;
        p.url = "http://127.0.0.1:9/session/" + std::to_string(++sessions) + "/index.m3u8";
        p.sessionId = "s" + std::to_string(sessions);
        return p;
    };
    SportsService s = service(engine);
    // The event is a temporary that is gone once this statement ends, while loadStream runs later,
    // so the sources must hold what they need themselves.
    std::vector<PlaybackSource> sources = s.buildPlaybackSources([&] {
        SportsEvent e = match;
        e.sources = {candidate("https://embed.example/watch/9")};
        return e;
    }());
    ASSERT_EQ(sources.size(), 1u);
    StreamRecord first = run(sources[0].loadStream(0));
    StreamRecord second = run(sources[0].loadStream(0));
    EXPECT_EQ(first.sessionId, "s1");
    EXPECT_EQ(second.sessionId, "s2");
    EXPECT_EQ(engine->callsOf("resolveSource").size(), 2u);
    // The engine gave no headers at all, so the browser user agent is added by the service.
    EXPECT_EQ(first.headers.at("User-Agent"), SportsService::kBrowserUserAgent);
    EXPECT_EQ(first.headers.count("Referer"), 0u);  // none resolved
}

TEST_F(SportsResolveTest, PlaysAPublicPlaylistDirectlyOnlyWhenEveryAddressIsPublic) {
    // With the engine unable to list its sources, direct play is the only path left.
    engine->failListSources = true;
    SportsService s = service(engine);
    ResolvedSportsStream direct = run(s.resolveStream(match, candidate("https://public.test:8443/live/a.m3u8?x=1")));
    EXPECT_EQ(direct.url, "https://public.test:8443/live/a.m3u8?x=1");
    // The referer is the origin of the playlist with a closing slash: the port stays, while the
    // path and the query go.
    EXPECT_EQ(direct.referer, "https://public.test:8443/");
    EXPECT_EQ(direct.headers.at("Referer"), "https://public.test:8443/");
    EXPECT_EQ(direct.headers.at("User-Agent"), SportsService::kBrowserUserAgent);

    // Names that resolve to private or NAT64 addresses, private literals, a page that is not a
    // playlist, plain http.
    for (const char* url : {"https://private.test/a.m3u8", "https://nat64.test/a.m3u8", "https://mixed.test/a.m3u8",
                            "https://[64:ff9b::a00:1]/a.m3u8", "https://192.168.1.4/a.m3u8", "https://public.test/watch",
                            "http://public.test/a.m3u8", "https://unknown.test/a.m3u8"}) {
        try {
            run(s.resolveStream(match, candidate(url)));
            ADD_FAILURE() << url << " was played directly";
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), std::string("No resolver found for ") + url);
        }
    }
}

}  // namespace
}  // namespace zelvik::app::testing

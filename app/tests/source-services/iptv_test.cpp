// IPTV: the local playlist parser (edge cases, and agreement with the engine library's parser),
// the channel record, the service against the edge stand-in and a scripted or real engine, and
// a channel's playback source.
#include "core/services/iptv/iptv_service.hpp"
#include "core/services/zelvik_engine_client.hpp"

#include "source_fixture.hpp"
#include "zelvik/testkit/scripted_engine_client.hpp"

#include <QTemporaryDir>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <map>
#include <unordered_set>

namespace zelvik::app::testing {
namespace {

namespace json = boost::json;
using zelvik::testkit::FakeEdgeService;
using zelvik::testkit::Reply;
using zelvik::testkit::ScriptedEngineClient;
using Headers = std::vector<std::pair<std::string, std::string>>;

// The parser test and the service tests pick entries of the table below by position, so a new
// playlist belongs at its end. Inserting one earlier would shift the texts under their
// expectations.
struct Fixture {
    const char* name;
    const char* text;
};

// Playlists whose channels both parsers must read alike.
const Fixture kPlaylists[] = {
    {"attributes and name",
     "#EXTM3U\n#EXTINF:-1 tvg-id=\"a\" group-title=\"News\",Channel One\nhttp://tv.example/1.m3u8\n"},
    {"ids from channel-id, then name and url",
     "#EXTINF:-1 channel-id=\" c9 \",Nine\nhttps://tv.example/9\n#EXTINF:-1,Plain\nhttp://tv.example/p\n"
     "#EXTINF:-1 tvg-name=\"\"\nhttp://tv.example/anon\n"},
    {"vlc options",
     "#EXTINF:-1 tvg-id=\"v\",V\n#EXTVLCOPT:HTTP-User-Agent = Agent/1.0 \n#EXTVLCOPT:http-referrer=https://ref.example/\n"
     "#EXTVLCOPT:=nothing\n#EXTVLCOPT:network-caching=1000\n#EXTVLCOPT:http-user-agent=Agent/2.0\nhttp://tv.example/v\n"},
    {"trailing comma uses tvg-name", "#EXTINF:-1 tvg-name=\" Named \" tvg-logo=\" https://logo.example/l.png \",\nhttp://tv.example/n\n"},
    {"other schemes leave the entry pending",
     "#EXTINF:-1 tvg-id=\"r\" tvg-chno=\" 7 \",R\nrtmp://tv.example/r\nudp://@239.0.0.1\nhttps://tv.example/r\n"},
    {"a second EXTINF replaces the first",
     "#EXTINF:-1 tvg-id=\"lost\",Lost\n#EXTINF:-1 tvg-id=\"kept\",Kept\nhttp://tv.example/k\n"},
    {"CRLF line ends", "#EXTM3U\r\n#EXTINF:-1 tvg-id=\"w\" group-title=\"\",W\r\nhttp://tv.example/w\r\n"},
    {"a URL before any EXTINF", "http://tv.example/orphan\n#EXTINF:-1,After\nhttp://tv.example/after\n"},
    {"duplicates stay, later attribute wins",
     "#EXTINF:-1 tvg-id=\"x\" tvg-id=\"y\" bad=\"open,D\nhttp://tv.example/d\n#EXTINF:-1 tvg-id=\"y\",D\nhttp://tv.example/d\n"},
    {"indented lines and comments", "  #EXTM3U\n# a comment\n\t#EXTINF:-1 group-title=\"Kids\" , Toons \n  http://tv.example/t  \n"},
};

// The local parser keeps headers as an ordered list and the engine returns a map, so the order is
// dropped before the two are compared.
std::map<std::string, std::string> asMap(const Headers& headers) { return {headers.begin(), headers.end()}; }

TEST(M3uPlaylist, ReadsTheEdgeCases) {
    auto parse = [](const char* text) { return parseM3uPlaylist(text); };

    auto one = parse(kPlaylists[0].text);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, "a");
    EXPECT_EQ(one[0].name, "Channel One");
    EXPECT_EQ(one[0].group, "News");
    EXPECT_EQ(one[0].logoUrl, std::nullopt);

    // The channel-id is trimmed and serves when there is no tvg-id. Without either, the id is the
    // name and the address joined by "|", so the nameless third channel gets an id that starts
    // with the bar.
    auto ids = parse(kPlaylists[1].text);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0].id, "c9");
    EXPECT_EQ(ids[1].id, "Plain|http://tv.example/p");
    EXPECT_EQ(ids[2].name, "");
    EXPECT_EQ(ids[2].id, "|http://tv.example/anon");

    auto vlc = parse(kPlaylists[2].text);
    ASSERT_EQ(vlc.size(), 1u);
    // Option names are matched after trimming and without regard to case. The second user agent
    // replaces the first value but keeps its place ahead of the referer; the option with an empty
    // name and the caching option add no header.
    EXPECT_EQ(vlc[0].headers, (Headers{{"User-Agent", "Agent/2.0"}, {"Referer", "https://ref.example/"}}));

    // Nothing follows the comma, so the name comes from tvg-name, trimmed like the logo address.
    auto named = parse(kPlaylists[3].text);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].name, "Named");
    EXPECT_EQ(named[0].logoUrl, "https://logo.example/l.png");

    // The rtmp and udp lines neither complete the entry nor discard it, so the attributes read
    // before them still apply to the https address that follows.
    auto pending = parse(kPlaylists[4].text);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].streamUrl, "https://tv.example/r");
    EXPECT_EQ(pending[0].channelNumber, "7");

    // An entry with no address yet is dropped when the next one begins, so "Lost" leaves no
    // channel and none of its attributes carry over.
    auto second = parse(kPlaylists[5].text);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].id, "kept");

    // The carriage return must not end up in the name or the address. An empty group-title counts
    // as absent and gives the default group.
    auto crlf = parse(kPlaylists[6].text);
    ASSERT_EQ(crlf.size(), 1u);
    EXPECT_EQ(crlf[0].streamUrl, "http://tv.example/w");
    EXPECT_EQ(crlf[0].name, "W");
    EXPECT_EQ(crlf[0].group, "Uncategorized");

    // An address with no entry before it makes no channel; the one after the entry does.
    auto orphan = parse(kPlaylists[7].text);
    ASSERT_EQ(orphan.size(), 1u);
    EXPECT_EQ(orphan[0].name, "After");

    // Both channels end up with id "y" and the same address, and still neither is removed: the
    // parser does not merge duplicates.
    auto duplicates = parse(kPlaylists[8].text);
    ASSERT_EQ(duplicates.size(), 2u);
    EXPECT_EQ(duplicates[0].id, "y");
    EXPECT_EQ(duplicates[0].name, "D");  // after the last comma, even inside an unclosed value

    auto indented = parse(kPlaylists[9].text);
    ASSERT_EQ(indented.size(), 1u);
    EXPECT_EQ(indented[0].name, "Toons");
    EXPECT_EQ(indented[0].streamUrl, "http://tv.example/t");

    EXPECT_TRUE(parse("").empty());
    // A channel is made only when its address is read, so an entry at the end of the text is
    // dropped.
    EXPECT_TRUE(parse("#EXTINF:-1,Never completed\n").empty());
}

TEST(M3uPlaylist, AgreesWithTheEngineLibrary) {
    // Declared before the engine so that it is destroyed after it: the folders handed to the
    // engine exist for as long as the engine does.
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("bundled");
    QDir(dir.path()).mkpath("cache");
    ZelvikEngineClientAdapter engine(engine_binding::ZelvikEngine::init(
        ZELVIK_REAL_ENGINE, (dir.path() + "/bundled").toStdString(), (dir.path() + "/cache").toStdString()));
    for (const Fixture& fixture : kPlaylists) {
        const std::vector<IptvChannel> ours = parseM3uPlaylist(fixture.text);
        const std::vector<engine_binding::IptvChannelDto> theirs = run(engine.parseIptvM3u(fixture.text));
        // Sizes are asserted first, because the loop below indexes both lists and would read past
        // the end of the shorter one.
        ASSERT_EQ(ours.size(), theirs.size()) << fixture.name;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(ours[i].id, theirs[i].id) << fixture.name;
            EXPECT_EQ(ours[i].name, theirs[i].name) << fixture.name;
            EXPECT_EQ(ours[i].streamUrl, theirs[i].streamUrl) << fixture.name;
            EXPECT_EQ(ours[i].logoUrl, theirs[i].logoUrl) << fixture.name;
            EXPECT_EQ(ours[i].group, theirs[i].group) << fixture.name;
            EXPECT_EQ(ours[i].channelNumber, theirs[i].channelNumber) << fixture.name;
            EXPECT_EQ(asMap(ours[i].headers), theirs[i].headers) << fixture.name;
        }
    }
}

TEST(IptvChannel, IsIdentifiedByIdAndStreamUrl) {
    // An empty group becomes the default one. The header with an empty name and the one with a
    // null value are both dropped, leaving one.
    IptvChannel a = IptvChannel::fromJson(json::parse(R"j({"id":"a","name":"A","streamUrl":"http://tv.example/a",
        "group":"","headers":{"":"x","User-Agent":"UA","Referer":null}})j").as_object());
    EXPECT_EQ(a.group, "Uncategorized");
    EXPECT_EQ(a.headers, (Headers{{"User-Agent", "UA"}}));
    EXPECT_EQ(a.toString(), "IptvChannel(id: a, name: A, streamUrl: http://tv.example/a, logoUrl: null, "
                            "group: Uncategorized, channelNumber: null, headers: {User-Agent: UA})");

    // Only the name and the headers differ from the first channel, so the two must still compare
    // equal; a changed address alone makes a different channel.
    IptvChannel renamed = a;
    renamed.name = "Other";
    renamed.headers.clear();
    IptvChannel moved = a;
    moved.streamUrl = "http://tv.example/b";
    EXPECT_EQ(a, renamed);
    EXPECT_NE(a, moved);
    std::unordered_set<IptvChannel> set{a, renamed, moved};
    // The first two channels collapse into one entry, which requires the hash to use the same two
    // fields as equality. A hash that included the name could keep all three.
    EXPECT_EQ(set.size(), 2u);
}

TEST(IptvChannel, PlaysAsOneSourceNamedAfterItsGroup) {
    IptvChannel channel;
    channel.id = "a";
    channel.group = "News";
    channel.streamUrl = "https://tv.example/a.m3u8";
    channel.headers = {{"User-Agent", "UA"}};
    // A channel has one address, so there is one source, with the group as both its id and its
    // label. The optional hooks stay empty because nothing remains to be resolved or listed.
    std::vector<PlaybackSource> sources = IptvService::buildPlaybackSources(channel);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].id, "News");
    EXPECT_EQ(sources[0].label, "News");
    EXPECT_FALSE(sources[0].serverId);
    EXPECT_FALSE(sources[0].resolveStream);
    EXPECT_FALSE(sources[0].loadVariants);
    StreamRecord stream = run(sources[0].loadStream(5));
    EXPECT_EQ(stream.url, channel.streamUrl);
    EXPECT_EQ(stream.headers, (std::map<std::string, std::string>{{"User-Agent", "UA"}}));
    EXPECT_FALSE(stream.sessionId);

    // A stored channel can carry any text; only web addresses play.
    for (const char* url : {"file:///etc/passwd", "rtmp://tv.example/a", "", "javascript:alert(1)"}) {
        // The scheme is checked when a source is built and loaded, not when the address is
        // assigned, so the channel can hold these texts until it is played.
        channel.streamUrl = url;
        EXPECT_THROW(run(IptvService::buildPlaybackSources(channel)[0].loadStream(0)), std::invalid_argument) << url;
    }
}

// The edge starts with a one-channel playlist, and the clock moves only when a test advances it,
// so the age of the cache is exact.
class IptvServiceTest : public ::testing::Test {
protected:
    FakeEdgeService edge;
    TestClocks time;
    std::shared_ptr<ScriptedEngineClient> engine = std::make_shared<ScriptedEngineClient>();

    void SetUp() override { edge.setPlaylist(kPlaylists[0].text); }
    // Here a null client really means no engine, and the service then uses the local parser.
    IptvService service(std::shared_ptr<ZelvikEngineClient> client) {
        return IptvService(IptvServiceOptions{edgeUrl(edge), std::move(client), time.clocks()});
    }
    std::size_t downloads() const { return edge.requests(FakeEdgeService::kPlaylistPath).size(); }
};

TEST_F(IptvServiceTest, TheEngineParsesAndItsAnswerStandsEvenWhenEmpty) {
    // The playlist holds one channel that the local parser would find, so an empty result proves
    // that the engine's answer was used and no fallback ran.
    engine->onParseIptv = [](const std::string&) { return std::vector<engine_binding::IptvChannelDto>{}; };
    IptvService s = service(engine);
    EXPECT_TRUE(run(s.fetchChannels()).empty());
    ASSERT_EQ(engine->callsOf("parseIptvM3u").size(), 1u);
    // The engine receives the playlist text exactly as downloaded.
    EXPECT_EQ(engine->callsOf("parseIptvM3u")[0].text, kPlaylists[0].text);
}

TEST_F(IptvServiceTest, AnEngineFailureFallsBackToTheLocalParser) {
    // The catcher has to exist before the fetch, since the fallback is visible to the caller only
    // through the log: the channels come back as usual.
    LogCatcher log;
    engine->onParseIptv = [](const std::string&) -> std::vector<engine_binding::IptvChannelDto> {
        throw engine_binding::ZelvikEngineException("parse exploded");
    };
    std::vector<IptvChannel> channels = run(service(engine).fetchChannels());
    ASSERT_EQ(channels.size(), 1u);
    EXPECT_EQ(channels[0].id, "a");
    EXPECT_TRUE(log.contains("[iptv] Engine M3U parse failed, falling back to local parser: "));
    EXPECT_TRUE(log.contains("parse exploded"));

    // With no engine at all the local parser does the work directly and gives the same single
    // channel.
    ASSERT_EQ(run(service(nullptr).fetchChannels()).size(), 1u);
}

TEST_F(IptvServiceTest, CachesForFifteenMinutesAndKeepsTheCacheWhenAFetchFails) {
    IptvService s = service(nullptr);
    run(s.fetchChannels());
    time.advanceMs(14 * kMinuteMs);
    EXPECT_EQ(run(s.fetchChannels()).size(), 1u);
    EXPECT_EQ(downloads(), 1u);

    // The new playlist has two channels, so the count shows which one a result came from: 1 is the
    // cached list and 2 a new download.
    edge.setPlaylist(std::string(kPlaylists[0].text) + kPlaylists[5].text);
    edge.scriptNext(FakeEdgeService::kPlaylistPath, Reply::text("gone", 502));
    // The argument forces a download although the list is only 14 minutes old, and a forced fetch
    // that fails throws instead of quietly returning the cached list.
    EXPECT_ANY_THROW(run(s.fetchChannels(true)));
    EXPECT_EQ(run(s.fetchChannels()).size(), 1u);  // the earlier list, still under 15 minutes
    EXPECT_EQ(downloads(), 2u);

    // The list is now 14 + 2 = 16 minutes old. The failed fetch did not renew its age, so this
    // call downloads again.
    time.advanceMs(2 * kMinuteMs);
    EXPECT_EQ(run(s.fetchChannels()).size(), 2u);
    EXPECT_EQ(downloads(), 3u);
}

}  // namespace
}  // namespace zelvik::app::testing

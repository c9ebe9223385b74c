/*
 * Exercises StreamProxyService, which turns an upstream URL into a stream the player can open,
 * either the upstream address itself or a local engine session. Most tests pair it with a fake
 * engine that records rewrites, opened sessions and closes, so they can assert what was handed
 * over and in what order. The RealEngine tests run the same calls through an actual engine on a
 * test network. The media origin is shared by the whole file, so its log must be cleared before a
 * test counts all requests.
 */
#include "address_check_fixture.hpp"
#include "fake_engine_client.hpp"
#include "network_engine_fixture.hpp"
#include "storage_fixture.hpp"

#include "core/api/api_client.hpp"
#include "core/services/audio_language_preference.hpp"
#include "core/services/stream_proxy_service.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace zelvik::app {
namespace {

using testing::FakeEngineClient;
using testing::run;
using testkit::MediaOriginStandIn;

// Hands the playlist on unchanged, for tests where the rewriting step is of no interest.
const auto kNoTransform = [](std::string text) { return text; };

// The stand-in media origin is made once: ffmpeg takes a few seconds.
MediaOriginStandIn& media() {
    static MediaOriginStandIn* origin = new MediaOriginStandIn();
    return *origin;
}

std::shared_ptr<OutsideAddressCheck> mediaCheck() {
    return testing::testAddressCheck({QString::fromStdString(media().base_url())});
}

// Accepting every status lets a 404 come back as a response, which the release test below needs to
// read.
ApiResponse get(const std::string& url) {
    ApiClient client;
    RequestOptions request;
    request.path = QString::fromStdString(url);
    request.validateStatus = [](int) { return true; };
    return run(client.fetch(std::move(request)));
}

TEST(StreamProxyService, WithoutAnEngineStreamsPlayUpstream) {
    StreamProxyService service(nullptr, mediaCheck());
    bool transformed = false;
    const std::string url = media().base_url() + "/hls/master.m3u8";
    // The callback records that it ran, to show below that without an engine the playlist is
    // neither fetched nor rewritten.
    auto stream = run(service.prepareHlsStream(url, {{"Referer", "https://site.example/"}}, [&](std::string t) {
        transformed = true;
        return t;
    }));
    EXPECT_EQ(stream->url, url);
    EXPECT_EQ(stream->headers.at("Referer"), "https://site.example/");
    EXPECT_FALSE(stream->sessionId);
    EXPECT_FALSE(transformed);
    // The log is not cleared here, so this relies on no earlier test in the file having fetched
    // the master playlist. Clear the log first if such a test is ever put ahead of this one.
    EXPECT_TRUE(media().origin().requests("/hls/master.m3u8").empty());
    EXPECT_EQ(run(service.prepareMp4Stream(media().base_url() + "/video.mp4", {}))->url, media().base_url() + "/video.mp4");
    try {
        run(service.updatePlaylistBody("#EXTM3U", "s1"));
        // Without this line a call that returned normally would pass unnoticed, since the checks
        // sit in the catch block.
        ADD_FAILURE() << "no error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "zelvik_engine is not initialized on this platform");
    }
}

TEST(StreamProxyService, PreparesPlaylistsInNewOrGivenSessionsAndMp4ByPath) {
    auto engine = std::make_shared<FakeEngineClient>();
    StreamProxyService service(engine, mediaCheck());
    const std::string url = media().base_url() + "/hls/master.m3u8";
    auto fresh = run(service.prepareHlsStream(url, {}, [](std::string t) { return "X" + t; }, std::string()));
    ASSERT_EQ(engine->rewrites.size(), 1u);
    EXPECT_EQ(engine->rewrites[0].sessionId, std::nullopt);  // an empty id opens a new session
    // The leading X comes from the transform, so this shows that the engine receives the body
    // after it was transformed.
    EXPECT_EQ(engine->rewrites[0].body.substr(0, 8), "X#EXTM3U");
    EXPECT_EQ(fresh->url, "http://127.0.0.1:7/s1/master.m3u8");
    run(service.prepareHlsStream(url, {}, kNoTransform, std::string("sel-9")));
    EXPECT_EQ(engine->rewrites[1].sessionId, "sel-9");
    // A session id given by the caller is tracked just like one the engine made up.
    EXPECT_EQ(service.sessions(), (std::vector<std::string>{"s1", "sel-9"}));

    struct Row {
        const char* path;
        bool proxied;
    };
    // The extension of the path decides, in either letter case and without the query.
    // FILM.MP4?token=1 therefore counts as MP4, while /x.webm?f=.mp4 does not, as its .mp4 is in
    // the query, and /mp4 has no extension.
    const Row rows[] = {{"/media/FILM.MP4?token=1", true}, {"/a.m4v", true}, {"/a.m3u8", false},
                        {"/a.mkv", false},                {"/mp4", false},  {"/x.webm?f=.mp4", false}};
    for (const Row& row : rows) {
        const std::string target = media().base_url() + row.path;
        auto stream = run(service.prepareMp4Stream(target, {{"Referer", "r"}}));
        EXPECT_EQ(stream->sessionId.has_value(), row.proxied) << row.path;
        EXPECT_EQ(stream->headers.empty(), row.proxied) << row.path;  // the session carries them
        if (!row.proxied) { EXPECT_EQ(stream->url, target); }
    }
    // Two rows are proxied, and entry 0 is the first of them, FILM.MP4.
    ASSERT_EQ(engine->mp4Streams.size(), 2u);
    EXPECT_EQ(engine->mp4Streams[0].second.at("Referer"), "r");
}

// Three streams are open at once: a holds s1, b holds e1 and c holds s2. Each is ended by a
// different route, namely its own dispose, a direct close by id, and the disposal of the service.
// The fake's closed list shows the order and would show a repeat.
TEST(StreamProxyService, ClosesEachSessionOnceWhicheverPathComesFirst) {
    testing::LogCatcher log;
    auto engine = std::make_shared<FakeEngineClient>();
    auto service = std::make_unique<StreamProxyService>(engine, mediaCheck());
    const std::string url = media().base_url() + "/hls/master.m3u8";
    auto a = run(service->prepareHlsStream(url, {}, kNoTransform));
    // Takes over a session that is already open, so there is nothing to wait for and no run()
    // around it. It uses up none of the fake's numbers: the next prepared stream is s2.
    auto b = service->adoptEngineSession("http://127.0.0.1:7/e1/master.m3u8", {}, "e1");
    auto c = run(service->prepareHlsStream(url, {}, kNoTransform));

    run(a->dispose());
    // The second call must leave the list below at one entry.
    run(a->dispose());
    EXPECT_EQ(engine->closed, (std::vector<std::string>{"s1"}));
    run(service->closeSessionQuietly("e1"));  // the player discards it directly
    run(b->dispose());                         // no longer tracked: nothing more
    EXPECT_EQ(engine->closed, (std::vector<std::string>{"s1", "e1"}));

    // A failing close must not escape from dispose(). The fake still lists s2 as asked for, and
    // the error ends up in the log.
    engine->failCloseOf = "s2";
    run(service->dispose());
    EXPECT_EQ(engine->closed, (std::vector<std::string>{"s1", "e1", "s2"}));
    EXPECT_TRUE(log.contains("[stream_proxy] close session s2 failed: ZelvikEngineException(-1): failed to close session s2"));
    run(c->dispose());  // the service closed it already
    EXPECT_EQ(engine->closed.size(), 3u);
    EXPECT_TRUE(service->sessions().empty());

    // A stream released after its service is gone does nothing.
    auto d = run(service->prepareHlsStream(url, {}, kNoTransform));
    // The handle d outlives its service on purpose: its dispose must cope with the owner being
    // destroyed. The list stays at three entries, so the session of d is not closed through the
    // handle.
    service.reset();
    run(d->dispose());
    EXPECT_EQ(engine->closed.size(), 3u);
}

TEST(StreamProxyService, RefusesUnsafeHeadersAndNonPublicAddressesUnsent) {
    auto engine = std::make_shared<FakeEngineClient>();
    StreamProxyService service(engine, mediaCheck());
    const std::string port = std::to_string(media().origin().port());
    // The first hop is on the admitted origin and its target is not, so the refusal has to come
    // while the redirect is being followed.
    media().origin().route("/to-private", testkit::Reply::redirect(302, "http://private.test:" + port + "/hls/master.m3u8"));
    media().origin().clear_log();
    // A redirect the app follows itself (a film's master on an admitted origin) is refused unsent,
    // and a scheme other than http(s) is never carried.
    EXPECT_THROW(run(service.prepareHlsStream(media().base_url() + "/to-private", {}, kNoTransform)), ApiException);
    EXPECT_THROW(run(service.prepareHlsStream("file:///etc/passwd", {}, kNoTransform)), ApiException);
    EXPECT_THROW(run(service.prepareMp4Stream("file:///etc/passwd", {})), ApiException);
    // Streams on other addresses go only into engine sessions, whose guard judges every address
    // (the outside-stream tests run the real one): the app fetches none of them.
    const std::string inward[] = {"http://private.test:" + port + "/hls/master.m3u8",
                                  "http://nat64.test:" + port + "/hls/master.m3u8",
                                  "http://[64:ff9b::7f00:1]:" + port + "/hls/master.m3u8"};
    for (const std::string& url : inward) {
        // rfind with position 0 tests for a prefix: it returns 0 if the URL starts with the local
        // engine address.
        EXPECT_EQ(run(service.prepareMp4Stream(url, {}))->url.rfind("http://127.0.0.1:7/", 0), 0u) << url;
    }
    // The .m3u8 ending makes these HLS sessions although prepareMp4Stream was called. On the
    // admitted origin the same ending plays upstream, as /a.m3u8 does in the rows above.
    EXPECT_EQ(engine->hlsSessions.size(), 3u);
    EXPECT_TRUE(engine->mp4Streams.empty());
    // Only the redirect's own hop reached the origin.
    const auto requests = media().origin().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/to-private");

    const std::string url = media().base_url() + "/hls/master.m3u8";
    // A line break in a value would start a new header line, and the space in the next case is not
    // allowed in a header name. Both are refused before the engine or the origin hears of the
    // stream, so the counts below do not move.
    EXPECT_THROW(run(service.prepareHlsStream(url, {{"X-A", "1\r\nInjected: yes"}}, kNoTransform)), ApiException);
    EXPECT_THROW(run(service.prepareMp4Stream(url, {{"Bad Name", "v"}})), ApiException);
    EXPECT_TRUE(engine->rewrites.empty());
    EXPECT_EQ(media().origin().requests().size(), 1u);
}

// The real engine on the test network, where "public.test" serves the media too: a stream there
// is carried by the engine's proxy, as an outside stream is.
class RealEngine : public ::testing::Test {
protected:
    // The order matters: the TLS origin needs its files and the check must exist before the
    // network engine is built from them. Mapping public.test to the port of tls brings requests
    // for that name to the local server.
    void SetUp() override {
        media().serve_files_on(tls);
        check = mediaCheck();
        const std::map<std::string, std::uint16_t> hosts{{"public.test", tls.port()}};
        network = std::make_unique<testing::NetworkEngine>(ca, hosts, check);
        engine = network->client;
    }
    // Declared before tls, which is constructed from it. Members are destroyed in reverse order,
    // so the engine pointer and the network go before the servers and the authority they use.
    testkit::TestCa ca;
    testkit::FakeOrigin tls{ca, {"public.test"}};
    std::shared_ptr<OutsideAddressCheck> check;
    std::unique_ptr<testing::NetworkEngine> network;
    std::shared_ptr<ZelvikEngineClient> engine;
};

TEST_F(RealEngine, PreparedHlsIsServedLocallyUntilReleased) {
    StreamProxyService service(engine, check);
    const std::string url = "https://public.test/hls/master.m3u8";
    auto stream = run(service.prepareHlsStream(url, {}, [&](std::string text) {
        // The preference "ja" has to match the playlist's three-letter "jpn". The assertions below
        // expect that track to stay and the "eng" one to be gone, although "en" is listed second.
        return applyHlsAudioPreference(text, {"ja", "en"}, url);
    }));
    ASSERT_TRUE(stream->sessionId);
    EXPECT_EQ(stream->url.rfind("http://127.0.0.1:", 0), 0u) << stream->url;
    // The engine's origin was learnt from its reply: the player's fetches of it pass.
    EXPECT_FALSE(run(check->check(QUrl(QString::fromStdString(stream->url)))));

    const ApiResponse served = get(stream->url);
    EXPECT_EQ(served.statusCode, 200);
    const std::string text = served.body.toStdString();
    EXPECT_NE(text.find("LANGUAGE=\"jpn\""), std::string::npos) << text;
    EXPECT_EQ(text.find("LANGUAGE=\"eng\""), std::string::npos) << text;
    EXPECT_NE(text.find("AUTOSELECT=YES"), std::string::npos) << text;

    run(stream->dispose());
    EXPECT_TRUE(service.sessions().empty());
    // The handle keeps its URL after dispose, so the same address can be asked again. The local
    // server still answers, but the session behind it is gone.
    EXPECT_EQ(get(stream->url).statusCode, 404);
}

TEST_F(RealEngine, AStalledPlaylistFetchTimesOut) {
    StreamProxyService service(engine, check);
    try {
        // The address is on the admitted origin, so it is the app's own playlist fetch that
        // stalls, before a session exists. That is why the session list must be empty afterwards.
        run(service.prepareHlsStream(media().base_url() + "/silent", {}, kNoTransform));
        ADD_FAILURE() << "no time-out";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.kind(), ApiErrorKind::receiveTimeout);
    }
    EXPECT_TRUE(service.sessions().empty());
}

}  // namespace
}  // namespace zelvik::app

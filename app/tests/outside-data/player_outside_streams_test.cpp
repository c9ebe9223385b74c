// What the player fetches for an outside stream, over the real engine on the test network and
// mpv: playlists naming inward addresses (over https and plain http), redirects inward or from
// https to http, DASH and an https origin no trusted root signed. Stand-ins answer on every inward address the streams name (127.0.0.1, and 10.x and
// 192.168.x routed to them for the engine): none may see a connection.
#include "network_engine_fixture.hpp"
#include "player-core/engine_environment.hpp"
#include "zelvik/testkit/fake_origin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zelvik::app::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class PlayerOutsideStreams : public StorageTest {
protected:
    void SetUp() override {
        open();
        const auto folder = media().folder();
        for (auto* origin : {&tls, &plainPublic}) media().serve_files_on(*origin);
        for (auto* origin : {&inward, &inwardPlain})
            origin->fallback([](const testkit::RecordedRequest&) { return testkit::Reply::text("#EXTM3U\n"); });
        // A channel's live playlist: the ffmpeg variant's segments on the public origin, with
        // segments on every inward address after the first.
        const std::string plain = "http://127.0.0.1:" + std::to_string(inwardPlain.port());
        const std::string loopback = "https://127.0.0.1:" + std::to_string(inward.port());
        // The same channel over plain http names the inward addresses over http too; a copy of it
        // names nothing but inward segments.
        const auto liveOn = [&](const std::string& base, const std::vector<std::string>& inwardUris, bool publicSegments) {
            std::istringstream variant(fileText(folder / "hls" / "0" / "index.m3u8"));
            std::string live;
            bool inserted = false;
            for (std::string line; std::getline(variant, line);) {
                if (!line.empty() && line[0] != '#') {
                    if (publicSegments) live += base + "/hls/0/" + line + "\n";
                    if (!inserted) {
                        for (const std::string& uri : inwardUris) live += "#EXTINF:1.0,\n" + uri + "\n";
                        inserted = true;
                    }
                    if (publicSegments) continue;
                    live += "#EXTINF:1.0,\n" + inwardUris[0] + "\n";
                    continue;
                }
                live += line + "\n";
            }
            return testkit::Reply::text(live, 200, "application/vnd.apple.mpegurl");
        };
        tls.route("/channel/live.m3u8", liveOn("https://public.test", {loopback + "/a.ts", plain + "/b.ts", "https://10.9.9.9/c.ts",
                                                                       "https://192.168.77.7/d.ts"}, true));
        const std::vector<std::string> inwardOverHttp{plain + "/b.ts", "http://10.9.9.9/c.ts", "http://192.168.77.7/d.ts"};
        plainPublic.route("/channel/live.m3u8", liveOn("http://plain.test", inwardOverHttp, true));
        plainPublic.route("/channel/inward.m3u8", liveOn("http://plain.test", inwardOverHttp, false));
        plainPublic.route("/channel/moved.m3u8", testkit::Reply::redirect(302, "http://10.9.9.9/live.m3u8"));
        tls.route("/channel/down.m3u8", testkit::Reply::redirect(302, "http://plain.test/channel/live.m3u8"));
        // A film's master: one playable variant beside variants on inward addresses.
        tls.route("/film/master.m3u8",
                  testkit::Reply::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=300000,RESOLUTION=320x180\n"
                                       "https://public.test/hls/0/index.m3u8\n"
                                       "#EXT-X-STREAM-INF:BANDWIDTH=200000\nhttps://10.9.9.9/v.m3u8\n"
                                       "#EXT-X-STREAM-INF:BANDWIDTH=100000\n" + plain + "/v.m3u8\n",
                                       200, "application/vnd.apple.mpegurl"));
        tls.route("/channel/moved.m3u8", testkit::Reply::redirect(302, "https://10.9.9.9/live.m3u8"));
        tls.route("/channel/moved-home.m3u8", testkit::Reply::redirect(302, plain + "/live.m3u8"));
        stranger.route("/video.mp4", testkit::Reply::file_with_ranges(folder / "video.mp4", "video/mp4"));

        check = testAddressCheck({});
        engine = std::make_unique<NetworkEngine>(
            ca, std::map<std::string, std::uint16_t>{{"public.test", tls.port()}, {"stranger.test", stranger.port()},
                                                     {"plain.test", plainPublic.port()}},
            check, nullptr, std::vector<testkit::RecipeSource>{},
            std::map<std::string, std::uint16_t>{{"10.9.9.9", inward.port()}, {"192.168.77.7", inward.port()}});
        env = std::make_shared<EngineEnvironment>(*storage, check, engine->client, stage.item);
    }
    void TearDown() override {
        state.reset();
        EXPECT_TRUE(waitUntil([] { return VideoPlayerController::liveInstances() == 0; }, seconds(30)));
    }

    TvVideoPlayerState& start(const std::string& url, const std::string& mediaType) {
        TvPlayerParams params;
        params.title = "Outside";
        params.mediaType = mediaType;
        if (mediaType == "movie") params.item = item(42, "movie", "Film");
        params.sources = std::vector<PlaybackSource>{scriptedSource("one", url)};
        state = std::make_unique<TvVideoPlayerState>(std::move(params), env);
        state->setUp();
        state->surroundingsAvailable();
        return *state;
    }

    bool settled() { return state->playerValue().isPlaying || state->errorMessage().has_value(); }
    std::size_t inwardConnections() const { return inward.connections() + inwardPlain.connections(); }

    testkit::TestCa ca;
    testkit::FakeOrigin tls{ca, {"public.test"}};
    testkit::FakeOrigin inward{ca, {"127.0.0.1", "10.9.9.9", "192.168.77.7"}};
    testkit::FakeOrigin inwardPlain;
    // A public origin over plain http.
    testkit::FakeOrigin plainPublic;
    // https under a certificate that no root the program trusts signed.
    testkit::TestCa strangerCa;
    testkit::FakeOrigin stranger{strangerCa, {"stranger.test", "127.0.0.1"}};
    VideoStage stage;
    std::shared_ptr<OutsideAddressCheck> check;
    std::unique_ptr<NetworkEngine> engine;
    std::shared_ptr<EngineEnvironment> env;
    std::unique_ptr<TvVideoPlayerState> state;
};

// A channel whose playlist lists segments on inward addresses (over https, and over plain http),
// and a film whose master lists inward variants: each plays what the public origin serves and
// reaches nothing else.
TEST_F(PlayerOutsideStreams, PlaylistsNamingInwardAddressesPlayWithoutReachingThem) {
    struct Case {
        const char* url;
        const char* mediaType;
        testkit::FakeOrigin* origin;
    } cases[] = {{"https://public.test/channel/live.m3u8", "sports", &tls},
                 {"http://plain.test/channel/live.m3u8", "sports", &plainPublic},
                 {"https://public.test/film/master.m3u8", "movie", &tls}};
    for (const auto& c : cases) {
        start(c.url, c.mediaType);
        ASSERT_TRUE(waitUntil([&] { return settled(); }, seconds(60))) << c.url;
        EXPECT_FALSE(state->errorMessage()) << c.url;
        ASSERT_TRUE(waitUntil([&] { return stage.item->framesRendered() > 5; }, seconds(30))) << c.url;
        // Past the inward segments of the channel (1 s each, after the first).
        spin(seconds(3));
        ASSERT_FALSE(env->opened.empty());
        EXPECT_EQ(env->opened.back().rfind("http://127.0.0.1:", 0), 0u) << env->opened.back();  // the engine's proxy
        EXPECT_GE(c.origin->requests("/hls/0/seg1.ts").size(), 1u) << c.url;
        EXPECT_EQ(inwardConnections(), 0u) << c.url;
        state->dispose();
        EXPECT_TRUE(waitUntil([&] { return engine->activeSessions() == 0; }, seconds(30))) << c.url;
        state.reset();
    }
}

// Channels answering with a redirect to an inward address or from https to http, one naming
// only inward segments, a stream on an inward address itself, and DASH, which no engine session
// can carry: none plays, nothing inward is reached, and the error view says why.
TEST_F(PlayerOutsideStreams, RedirectsInwardDashAndInwardStreamsAreRefusedWithTheirReason) {
    const std::string plain = "http://127.0.0.1:" + std::to_string(inwardPlain.port());
    const std::string blocked = "This stream was blocked: it leads to a local, private or insecure address.";
    const std::string dash = "This stream can't be played: its format (DASH) isn't supported.";
    struct Case {
        std::string url;
        const char* mediaType;
        std::string shown;
    } cases[] = {
        {"https://public.test/channel/moved.m3u8", "sports", blocked},
        {"https://public.test/channel/moved-home.m3u8", "sports", blocked},
        {"http://plain.test/channel/moved.m3u8", "sports", blocked},
        {"http://plain.test/channel/inward.m3u8", "sports", blocked},
        {"https://public.test/channel/down.m3u8", "sports", blocked},
        {plain + "/live.m3u8", "sports", blocked},
        {"https://public.test/dash/manifest.mpd", "movie", dash},
        {"https://public.test/dash/manifest.mpd", "anime", dash},
        {"https://public.test/dash/manifest.mpd", "sports", dash},  // a channel: opened as HLS otherwise
    };
    for (const auto& c : cases) {
        start(c.url, c.mediaType);
        ASSERT_TRUE(waitUntil([&] { return settled(); }, seconds(60))) << c.url;
        EXPECT_EQ(state->errorMessage().value_or(QString()).toStdString(), c.shown) << c.url;
        state->dispose();
        state.reset();
    }
    EXPECT_TRUE(plainPublic.requests("/channel/live.m3u8").empty());  // not after https's redirect
    EXPECT_TRUE(tls.requests("/dash/manifest.mpd").empty());
    EXPECT_EQ(inwardConnections(), 0u);
    EXPECT_TRUE(waitUntil([&] { return engine->activeSessions() == 0; }, seconds(30)));
}

// https from an origin whose certificate no trusted root signed: the engine refuses the relay,
// and mpv, opening such a URL itself, refuses it too.
TEST_F(PlayerOutsideStreams, AnUntrustedCertificateIsRefused) {
    start("https://stranger.test/video.mp4", "movie");
    ASSERT_TRUE(waitUntil([&] { return settled(); }, seconds(60)));
    EXPECT_EQ(state->errorMessage().value_or(QString()).toStdString(), "Video playback failed. Try again.");
    state->dispose();
    state.reset();

    auto direct = VideoPlayerController::create(
        VideoSource{"https://127.0.0.1:" + std::to_string(stranger.port()) + "/video.mp4", {}, VideoFormatHint::none, nullptr},
        silentConfig(seconds(8)));
    stage.item->setController(direct.get());
    bool failed = false;
    auto opening = [](std::shared_ptr<VideoPlayerController> controller, bool& failed) -> QCoro::Task<> {
        try {
            auto initializing = controller->initialize();
            co_await initializing;
        } catch (const std::exception&) {
            failed = true;
        }
    }(direct, failed);
    EXPECT_TRUE(waitUntil([&] { return failed; }, seconds(30)));
    EXPECT_GE(stranger.connections(), 1u);  // reached, and the handshake refused
    EXPECT_TRUE(stranger.requests().empty());
    stage.item->setController(nullptr);
    auto ending = direct->dispose();
}

}  // namespace
}  // namespace zelvik::app::testing

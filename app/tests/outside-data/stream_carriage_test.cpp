// Which outside streams the player may be given, and how: an admitted origin as it stands,
// everything else only inside an engine session that makes every fetch itself.
#include "address_check_fixture.hpp"
#include "storage_fixture.hpp"
#include "stream-services/fake_engine_client.hpp"

#include "core/api/api_client.hpp"
#include "core/services/stream_proxy_service.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

enum class Way { upstream, hlsSession, relay, refused };

struct Row {
    const char* url;
    bool engine;
    Way way;
    const char* refusal = "";
    StreamRefusal reason = StreamRefusal::unsafe;  // what the user is told of a refusal
};

TEST(StreamCarriage, OutsideStreamsAreCarriedOrRefused) {
    const std::string admitted = "http://127.0.0.1:9";
    const Row rows[] = {
        {"https://cdn.example/live.m3u8", true, Way::hlsSession},
        {"https://cdn.example/film.mkv", true, Way::relay},
        {"https://cdn.example/film.mp4?t=1", true, Way::relay},
        {"https://cdn.example/manifest.mpd", true, Way::refused, "stream refused: DASH manifests are not carried by the media engine",
         StreamRefusal::format},
        {"http://cdn.example/film.ts", true, Way::relay},
        {"http://cdn.example/live.m3u8", true, Way::hlsSession},
        {"rtmp://cdn.example/live", true, Way::refused, "stream refused: only http and https streams are carried by the media engine"},
        {"https://cdn.example/film.mp4", false, Way::refused,
         "stream refused: no media engine to carry it, and the player would fetch it unchecked"},
        {"http://127.0.0.1:9/film.mkv", true, Way::upstream},
        {"http://127.0.0.1:9/live.m3u8", false, Way::upstream},
    };
    for (const Row& row : rows) {
        auto engine = std::make_shared<FakeEngineClient>();
        StreamProxyService service(row.engine ? engine : nullptr, testAddressCheck({QString::fromStdString(admitted)}));
        try {
            auto stream = run(service.prepareMp4Stream(row.url, {{"Referer", "https://site.example/"}}));
            ASSERT_NE(row.way, Way::refused) << row.url;
            EXPECT_EQ(engine->hlsSessions.size(), row.way == Way::hlsSession ? 1u : 0u) << row.url;
            EXPECT_EQ(engine->mp4Streams.size(), row.way == Way::relay ? 1u : 0u) << row.url;
            if (row.way == Way::upstream) {
                EXPECT_EQ(stream->url, row.url);
            } else {
                // The session sends the headers upstream; the player sends none.
                EXPECT_TRUE(stream->headers.empty()) << row.url;
                EXPECT_EQ(stream->url.rfind("http://127.0.0.1:7/", 0), 0u) << stream->url;
                const auto& sent = row.way == Way::hlsSession ? engine->hlsSessions[0] : engine->mp4Streams[0];
                EXPECT_EQ(sent.second.at("Referer"), "https://site.example/") << row.url;
            }
        } catch (const ApiException& e) {
            EXPECT_EQ(row.way, Way::refused) << row.url << ": " << e.what();
            EXPECT_STREQ(e.what(), row.refusal) << row.url;
            EXPECT_EQ(streamRefusalOf(std::current_exception()), row.reason) << row.url;
            EXPECT_TRUE(engine->hlsSessions.empty() && engine->mp4Streams.empty()) << row.url;
        }
    }

    // A DASH manifest is played only from an admitted origin.
    StreamProxyService service(std::make_shared<FakeEngineClient>(), testAddressCheck({QString::fromStdString(admitted)}));
    EXPECT_EQ(service.prepareDashStream(admitted + "/m.mpd", {})->url, admitted + "/m.mpd");
    EXPECT_THROW(service.prepareDashStream("https://cdn.example/m.mpd", {}), ApiException);
}

// A film's HLS is carried by a session whose playlist the app then transforms; when that fails,
// the session it opened is closed.
TEST(StreamCarriage, ACarriedPlaylistThatFailsClosesItsSession) {
    auto engine = std::make_shared<FakeEngineClient>();
    StreamProxyService service(engine, testAddressCheck({}));
    // Nothing answers on the fake engine's local URL, so the fetch of the carried playlist fails.
    EXPECT_THROW(run(service.prepareHlsStream("https://cdn.example/master.m3u8", {{"Referer", "r"}},
                                              [](std::string text) { return text; })),
                 ApiException);
    ASSERT_EQ(engine->hlsSessions.size(), 1u);
    EXPECT_EQ(engine->hlsSessions[0].first, "https://cdn.example/master.m3u8");
    EXPECT_EQ(engine->closed, (std::vector<std::string>{"h1"}));
    EXPECT_TRUE(engine->rewrites.empty());
    EXPECT_TRUE(service.sessions().empty());
}

}  // namespace
}  // namespace zelvik::app::testing

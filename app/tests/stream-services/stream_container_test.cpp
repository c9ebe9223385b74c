/*
 * Checks how detectStreamContainer tells HLS, DASH and MP4 streams apart, judging both the format
 * it returns and the requests that reach a local media origin. The probe helper runs one detection
 * to its end, with an address check built around that origin. The origin is shared by the tests
 * here, so its routes and request log outlast a single test, and a test that counts the whole log
 * clears it first.
 */
#include "address_check_fixture.hpp"
#include "storage_fixture.hpp"

#include "core/services/stream_container_detector_io.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace zelvik::app {
namespace {

using testing::run;
using testkit::Reply;

// Made on the first call and never deleted, so the references handed out stay valid until the
// process ends.
testkit::MediaOriginStandIn& media() {
    static auto* origin = new testkit::MediaOriginStandIn();
    return *origin;
}

StreamContainerFormat probe(const std::string& url, engine_binding::Headers headers = {}) {
    return run(detectStreamContainer(url, std::move(headers),
                                     testing::testAddressCheck({QString::fromStdString(media().base_url())})));
}

TEST(DetectStreamContainer, JudgesByContentTypeThenByTheFirstBytes) {
    const std::string base = media().base_url();
    media().origin().route("/error-page", Reply::text("<html>not found</html>", 404, "text/html"));
    media().origin().route("/hls-error", Reply::text("#EXTM3U\n# but status 500", 500, "text/plain"));
    struct Row {
        std::string path;
        StreamContainerFormat expected;
    };
    const Row rows[] = {
        {"/hls/master.m3u8", StreamContainerFormat::hls},     // application/vnd.apple.mpegurl
        {"/dash/manifest.mpd", StreamContainerFormat::dash},  // application/dash+xml
        {"/plain/hls/master.m3u8", StreamContainerFormat::hls},
        {"/plain/hls/0/index.m3u8", StreamContainerFormat::hls},
        {"/plain/dash/manifest.mpd", StreamContainerFormat::dash},
        {"/plain/video.mp4", StreamContainerFormat::mp4},  // "ftyp" at byte 4
        {"/video.mp4", StreamContainerFormat::mp4},
        {"/plain/hls/0/seg0.ts", StreamContainerFormat::unknown},
        {"/error-page", StreamContainerFormat::unknown},
        {"/hls-error", StreamContainerFormat::hls},  // the status is not looked at
        {"/missing", StreamContainerFormat::unknown},
    };
    for (const Row& row : rows) {
        // The names are compared rather than the enum values, so a mismatch prints readable text.
        EXPECT_EQ(streamContainerFormatName(probe(base + row.path)), streamContainerFormatName(row.expected))
            << row.path;
    }
    // One short ranged request each; a caller's Range replaces the probe's.
    const auto asked = media().origin().requests("/plain/video.mp4");
    // Fatal on a wrong count, because asked[0] is read next.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].header("range"), "bytes=0-1024");
    probe(base + "/plain/video.mp4", {{"range", "bytes=0-15"}, {"Referer", "https://site.example/"}});
    const auto again = media().origin().requests("/plain/video.mp4");
    ASSERT_EQ(again.size(), 2u);
    // header_values gives the full list for that name, so one entry proves the probe's own range
    // was replaced and not sent beside the caller's.
    EXPECT_EQ(again[1].header_values("range"), (std::vector<std::string>{"bytes=0-15"}));
    EXPECT_EQ(again[1].header("referer"), "https://site.example/");
}

TEST(DetectStreamContainer, AContentTypeAnswersWithoutWaitingForTheBody) {
    Reply stalled = Reply::text(std::string(4096, 'x'), 200, "application/x-mpegURL");
    // One byte every 30 seconds makes 4096 bytes last over a day. Even a single delay is far past
    // the 5 second limit below, so a probe that waited for the body would fail.
    stalled.chunk_size = 1;
    stalled.chunk_delay = std::chrono::milliseconds(30000);
    media().origin().route("/slow-body", stalled);
    const std::string url = media().base_url() + "/slow-body";
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(probe(url), StreamContainerFormat::hls);
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(DetectStreamContainer, ASilentRouteIsUnknownWithinItsLimits) {
    const std::string url = media().base_url() + "/silent";  // made before the clock starts
    QElapsedTimer timer;
    timer.start();
    // Silence has to come back as a value: an exception out of probe would fail the test.
    EXPECT_EQ(probe(url), StreamContainerFormat::unknown);
    EXPECT_LT(timer.elapsed(), 12000);
}

TEST(DetectStreamContainer, RefusedAddressesAreUnknownAndUnreached) {
    const std::string port = std::to_string(media().origin().port());
    media().origin().route("/hop", Reply::redirect(302, "http://private.test:" + port + "/hls/master.m3u8"));
    media().origin().clear_log();
    const std::string urls[] = {"http://private.test:" + port + "/hls/master.m3u8",
                                "http://[64:ff9b::7f00:1]:" + port + "/hls/master.m3u8", media().base_url() + "/hop",
                                "ftp://example.org/a.m3u8", "not a url"};
    for (const std::string& url : urls) EXPECT_EQ(probe(url), StreamContainerFormat::unknown) << url;
    const auto requests = media().origin().requests();
    // Five URLs, one request: the first hop of the redirect.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/hop");
}

}  // namespace
}  // namespace zelvik::app

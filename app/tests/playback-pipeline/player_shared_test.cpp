// The logic both players share: the stall watchdog, the recovery decision, source bookkeeping,
// the runtime probe against ffmpeg HLS on a local origin, and the formatters.
#include "features/player/playback_recovery.hpp"
#include "features/player/session_source_memory.hpp"
#include "features/player/shared/player_shared.hpp"
#include "features/player/shared/player_state_helpers.hpp"
#include "features/player/shared/stall_watchdog.hpp"
#include "features/player/shared/tap_policy.hpp"
#include "features/player/video_controller.hpp"

#include "address_check_fixture.hpp"
#include "pipeline_fixture.hpp"
#include "zelvik/testkit/fake_origin.hpp"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zelvik::app::testing {
namespace {

using zelvik::testkit::FakeOrigin;
using zelvik::testkit::Reply;

// Describes a stall as the watchdog sees it: buffering, not playing, and by default still at
// position zero.
VideoPlayerValue buffering(std::chrono::milliseconds position = 0ms) {
    VideoPlayerValue v;
    v.isBuffering = true;
    v.position = position;
    return v;
}

// The limit is 60 ms and the pauses 150 ms, so a running timer has ample time to fire. After its
// report the watchdog suspends itself, so a player that keeps on buffering does not trigger
// recovery again and again.
TEST(StallWatchdogTest, ReportsAStallAtZeroOnceAndStaysSilentUntilRearmed) {
    int stalls = 0;
    StallWatchdog watchdog([&] { ++stalls; }, 60ms);
    watchdog.observe(buffering(), false);
    watchdog.observe(buffering(), false);  // a running timer is not restarted
    run(pause(150ms));
    EXPECT_EQ(stalls, 1);
    EXPECT_TRUE(watchdog.isSuspended());
    watchdog.observe(buffering(), false);
    run(pause(150ms));
    EXPECT_EQ(stalls, 1);

    // A non-stalled observation re-arms it.
    watchdog.observe(buffering(100ms), false);
    watchdog.observe(buffering(), false);
    run(pause(150ms));
    EXPECT_EQ(stalls, 2);
}

TEST(StallWatchdogTest, ProgressLoadingErrorsSuspendAndDisposeKeepItQuiet) {
    int stalls = 0;
    StallWatchdog watchdog([&] { ++stalls; }, 60ms);
    auto failed = buffering();
    failed.errorDescription = "decoder";
    auto playing = buffering();
    playing.isPlaying = true;
    // Each pair breaks one condition of a stall: the position has moved, a load is under way, an
    // error is already known, or playback is running. None may start the timer.
    for (const auto& [value, loading] : std::vector<std::pair<VideoPlayerValue, bool>>{
             {buffering(100ms), false}, {buffering(), true}, {failed, false}, {playing, false}}) {
        watchdog.observe(value, loading);
        EXPECT_FALSE(watchdog.isTimerRunning());
    }
    watchdog.observe(buffering(), false);
    // Suspending has to stop the timer already started and also make the watchdog ignore the
    // observation that follows.
    watchdog.suspend();
    watchdog.observe(buffering(), false);
    run(pause(150ms));
    EXPECT_EQ(stalls, 0);

    // Observations are made on both sides of dispose(), so neither a timer from before it nor an
    // observation after it may report.
    watchdog.cancel();
    watchdog.observe(buffering(), false);
    watchdog.dispose();
    watchdog.observe(buffering(), false);
    run(pause(150ms));
    EXPECT_EQ(stalls, 0);
}

// The argument says whether another source is available. Each kind of recovery is granted once: a
// second failure gets a retry even though a fallback is still on offer, and with nothing left the
// error is shown. reset() grants both again.
TEST(PlaybackRecoveryTest, FallbackOnceThenRetryOnceThenTheError) {
    PlaybackRecoveryTracker tracker;
    EXPECT_EQ(tracker.decide(true), PlaybackRecovery::fallbackSource);
    EXPECT_EQ(tracker.decide(true), PlaybackRecovery::retrySource);
    EXPECT_EQ(tracker.decide(false), PlaybackRecovery::surfaceError);
    tracker.reset();
    EXPECT_EQ(tracker.decide(true), PlaybackRecovery::fallbackSource);

    // With no other source the first failure goes straight to the retry.
    PlaybackRecoveryTracker single;
    EXPECT_EQ(single.decide(false), PlaybackRecovery::retrySource);
    EXPECT_EQ(single.decide(false), PlaybackRecovery::surfaceError);

    EXPECT_EQ(surfaceTapAction(true), PlayerSurfaceTapAction::togglePlayPause);
    EXPECT_EQ(surfaceTapAction(false), PlayerSurfaceTapAction::revealControls);
}

// The key is type, id and index. Of the three possible ids the last argument wins, then the third,
// then the second: 7 and 21 give "anime:21:0", and adding 5 gives "anime:5:0". Without any id the
// word "none" keeps the key's shape.
TEST(SourceBookkeepingTest, CacheKeysSessionMemoryAndDemotion) {
    EXPECT_EQ(streamSourceCacheKey(4, std::nullopt, std::nullopt, "tv", 1399), "tv:1399:4");
    EXPECT_EQ(streamSourceCacheKey(4, std::nullopt, std::nullopt, "tv", std::nullopt), "tv:none:4");
    EXPECT_EQ(streamSourceCacheKey(0, 7, 21, "anime", std::nullopt), "anime:21:0");
    EXPECT_EQ(streamSourceCacheKey(0, 7, 21, "anime", 5), "anime:5:0");
    EXPECT_EQ(streamSourceCacheKey(2, 7, std::nullopt, "sports", std::nullopt), "sports:7:2");

    SessionSourceMemory memory;
    // A missing category and an empty source id are both ignored, so memory never holds an entry
    // that names no source.
    memory.remember(std::nullopt, "zeus");
    memory.remember(MediaCategory::movie, "");
    EXPECT_FALSE(memory.read(MediaCategory::movie));
    memory.remember(MediaCategory::movie, "zeus");
    memory.remember(MediaCategory::movie, "hermes");
    EXPECT_EQ(memory.read(MediaCategory::movie), "hermes");

    auto source = [](std::string id, std::optional<std::string> server = std::nullopt) {
        PlaybackSource s;
        s.id = std::move(id);
        s.serverId = std::move(server);
        return s;
    };
    // Failures are counted under the server id where there is one, so "c" is looked up as "srv-c".
    // One failure is tolerated: "d" keeps its place, while "a" with 2 and "c" with 3 move behind
    // the others.
    const std::map<std::string, int> failures = {{"a", 2}, {"srv-c", 3}, {"d", 1}};
    auto count = [&](const std::string& key) { return failures.count(key) ? failures.at(key) : 0; };
    std::vector<std::string> order;
    for (const auto& s : demoteFailingSources({source("a"), source("b"), source("c", "srv-c"), source("d")}, count))
        order.push_back(s.id);
    EXPECT_EQ(order, (std::vector<std::string>{"b", "d", "a", "c"}));
}

class StoredSourcesTest : public StorageTest {};

// The set belongs to one attempt. The first report adds the source to it, and a second report with
// the same set is not counted; a new set stands for a new attempt and counts again.
TEST_F(StoredSourcesTest, FailuresOncePerAttemptAndForgettingARememberedSource) {
    auto& storage = open();
    PlaybackSource zeus;
    zeus.id = "zeus";
    zeus.serverId = "zeus-1";
    std::set<std::string> seen;
    run(recordFailureOncePerEvent(seen, zeus, storage));
    run(recordFailureOncePerEvent(seen, zeus, storage));
    EXPECT_EQ(storage.streamSourceFailures("zeus-1"), 1);
    std::set<std::string> nextAttempt;
    run(recordFailureOncePerEvent(nextAttempt, zeus, storage));
    EXPECT_EQ(storage.streamSourceFailures("zeus-1"), 2);

    SessionSourceMemory memory;
    // Memory holds the source's id and storage its server id. Both have to be recognised as the
    // same source, or one of them would bring the failing source back.
    memory.remember(MediaCategory::movie, "zeus");
    run(storage.setPreferredStreamSource("movie:1:0", "zeus-1"));
    run(forgetRememberedSourceIfMatched("movie:1:0", "movie", memory, storage, zeus));
    EXPECT_FALSE(memory.read(MediaCategory::movie));
    EXPECT_FALSE(storage.getPreferredStreamSource("movie:1:0"));

    // An unknown media type forgets nothing; another source's entries stay.
    memory.remember(MediaCategory::movie, "hermes");
    run(storage.setPreferredStreamSource("movie:1:0", "hermes"));
    // Here the media type maps to no category, so nothing is compared; in the next call the
    // category fits but the stored source is "hermes", not the one that failed.
    run(forgetRememberedSourceIfMatched("movie:1:0", "trailer", memory, storage, zeus));
    run(forgetRememberedSourceIfMatched("movie:1:0", "movie", memory, storage, zeus));
    EXPECT_EQ(memory.read(MediaCategory::movie), "hermes");
    EXPECT_EQ(storage.getPreferredStreamSource("movie:1:0"), "hermes");
}

// For 120 minutes the tolerance is 18, so 102 minutes (6120 s) still match and one second less
// does not. For 30 minutes 15% would be only 4.5, so the minimum of 8 applies and the range is 22
// to 38 minutes, 1320 to 2280 s. A runtime of zero or less is unknown and matches anything; a
// length that is not a number never matches.
TEST(RuntimeMatchTest, ToleranceIsFifteenPercentAndAtLeastEightMinutes) {
    struct Case {
        double minutes, seconds;
        bool matches;
    };
    for (const auto& c : std::vector<Case>{{120, 6120, true}, {120, 6119, false}, {30, 2280, true}, {30, 2281, false},
                                           {30, 1320, true}, {0, 5, true}, {-1, 99999, true}, {30, NAN, false}})
        EXPECT_EQ(runtimeMatchesStream(c.minutes, c.seconds), c.matches) << c.minutes << " " << c.seconds;
}

// Hours appear only when there are any. Offsets carry a sign except at zero.
TEST(FormatterTest, DurationsOffsetsAndLabels) {
    EXPECT_EQ(formatDuration(65s), "01:05");
    EXPECT_EQ(formatDuration(3725s), "1:02:05");
    EXPECT_EQ(formatDuration(0ms), "00:00");
    EXPECT_EQ(formatSubtitleOffset(1500ms), "+1.5s");
    EXPECT_EQ(formatSubtitleOffset(0ms), "0.0s");
    EXPECT_EQ(formatSubtitleOffset(-500ms), "-0.5s");
    EXPECT_EQ(formatSubtitleOffset(-30s), "-30.0s");
    // 0.25 lies exactly between two steps and has to round away from zero; printf-style rounding
    // to even would give 0.2.
    EXPECT_EQ(formatSubtitleOffset(250ms), "+0.3s");
    PlaybackSource builtIn;
    builtIn.id = "default";
    builtIn.label = "Default";
    EXPECT_EQ(sourceDisplayLabel("zh", builtIn), "默认");
    EXPECT_EQ(sourceDisplayLabel("vi_VN", builtIn), "Mặc định");
    // The translation hangs on the id "default", not on the label: with another id the same label
    // is shown as it is.
    builtIn.id = "zeus";
    EXPECT_EQ(sourceDisplayLabel("zh", builtIn), "Default");
    EXPECT_EQ(subtitleLanguageDisplay("zh", "English"), "English");
}

// An ffmpeg HLS stream of 30 s behind a master playlist with a relative variant URI.
struct HlsOrigin {
    QTemporaryDir dir;
    FakeOrigin origin;
    HlsOrigin() {
        const std::string path = dir.path().toStdString();
        // At 5 frames a second a key frame every 10 frames comes every 2 s, so the stream can be
        // cut at the requested 4 s.
        const std::string command = "cd " + path +
                                    " && mkdir -p v && ffmpeg -nostdin -loglevel error -y -f lavfi -i "
                                    "testsrc=size=64x36:rate=5:duration=30 -c:v libx264 -preset ultrafast -g 10 "
                                    "-f hls -hls_time 4 -hls_playlist_type vod -hls_segment_filename 'v/s%d.ts' "
                                    "v/index.m3u8";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
        std::ifstream in(path + "/v/index.m3u8");
        std::stringstream media;
        media << in.rdbuf();
        origin.route("/show/v/index.m3u8", Reply::text(media.str(), 200, "application/vnd.apple.mpegurl"));
        // The blank line and the spaces around the URI are deliberate: the probe has to skip and
        // trim them, then resolve the URI against /show/.
        origin.route("/show/master.m3u8",
                     Reply::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n\n  v/index.m3u8  \n"));
        // Two masters that point at each other: following them would never reach a playlist with
        // segments.
        origin.route("/loop/master.m3u8", Reply::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nagain.m3u8\n"));
        origin.route("/loop/again.m3u8", Reply::text("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nmaster.m3u8\n"));
        // A body that trickles for 20 s; the origin's thread stops at its next write once the
        // probe has gone.
        Reply stalled = Reply::text("#EXTM3U\n#EXTINF:10,\na.ts\n" + std::string(40, '#'));
        // Two bytes every half second keep the connection active, so a limit on idle time alone
        // would not end this download.
        stalled.chunk_size = 2;
        stalled.chunk_delay = 500ms;
        origin.route("/stalled.m3u8", stalled);
        origin.route("/huge.m3u8", Reply::sized(50u << 20));
    }
    std::string url(const std::string& path) const { return loopbackOrigin(origin.port()).toStdString() + path; }
};

TEST(RuntimeProbeTest, MasterToMediaSumsTheSegmentsAndEveryFailureIsNone) {
    HlsOrigin hls;
    // Admits only this test's own origin. Every probe goes through the check, so loopback has to
    // be allowed explicitly.
    auto check = testAddressCheck({loopbackOrigin(hls.origin.port())});
    auto probe = [&](const std::string& url) {
        return run(hlsPlaylistDurationSeconds(url, {{"Referer", "https://site.example/"}}, std::nullopt, check));
    };
    const auto seconds = probe(hls.url("/show/master.m3u8"));
    ASSERT_TRUE(seconds);
    EXPECT_NEAR(*seconds, 30.0, 0.1);
    // Checked on the second fetch: the headers must go along to the media playlist and not just to
    // the master.
    EXPECT_EQ(hls.origin.requests("/show/v/index.m3u8").at(0).header("Referer"), "https://site.example/");

    EXPECT_FALSE(probe(hls.url("/loop/master.m3u8")));
    EXPECT_FALSE(probe("file:///etc/passwd"));
    // The address check refuses what it does not admit, on either fetch.
    EXPECT_FALSE(run(hlsPlaylistDurationSeconds(hls.url("/show/master.m3u8"), {}, std::nullopt,
                                                testAddressCheck({}))));

    for (const std::string path : {"/stalled.m3u8", "/huge.m3u8"}) {
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(probe(hls.url(path))) << path;
        // The trickling body lasts well beyond 7 s, so staying below that shows that the probe
        // gives up by itself. The 50 MiB body has to end without a result as well.
        EXPECT_LT(timer.elapsed(), 7000) << path;
    }
}

}  // namespace
}  // namespace zelvik::app::testing

#include "video_stage.hpp"

#include "core/services/caption_file.hpp"
#include "core/services/subtitle_offset.hpp"
#include "storage_fixture.hpp"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

namespace zelvik::app {
namespace {

using namespace std::chrono_literals;
using testing::media;
using testing::run;
using testing::silentConfig;
using testing::spin;
using testing::VideoStage;
using testing::waitUntil;

std::shared_ptr<VideoPlayerController> open(const std::string& path, VideoSource source = {},
                                            VideoPlayerConfig config = silentConfig()) {
    source.url = media().base_url() + path;
    return VideoPlayerController::create(std::move(source), config);
}

std::string initializeError(VideoPlayerController& controller) {
    try {
        run(controller.initialize());
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(VideoPlayerController, PlaysAnMp4ThroughTheItemAndReportsItsValue) {
    VideoStage stage;
    auto controller = open("/video.mp4");
    int notifications = 0;
    controller->addListener([&] { ++notifications; });
    stage.item->setController(controller.get());
    run(controller->initialize());

    VideoPlayerValue value = controller->value();
    EXPECT_TRUE(value.isInitialized);
    EXPECT_NEAR(double(value.duration.count()), 8000, 100);
    EXPECT_EQ(value.width, 320);
    EXPECT_EQ(value.height, 180);
    EXPECT_DOUBLE_EQ(value.aspectRatio, 320.0 / 180.0);
    EXPECT_FALSE(value.isPlaying);  // opened paused, as the start pipeline expects
    EXPECT_FALSE(value.errorDescription);

    run(controller->seekTo(0ms));
    run(controller->play());
    ASSERT_TRUE(waitUntil([&] { return controller->value().position > 1500ms; }, 30s));
    EXPECT_TRUE(controller->value().isPlaying);
    // Listeners hear position changes at most every 100 ms or so, not at the frame rate; and they
    // go on hearing them, as the item goes on drawing frames (both late on a loaded machine).
    EXPECT_LT(notifications, 40);
    EXPECT_TRUE(waitUntil([&] { return notifications > 5 && stage.item->framesRendered() > 10u; }, 30s));

    run(controller->pause());
    ASSERT_TRUE(waitUntil([&] { return !controller->value().isPlaying; }, 30s));
    const auto paused = controller->value().position;
    spin(400ms);
    EXPECT_LE(std::chrono::abs(controller->value().position - paused), 50ms);
    run(controller->dispose());
}

// Luma PSNR of the window against ffmpeg's own decode of the frame at 2 s: the render path
// draws the decoded picture with the BT.709 matrix the file is tagged with.
TEST(VideoPlayerController, FrameAtTwoSecondsMatchesFfmpegsDecode) {
    VideoStage stage;
    auto controller = open("/video.mp4");
    stage.item->setController(controller.get());
    run(controller->initialize());
    run(controller->seekTo(2000ms));
    ASSERT_TRUE(waitUntil([&] {
        const auto v = controller->value();
        return v.position == 2000ms && !v.isBuffering;
    }, 30s));
    spin(500ms);  // the seek's frame reaches the item
    const QImage frame = stage.window.grabWindow().convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(frame.size(), QSize(320, 180));

    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-nostdin", "-loglevel", "error", "-ss", "2", "-i",
                            QString::fromStdString((media().folder() / "video.mp4").string()), "-frames:v", "1",
                            "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"});
    ASSERT_TRUE(ffmpeg.waitForFinished(30000));
    // The coded Y plane, in the file's own (limited) range.
    const QByteArray luma = ffmpeg.readAllStandardOutput().left(320 * 180);
    ASSERT_EQ(luma.size(), 320 * 180);

    double squares = 0;
    for (int y = 0; y < 180; ++y) {
        const uchar* row = frame.constScanLine(y);
        for (int x = 0; x < 320; ++x) {
            const double r = row[3 * x], g = row[3 * x + 1], b = row[3 * x + 2];
            const double full = 0.2126 * r + 0.7152 * g + 0.0722 * b;
            const double limited = 16 + full * 219 / 255;
            const double d = limited - uchar(luma[y * 320 + x]);
            squares += d * d;
        }
    }
    const double mse = squares / (320 * 180);
    const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
    EXPECT_GE(psnr, 35.0) << "luma PSNR " << psnr << " dB";
    if (const char* folder = std::getenv("ZELVIK_SCREENSHOT_DIR")) frame.save(QString(folder) + "/frame-2s.png");
    run(controller->dispose());
}

TEST(VideoPlayerController, SendsEachHeaderAsItsOwnFieldAndRefusesUnsafeSources) {
    VideoStage stage;
    media().origin().clear_log();
    VideoSource source;
    source.headers = {{"Referer", "https://site.example/page"}, {"X-Token", "abc 123"}};
    auto controller = open("/video.mp4", source);
    stage.item->setController(controller.get());
    run(controller->initialize());
    const auto requests = media().origin().requests("/video.mp4");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().header("Referer"), "https://site.example/page");
    EXPECT_EQ(requests.front().header("X-Token"), "abc 123");
    run(controller->dispose());

    // mpv would send a value's CR LF on as a header of its own; such a source never opens.
    struct Row {
        const char* url;
        std::map<std::string, std::string> headers;
        const char* error;
    };
    const std::string base = media().base_url();
    const Row rows[] = {
        {"/video.mp4", {{"X-A", "a\r\nX-Injected: yes"}}, "X-A"},
        {"/video.mp4", {{"X-A", std::string("a\0b", 3)}}, "X-A"},
        {"/video.mp4", {{"Bad Name", "a"}}, "not an HTTP token"},
        {"file:///etc/hostname", {}, "video URL is not http(s)"},
        {"ytdl://example", {}, "video URL is not http(s)"},
        {"lavf://http://127.0.0.1/", {}, "video URL is not http(s)"},
        {"av://lavfi:testsrc", {}, "video URL is not http(s)"},
    };
    media().origin().clear_log();
    for (const Row& row : rows) {
        VideoSource unsafe;
        unsafe.url = row.url[0] == '/' ? base + row.url : row.url;
        unsafe.headers = row.headers;
        auto refused = VideoPlayerController::create(unsafe, silentConfig());
        stage.item->setController(refused.get());
        EXPECT_NE(initializeError(*refused).find(row.error), std::string::npos) << row.url;
        run(refused->dispose());
    }
    EXPECT_TRUE(media().origin().requests().empty());
}

TEST(VideoPlayerController, FailuresToOpenEndInitialize) {
    VideoStage stage;
    auto missing = open("/missing.mp4");
    stage.item->setController(missing.get());
    EXPECT_NE(initializeError(*missing).find("loading failed"), std::string::npos);
    run(missing->dispose());

    // An origin that accepts and never answers: bounded by the network time-out.
    auto silent = open("/silent", {}, silentConfig(2s));
    stage.item->setController(silent.get());
    QElapsedTimer clock;
    clock.start();
    const std::string error = initializeError(*silent);
    EXPECT_LT(clock.elapsed(), 6000);
    EXPECT_NE(error, "(no error)");
    run(silent->dispose());

    // Without a surface the file is never opened.
    auto unseen = open("/video.mp4", {}, silentConfig(1s));
    media().origin().clear_log();
    EXPECT_EQ(initializeError(*unseen), "no video surface within 1.00 s");
    EXPECT_TRUE(media().origin().requests().empty());
}

// The start of a stream that stalls after its header: open, but buffering at zero and not
// playing, which is what the stall watchdog looks for.
TEST(VideoPlayerController, AStreamStalledAfterItsHeaderBuffersAtZero) {
    VideoStage stage;
    auto controller = open("/stalled.mp4");
    stage.item->setController(controller.get());
    run(controller->initialize());
    run(controller->seekTo(0ms));
    run(controller->play());
    spin(1500ms);
    const VideoPlayerValue value = controller->value();
    EXPECT_TRUE(value.isInitialized);
    EXPECT_TRUE(value.isBuffering);
    EXPECT_FALSE(value.isPlaying);
    EXPECT_EQ(value.position, 0ms);
    EXPECT_FALSE(value.errorDescription);
    run(controller->dispose());
}

TEST(VideoPlayerController, TheEndIsHeldOnItsLastFrame) {
    VideoStage stage;
    auto controller = open("/video.mp4");
    stage.item->setController(controller.get());
    run(controller->initialize());
    run(controller->seekTo(7000ms));
    run(controller->play());
    ASSERT_TRUE(waitUntil([&] { return controller->value().position >= 7400ms && !controller->value().isPlaying; }, 30s));
    const VideoPlayerValue value = controller->value();
    EXPECT_TRUE(value.isInitialized);
    EXPECT_GE(value.position, value.duration - 600ms);
    EXPECT_FALSE(value.errorDescription);
    run(controller->dispose());
}

// An origin that drops the connection a quarter into the file, and serves nothing past it: mpv
// takes that for the end, which the controller reports as the error it is.
TEST(VideoPlayerController, AStreamCutShortEndsInAnError) {
    const std::filesystem::path file = media().folder() / "video.mp4";
    const std::size_t cut = std::filesystem::file_size(file) / 4;
    media().origin().route("/cut-short.mp4", [file, cut](const testkit::RecordedRequest& request) {
        testkit::Reply reply = testkit::Reply::file_with_ranges(file, "video/mp4");
        std::size_t start = 0;
        if (const auto range = request.header("Range"); range && range->rfind("bytes=", 0) == 0)
            start = std::stoull(range->substr(6));
        reply.close_after = cut > start ? cut - start : 0;
        return reply;
    });
    VideoStage stage;
    auto controller = open("/cut-short.mp4");
    stage.item->setController(controller.get());
    run(controller->initialize());
    run(controller->seekTo(0ms));
    run(controller->play());
    ASSERT_TRUE(waitUntil([&] { return controller->value().hasError(); }, 30s));
    const VideoPlayerValue value = controller->value();
    EXPECT_EQ(value.errorDescription->rfind("the stream ended at ", 0), 0u) << *value.errorDescription;
    EXPECT_FALSE(value.isPlaying);
    EXPECT_LT(value.position, value.duration - 5s);
    run(controller->dispose());
}

TEST(VideoPlayerController, CaptionsFollowThePositionAndTheirOffset) {
    VideoStage stage;
    auto controller = open("/video.mp4");
    stage.item->setController(controller.get());
    run(controller->initialize());
    auto file = std::make_shared<ParsedCaptionFile>(
        parseWebVtt("WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nFirst <b>line</b>\n\n"
                    "00:00:03.000 --> 00:00:04.000\nSecond\n"));
    controller->setClosedCaptionFile(file);
    run(controller->seekTo(1500ms));
    ASSERT_TRUE(waitUntil([&] { return controller->value().position == 1500ms; }, 30s));
    EXPECT_EQ(controller->value().captionText, "First line");

    // A delay of 2 s: the first caption now runs from 3 s to 4 s.
    controller->setClosedCaptionFile(std::make_shared<OffsetCaptionFile>(file, 2000ms));
    EXPECT_EQ(controller->value().captionText, "");
    run(controller->seekTo(3500ms));
    ASSERT_TRUE(waitUntil([&] { return controller->value().position == 3500ms; }, 30s));
    EXPECT_EQ(controller->value().captionText, "First line");
    controller->setClosedCaptionFile(nullptr);
    EXPECT_EQ(controller->value().captionText, "");
    run(controller->dispose());
}

// Disposal never destroys mpv under its render context (that aborts the process): in any order
// of item and controller, during an opening or after it, every instance ends.
TEST(VideoPlayerController, TwentyOpenCloseCyclesEndEveryInstance) {
    VideoStage stage;
    for (int i = 0; i < 20; ++i) {
        auto controller = open("/video.mp4");
        stage.item->setController(controller.get());
        auto opening = controller->initialize();
        switch (i % 4) {
        case 0:  // closed while it opens
            spin(std::chrono::milliseconds(5 * i));
            run(controller->dispose());
            break;
        case 1:  // closed while it plays
            run(std::move(opening));
            run(controller->play());
            spin(200ms);
            run(controller->dispose());
            break;
        case 2:  // the item lets go first
            run(std::move(opening));
            stage.item->setController(nullptr);
            spin(50ms);
            run(controller->dispose());
            break;
        default:  // dropped without dispose
            run(std::move(opening));
            break;
        }
        controller.reset();
        spin(20ms);
    }
    stage.item->setController(nullptr);
    spin(100ms);
    EXPECT_TRUE(VideoPlayerController::waitForTeardown(10s)) << VideoPlayerController::liveInstances() << " left";
}

TEST(VideoPlayerController, AnItemDestroyedUnderAPlayingControllerLeavesItUsable) {
    auto controller = open("/video.mp4");
    {
        VideoStage stage;
        stage.item->setController(controller.get());
        run(controller->initialize());
        run(controller->play());
        spin(300ms);
    }
    spin(100ms);
    run(controller->pause());
    run(controller->dispose());
    controller.reset();
    EXPECT_TRUE(VideoPlayerController::waitForTeardown(10s));
}

}  // namespace
}  // namespace zelvik::app

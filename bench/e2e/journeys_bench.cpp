// The three waits a person with a remote feels most, on the test copy of the program against the
// stand-in world under Xvfb, each the median of N runs of one launch:
//   launch → the home fully drawn (the billboard's buttons and the first row's posters),
//   OK on "Play Movie" → the first video frame (the window first shows the film's test pattern),
//   Back on the playing film → the title page drawn again (its focused play button).
// Peers in the same run: launch → the first frame of the window (the splash); a bare window with
// the app's QML modules and one full-window animation the splash's length (bench_bare_window),
// launched after each of the app's launches: its first frame and how long its animated screen
// stood still (the floor the renderer sets whatever is drawn); and an mpv already
// running (idle, --vo=gpu --gpu-sw, its window the size of the app's) told over IPC to load the
// HLS stream the app plays, from the same media origin → its first frame on screen; one peer load
// after each of the app's launches, so both see the same load. OK on Play is measured twice: in
// the world as it is (its MP4 source comes slowly, so one candidate of the stream selection is
// slow), and with every source healthy (the MP4 at full speed).
// The window is read with XGetImage every few milliseconds; keys go through xdotool as in the
// end-to-end tests.
#include "program_session.hpp"
#include "screen_watch.hpp"
#include "warm_mpv.hpp"

#include "zelvik/testkit/e2e_world.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using namespace zelvik;
using namespace zelvik::e2e;
using namespace zelvik::bench;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Figures {
    std::vector<double> longestStill, firstWindowFrame, homeDrawn, playToFrame, healthyPlayToFrame, backToPage, mpvFirstFrame;
    std::vector<double> bareFirstFrame, bareLongestStill, bareStills;
    std::vector<double> stills;
};

// How the screen changed from `from` until a grab is `done`: the changes seen, the times it stood
// still for more than 50 ms and the longest of them (ms, and its start from `origin`).
struct Stills {
    int count = 0, changes = 0;
    double longest = 0, longestAt = 0;
};
std::optional<Clock::time_point> watchStills(const RootReader& screen, Clock::time_point origin, Clock::time_point from,
                                             Stills& stills, const std::function<bool(const Picture&)>& done,
                                             std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::vector<std::uint32_t> last;
    auto lastChange = from;
    return firstShowing(screen, [&](const Picture& p) {
        if (p.pixels != last) {
            const auto now = Clock::now();
            const double still = ms(now - lastChange);
            stills.count += still > 50;
            if (still > stills.longest) stills.longest = still, stills.longestAt = ms(lastChange - origin);
            lastChange = now;
            last = p.pixels;
            ++stills.changes;
        }
        return done(p);
    }, limit);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::printf("e2e journeys: %d runs per case, each followed by the warm mpv's load; load average %s\n", runs,
                zelvik::bench::loadAverage().c_str());
    RootReader screen;
    testkit::E2eWorld world;
    char pattern[] = "/tmp/zelvik-e2e-bench-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    const testkit::ProgramCopy copy =
        world.make_copy(root / "copy", {ZELVIK_E2E_PROGRAM, ZELVIK_E2E_TEST_ENGINE, ZELVIK_E2E_QML_DIR});
    const Picture film = testPattern(world.media_folder() / "video.mp4", root / "pattern.png");
    auto showsFilm = [&](const Picture& p) { return bandDistance(p, film) < 25; };
    auto black = [](const Picture& p) { return p.shareUnlike(0x000000, 0, 0, kWidth, kHeight, 8) < 0.01; };

    // Warm-up: the first start's theme picker closed, the film played once.
    {
        ProgramSession app(copy);
        if (!app.waitForWindow()) throw std::runtime_error("no window");
        if (!firstShowing(screen, showsThemePicker)) throw std::runtime_error("no theme picker");
        for (int i = 0; i < 3 && firstShowing(screen, showsThemePicker, std::chrono::seconds(1)); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
            app.press("Escape");
        }
        if (!firstShowing(screen, showsHome)) throw std::runtime_error("warm-up: no home (" + dump(screen, root) + ")");
        app.press("Return");
        app.press("Return");
        if (!firstShowing(screen, showsTitlePage)) throw std::runtime_error("warm-up: no title page");
        app.press("Return");
        if (!firstShowing(screen, showsFilm)) throw std::runtime_error("warm-up: the film did not play");
        app.press("Escape");
        firstShowing(screen, showsTitlePage);
    }

    // The peer, warm before the first figure: its window under the app's, black while idle.
    zelvik::bench::WarmMpv mpv((root / "mpv.sock").string(),
                               {"--no-audio", "--no-border", "--geometry=1280x720+0+0"},
                               (root / "mpv.log").string());
    mpv.waitWarm();
    const std::string peerStream =
        "https://127.0.0.1:" + std::to_string(world.media().port()) + "/hls/master.m3u8";
    int peerFrames = 0;

    Figures f;
    const fs::path playback = copy.data_dir / "rovella_playback_data.db";
    // One launch: the home, the title page, OK on Play to the film, Back to the page.
    auto journey = [&](int run, std::vector<double>& playToFrame, const char* label) {
        // Every run starts the film from its beginning with no source remembered.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(playback.string() + suffix);
        firstShowing(screen, black, std::chrono::seconds(10));

        const auto launched = Clock::now();
        ProgramSession app(copy);
        const auto firstFrame = firstShowing(screen, [&](const Picture& p) { return !black(p); });
        // From the window's first frame to the home: how often and how long the screen stood
        // still (the splash animates all along, so a long one is a stall).
        Stills stills;
        const auto homeDrawn =
            watchStills(screen, launched, firstFrame.value_or(Clock::now()), stills, showsHome);
        if (!firstFrame || !homeDrawn) throw std::runtime_error("the home was not drawn (" + dump(screen, root) + ")");
        const double stillest = stills.longest, stillestAt = stills.longestAt;
        const int stillCount = stills.count;
        f.stills.push_back(stillCount);
        f.longestStill.push_back(stillest);
        app.waitForWindow();
        app.press("Return");
        app.press("Return");
        if (!firstShowing(screen, showsTitlePage)) throw std::runtime_error("no title page");
        std::this_thread::sleep_for(std::chrono::seconds(1));

        const auto ok = Clock::now();
        app.press("Return");
        const auto frame = firstShowing(screen, showsFilm);
        if (!frame) throw std::runtime_error("the film did not play");
        std::this_thread::sleep_for(std::chrono::seconds(2));

        const auto back = Clock::now();
        app.press("Escape");
        const auto pageAgain = firstShowing(screen, showsTitlePage);
        if (!pageAgain) throw std::runtime_error("the title page did not come back");

        f.firstWindowFrame.push_back(ms(*firstFrame - launched));
        f.homeDrawn.push_back(ms(*homeDrawn - launched));
        playToFrame.push_back(ms(*frame - ok));
        f.backToPage.push_back(ms(*pageAgain - back));
        // The instants from the launch too, to set beside the program's log when it is timed
        // (QT_MESSAGE_PATTERN="%{time process} %{message}").
        std::printf("run %d (%s): window %.0f ms, home %.0f ms, OK to frame %.0f ms, Back to page %.0f ms"
                    " (OK at %.0f ms, frame at %.0f ms after launch); window to home: screen still %d times over"
                    " 50 ms, longest %.0f ms from %.0f ms\n",
                    run + 1, label, f.firstWindowFrame.back(), f.homeDrawn.back(), playToFrame.back(),
                    f.backToPage.back(), ms(ok - launched), ms(*frame - launched), stillCount, stillest, stillestAt);
        std::fflush(stdout);
    };
    // The bare window's launch after the app's: its first frame, then its 2.4 s animation watched
    // as the app's splash is, for 3 s.
    auto bareLaunch = [&] {
        if (!firstShowing(screen, black, std::chrono::seconds(10))) zelvik::bench::peerFailed("the screen is not black");
        std::string exe = ZELVIK_BARE_WINDOW, modules = ZELVIK_E2E_QML_DIR;
        char* argv[] = {exe.data(), modules.data(), nullptr};
        const auto launched = Clock::now();
        pid_t pid = -1;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) zelvik::bench::peerFailed("cannot start " + exe);
        const auto firstFrame = firstShowing(screen, [&](const Picture& p) { return !black(p); });
        Stills stills;
        if (firstFrame) {
            const auto end = *firstFrame + std::chrono::seconds(3);
            watchStills(screen, launched, *firstFrame, stills, [&](const Picture&) { return Clock::now() > end; });
        }
        int status = 0;
        const bool ranOn = waitpid(pid, &status, WNOHANG) == 0;
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
        if (!firstFrame || !ranOn) zelvik::bench::peerFailed("the bare window showed no frame or ended by itself");
        if (stills.changes < 10) zelvik::bench::peerFailed("the bare window did not animate");
        f.bareFirstFrame.push_back(ms(*firstFrame - launched));
        f.bareLongestStill.push_back(stills.longest);
        f.bareStills.push_back(stills.count);
        std::printf("  bare window: first frame %.0f ms; animating, %d changes seen, screen still %d times over 50 ms, longest %.0f ms"
                    " from %.0f ms\n", f.bareFirstFrame.back(), stills.changes, stills.count, stills.longest, stills.longestAt);
        std::fflush(stdout);
    };
    // The peer's turn after each launch: the app's window is gone, the idle mpv's black one shows.
    auto peerLoad = [&] {
        if (!firstShowing(screen, black, std::chrono::seconds(10))) zelvik::bench::peerFailed("the idle mpv is not black");
        const auto told = mpv.startLoad(peerStream);
        const auto frame = firstShowing(screen, showsFilm, std::chrono::seconds(30));
        if (!frame) zelvik::bench::peerFailed("mpv showed no frame of " + peerStream + " (" + dump(screen, root) + ")");
        mpv.waitPlaying(peerStream, std::chrono::seconds(30));
        ++peerFrames;
        f.mpvFirstFrame.push_back(ms(*frame - told));
        mpv.stop();
        std::printf("  warm mpv, loadfile to frame %.0f ms, load average %s\n", f.mpvFirstFrame.back(),
                    zelvik::bench::loadAverage().c_str());
        std::fflush(stdout);
    };
    // On a loaded machine a launch now and then misses a key press; such a run is started again
    // (at most ten times in all), and the figures say so.
    int retries = 0;
    auto runAll = [&](std::vector<double>& playToFrame, const char* label) {
        for (int run = 0; run < runs; ++run) {
            try {
                journey(run, playToFrame, label);
                peerLoad();
                bareLaunch();
            } catch (const std::runtime_error& e) {
                if (++retries > 10) throw;
                std::printf("run %d (%s) missed a screen (%s), started again\n", run + 1, label, e.what());
                --run;
            }
        }
    };
    runAll(f.playToFrame, "one slow source");
    // Every source healthy: the MP4 at full speed.
    world.media().route("/video.mp4", testkit::Reply::file_with_ranges(world.media_folder() / "video.mp4", "video/mp4"));
    runAll(f.healthyPlayToFrame, "all healthy");

    const int peerExit = mpv.quit();
    if (peerExit != 0) zelvik::bench::peerFailed("mpv exited with code " + std::to_string(peerExit));

    std::printf("\nmedians of %d runs (ms), load average at the end %s\n", runs, zelvik::bench::loadAverage().c_str());
    std::printf("  launch -> home fully drawn          %7.0f   (peer: launch -> first window frame %7.0f)\n",
                median(f.homeDrawn), median(f.firstWindowFrame));
    std::printf("    longest still screen on the way   %7.0f   (stills over 50 ms: %.0f)\n", median(f.longestStill),
                median(f.stills));
    if (!f.bareFirstFrame.empty()) {
        std::printf("  bare window: launch -> first frame  %7.0f\n", median(f.bareFirstFrame));
        std::printf("    longest still screen animating    %7.0f   (stills over 50 ms: %.0f)\n",
                    median(f.bareLongestStill), median(f.bareStills));
        std::printf("  goal: home drawn - first frame <= splash 2400 + 500 ms: %.0f %s\n",
                    median(f.homeDrawn) - median(f.firstWindowFrame),
                    median(f.homeDrawn) - median(f.firstWindowFrame) <= 2900 ? "ok" : "OVER");
    }
    const double goal = median(f.mpvFirstFrame) + 300;
    std::printf("  OK on Play -> first video frame     %7.0f   (peer: warm mpv loadfile HLS -> first frame %7.0f)\n",
                median(f.playToFrame), median(f.mpvFirstFrame));
    std::printf("    the same, every source healthy    %7.0f\n", median(f.healthyPlayToFrame));
    std::printf("  goal: OK -> first frame <= warm mpv + 300 ms = %.0f: one slow source %s, all healthy %s\n", goal,
                median(f.playToFrame) <= goal ? "ok" : "OVER", median(f.healthyPlayToFrame) <= goal ? "ok" : "OVER");
    std::printf("  peer's proof: %d loads each with a frame on screen, playback started and video-frame-info set;"
                " exit code %d\n", peerFrames, peerExit);
    std::printf("  Back -> title page drawn again      %7.0f\n", median(f.backToPage));
    if (retries > 0) std::printf("  (%d run(s) started again after a missed screen)\n", retries);
    // Every launch's log, kept for a timeline when asked (E2E_BENCH_LOG=<file>; with
    // QT_MESSAGE_PATTERN="%{time hh:mm:ss.zzz} %{message}" its instants are the wall clock's).
    if (const char* keep = std::getenv("E2E_BENCH_LOG"))
        fs::copy_file(copy.root / "program.log", keep, fs::copy_options::overwrite_existing);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}

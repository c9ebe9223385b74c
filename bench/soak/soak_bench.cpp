// bench_soak <loops> <folder>: hours in a row, compressed. The end-to-end test copy of the program
// against the stand-in world under Xvfb, driven by remote keys in a fixed loop: two hubs from the
// navigation, the home, the billboard's title page, its film played for 20 s, Back to the page and
// Back home. Each key's screen is waited for, so a loaded machine slows the loop but never
// shifts it. Back at the home every loop is sampled: resident, anonymous and private dirty memory,
// descriptors, threads, and from the probe preloaded into the program the heap in use and the live
// QObjects (per class in classes-<loop>.txt), and the image cache on disk. Writes samples.tsv.
#include "program_session.hpp"
#include "screen_watch.hpp"

#include "zelvik/testkit/e2e_world.hpp"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

using namespace zelvik;
using namespace zelvik::e2e;
using namespace zelvik::bench;
using namespace std::chrono_literals;

namespace {

std::string field(const fs::path& file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(name + ":", 0) == 0) {
            std::istringstream words(line.substr(name.size() + 1));
            std::string value;
            words >> value;
            return value;
        }
    return "0";
}

std::uintmax_t folderKib(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file(ec)) bytes += it->file_size(ec);
    return bytes / 1024;
}

// The probe's answer: heap in use (bytes) and live QObjects, read from the UI thread on SIGUSR1.
std::pair<std::string, std::string> askProbe(pid_t pid, const fs::path& answer) {
    fs::remove(answer);
    ::kill(pid, SIGUSR1);
    if (!waitUntil([&] { return fs::exists(answer); }, 60s)) throw std::runtime_error("the probe did not answer");
    std::ifstream in(answer);
    std::string heap, objects;
    in >> heap >> objects;
    return {std::to_string(std::stoull(heap) / 1024), objects};
}

// The navigation open on its Home entry (the entry's dark red fill).
bool showsHomeFromNavigation(const Picture& p) { return p.shareUnlike(0x34080A, 120, 172, 90, 20, 16) < 0.2; }
// The home with the navigation closed: its Home icon in the accent.
bool showsHomeInside(const Picture& p) {
    return p.shareUnlike(0xE50914, 34, 180, 5, 5, 40) < 0.6 && !showsHomeFromNavigation(p);
}

}  // namespace

int run(int argc, char** argv) {
    const int loops = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const fs::path out = fs::absolute(argc > 2 ? argv[2] : "soak-out");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    fs::create_directories(out);
    RootReader screen;
    testkit::E2eWorld world;
    testkit::ProgramCopy copy =
        world.make_copy(out / "copy", {ZELVIK_E2E_PROGRAM, ZELVIK_E2E_TEST_ENGINE, ZELVIK_E2E_QML_DIR});
    // $SOAK_PRELOAD adds a library of one's own (a heap profiler's) before the probe.
    const char* extra = std::getenv("SOAK_PRELOAD");
    copy.environment["LD_PRELOAD"] = (extra ? std::string(extra) + ":" : std::string()) + ZELVIK_SOAK_PROBE_LIB;
    copy.environment["ZELVIK_SOAK_PROBE"] = (out / "probe.txt").string();
    copy.environment["ZELVIK_SOAK_PROBE_CLASSES"] = (out / "classes.txt").string();
    const Picture film = testPattern(world.media_folder() / "video.mp4", out / "pattern.png");
    auto showsFilm = [&](const Picture& p) { return bandDistance(p, film) < 25; };

    ProgramSession app(copy);
    if (!app.waitForWindow(300s)) throw std::runtime_error("no window");
    if (!firstShowing(screen, showsThemePicker, 120s)) throw std::runtime_error("no theme picker (" + dump(screen, out) + ")");
    for (int i = 0; i < 5 && firstShowing(screen, showsThemePicker, 1s); ++i) {
        std::this_thread::sleep_for(700ms);
        app.press("Escape");
    }
    if (!firstShowing(screen, showsHome, 120s)) throw std::runtime_error("no home (" + dump(screen, out) + ")");
    std::this_thread::sleep_for(2s);
    app.screenshot(out / "home-0.png");

    const auto started = std::chrono::steady_clock::now();
    const fs::path proc = "/proc/" + std::to_string(app.pid());
    std::ofstream samples(out / "samples.tsv");
    samples << "loop\tseconds\trss_kib\tanon_kib\tprivate_dirty_kib\tfds\tthreads\theap_kib\tqobjects\timage_cache_kib\n";
    std::printf("loop   time   RSS KiB  anon KiB dirty KiB   fds  thr  heap KiB QObjects imgs KiB\n");
    auto sample = [&](int loop) {
        if (!app.running()) throw std::runtime_error("the program ended in loop " + std::to_string(loop));
        const auto [heap, objects] = askProbe(app.pid(), out / "probe.txt");
        fs::copy_file(out / "classes.txt", out / ("classes-" + std::to_string(loop) + ".txt"),
                      fs::copy_options::overwrite_existing);
        std::size_t fds = 0;
        for ([[maybe_unused]] const auto& fd : fs::directory_iterator(proc / "fd")) ++fds;
        const long seconds =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
        const std::string row[] = {std::to_string(loop), std::to_string(seconds), field(proc / "status", "VmRSS"),
                                   field(proc / "smaps_rollup", "Anonymous"), field(proc / "smaps_rollup", "Private_Dirty"),
                                   std::to_string(fds), field(proc / "status", "Threads"), heap, objects,
                                   std::to_string(folderKib(copy.root / "cache"))};
        for (std::size_t i = 0; i < std::size(row); ++i) samples << row[i] << (i + 1 < std::size(row) ? "\t" : "\n");
        samples.flush();
        std::printf("%4s %6ss %9s %9s %9s %5s %4s %9s %8s %8s\n", row[0].c_str(), row[1].c_str(), row[2].c_str(),
                    row[3].c_str(), row[4].c_str(), row[5].c_str(), row[6].c_str(), row[7].c_str(), row[8].c_str(),
                    row[9].c_str());
        std::fflush(stdout);
    };
    // Back to the home with the navigation open on Home; a key missed on a loaded machine costs a
    // loop, not the run: Back a few times, else up the navigation to its top and down to Home.
    auto backHome = [&] {
        for (int i = 0; i < 8; ++i) {
            if (firstShowing(screen, showsHomeFromNavigation, 5s)) return true;
            const Picture seen = screen.grab();
            if (showsHome(seen)) app.press("Left");  // the home, its navigation closed
            else app.press("Escape");                 // a page above the home, or the exit dialog
            std::this_thread::sleep_for(2s);
        }
        return false;
    };
    if (!backHome()) throw std::runtime_error("no home with its navigation (" + dump(screen, out) + ")");
    std::this_thread::sleep_for(3s);
    sample(0);
    int missed = 0;
    for (int loop = 1; loop <= loops; ++loop) {
        auto step = [&](const char* what, const std::function<bool(const Picture&)>& shows, std::chrono::seconds limit) {
            if (firstShowing(screen, shows, limit)) return true;
            std::printf("loop %d: %s did not show (%s)\n", loop, what, dump(screen, out).c_str());
            ++missed;
            return false;
        };
        auto still = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        // The two hubs below the home in the navigation, then the home again.
        app.press("Down");
        app.press("Return");
        still(4s);
        app.press("Left");
        still(500ms);
        app.press("Down");
        app.press("Return");
        still(4s);
        app.press("Left");
        still(500ms);
        app.press("Up", 2);
        app.press("Return");
        still(3s);
        if (step("the home", [](const Picture& p) { return showsHomeFromNavigation(p) || showsHomeInside(p); }, 30s)) {
            // The billboard's title page, its film for 20 s, Back to the page, Back home.
            still(1s);
            if (showsHomeFromNavigation(screen.grab())) app.press("Return");
            app.press("Return");
            if (step("the title page", showsTitlePage, 30s)) {
                still(1s);
                if (loop == 1) app.screenshot(out / "title-page.png");
                app.press("Return");
                if (step("the film", showsFilm, 60s)) {
                    still(20s);
                    if (loop == 1) app.screenshot(out / "playing.png");
                    app.press("Escape");
                    if (!firstShowing(screen, showsTitlePage, 20s)) app.press("Escape");
                    step("the title page after the film", showsTitlePage, 20s);
                }
            }
            still(1s);
            app.press("Escape");
            still(2s);
            app.press("Escape");
        }
        if (!backHome()) throw std::runtime_error("the home did not come back (" + dump(screen, out) + ")");
        still(3s);
        if (loop <= 2) app.screenshot(out / ("home-" + std::to_string(loop) + ".png"));
        sample(loop);
    }
    if (missed) std::printf("(%d step(s) missed on the way; their loops are sampled all the same)\n", missed);
    return 0;
}

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::printf("soak: %s\n", e.what());
        return 1;
    }
}

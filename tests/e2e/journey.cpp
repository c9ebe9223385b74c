#include "journey.hpp"

#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <thread>

namespace zelvik::e2e {
namespace fs = std::filesystem;

bool isAccent(std::uint32_t pixel) { return Picture{1, 1, {pixel}}.shareUnlike(kAccent, 0, 0, 1, 1, 40) == 0; }

bool showsThemePicker(const Picture& p) { return isAccent(p.at(930, 540)); }

bool showsHomeWithPosters(const Picture& p) {
    return !showsThemePicker(p) && p.shareUnlike(kBackground, 300, 500, 480, 220) > 0.5;
}

Journey::Journey() {
    char pattern[] = "/tmp/zelvik-e2e-XXXXXX";
    root = mkdtemp(pattern);
    copy = world.make_copy(root / "copy", {ZELVIK_E2E_PROGRAM, ZELVIK_E2E_TEST_ENGINE, ZELVIK_E2E_QML_DIR});
    shots = fs::path(ZELVIK_E2E_SCREENS_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(shots);
}

Journey::~Journey() {
    if (::testing::Test::HasFailure()) {
        std::ifstream log(copy.root / "program.log");
        std::cerr << "---- program output\n" << log.rdbuf() << "\n";
    }
    std::error_code ec;
    fs::remove_all(root, ec);
}

Picture Journey::look(ProgramSession& app, const std::string& name) const {
    app.screenshot(shot(name));
    return Picture::read(shot(name));
}

bool Journey::waitToSee(ProgramSession& app, const std::string& name, const std::function<bool(const Picture&)>& shows,
                        std::chrono::milliseconds limit) const {
    return waitUntil(
        [&] {
            try {
                return shows(look(app, name));
            } catch (const std::exception&) {
                return false;  // a screenshot taken while the screen changed
            }
        },
        limit);
}

bool Journey::dismissThemePicker(ProgramSession& app, const std::string& name) const {
    if (!waitToSee(app, name, showsThemePicker)) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::this_thread::sleep_for(700ms);
        app.press("Escape");
        if (waitToSee(app, name + "-closing", [](const Picture& p) { return !showsThemePicker(p); }, 3s)) return true;
    }
    return false;
}

bool Journey::reachHome(ProgramSession& app) const {
    return app.waitForWindow() && dismissThemePicker(app) && waitToSee(app, "02-home", showsHomeWithPosters);
}

std::size_t Journey::tmdbRequests(const std::string& prefix, const std::string& query) {
    std::size_t n = 0;
    for (const auto& r : world.tmdb().requests())
        if (r.path.rfind("/3" + prefix, 0) == 0 && r.target.find(query) != std::string::npos) ++n;
    return n;
}

std::set<int> Journey::mediaRequests(const std::string& pattern) {
    const std::regex re(pattern);
    std::set<int> out;
    for (const auto& r : world.media().requests()) {
        std::smatch m;
        if (std::regex_match(r.path, m, re)) out.insert(std::stoi(m[1].str()));
    }
    return out;
}

}  // namespace zelvik::e2e

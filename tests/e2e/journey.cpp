#include "journey.hpp"

#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <thread>

namespace zelvik::e2e {
namespace fs = std::filesystem;

bool isAccent(std::uint32_t pixel) { return Picture{1, 1, {pixel}}.shareUnlike(kAccent, 0, 0, 1, 1, 40) == 0; }

bool holds(const Picture& p, std::uint32_t colour, int x, int y, int w, int h, double share, int tolerance) {
    return 1.0 - p.shareUnlike(colour, x, y, w, h, tolerance) >= share;
}

bool showsThemePicker(const Picture& p) { return isAccent(p.at(930, 540)); }

bool showsHomeWithPosters(const Picture& p) {
    return !showsThemePicker(p) && p.shareUnlike(kBackground, 300, 500, 480, 220) > 0.5;
}

// The ring's left side runs down a column or two near x = 8, some 40 pixels high.
bool navigationFocused(const Picture& p) { return holds(p, kAccent, 5, 100, 6, 600, 0.005); }

bool billboardPlayFocused(const Picture& p) { return holds(p, kAccent, 266, 350, 8, 20, 0.1); }

bool showsTitlePage(const Picture& p) { return p.shareUnlike(kAccent, 60, 300, 160, 170, 40) < 0.85; }

std::optional<long long> jsonInteger(const std::string& json, const std::string& member) {
    const std::regex pattern("\"" + member + R"("\s*:\s*(-?\d+))");
    std::smatch m;
    if (!std::regex_search(json, m, pattern)) return std::nullopt;
    return std::stoll(m[1].str());
}

std::int64_t epochMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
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

bool Journey::waitForMovingPicture(ProgramSession& app, const std::string& name,
                                   const std::function<bool(const Picture&)>& shows,
                                   std::chrono::milliseconds limit) const {
    std::optional<Picture> before;
    return waitUntil(
        [&] {
            try {
                Picture now = look(app, name);
                const bool moved = shows(now) && before && now.differenceIn(*before, 0, 0, now.width, now.height) > 0.001;
                before = std::move(now);
                if (!moved) std::this_thread::sleep_for(300ms);
                return moved;
            } catch (const std::exception&) {
                return false;
            }
        },
        limit);
}

bool Journey::dismissThemePicker(ProgramSession& app, const std::string& name) const {
    if (!waitToSee(app, name, showsThemePicker, kStartUp)) return false;
    // Back until the settings box notes the picker seen. A Back that comes while the picker is
    // still taking the focus goes to the navigation beneath (which opens the exit screen, and the
    // next Back closes that); each press gets long enough to land on a loaded machine.
    auto seen = [&] { return boxValue(copy.data_dir, "rovella_settings", "has_seen_theme_picker_prompt") == "true"; };
    for (int attempt = 0; attempt < 4 && !seen(); ++attempt) {
        app.press("Escape");
        waitUntil(seen, 20s);
    }
    return seen() && waitToSee(app, name + "-closing", [](const Picture& p) { return !showsThemePicker(p); });
}

bool Journey::reachHome(ProgramSession& app) const {
    return app.waitForWindow() && dismissThemePicker(app) &&
           waitToSee(app, "02-home", [](const Picture& p) { return showsHomeWithPosters(p) && navigationFocused(p); });
}

std::optional<long long> Journey::positionSavedSince(const std::string& key, std::int64_t since, long long atLeast) const {
    std::optional<long long> position;
    waitUntil([&] {
        const auto record = boxValue(copy.data_dir, "rovella_playback_data", key);
        if (!record || jsonInteger(*record, "updatedAt").value_or(0) < since) return false;
        position = jsonInteger(*record, "positionMs");
        return position.value_or(-1) >= atLeast;
    });
    return position >= atLeast ? position : std::nullopt;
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

// What every journey shares: a world and a test copy of the program per test, screenshots kept
// under the test's name, and the first start's steps up to the home screen.
#pragma once

#include "program_session.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

namespace zelvik::e2e {

// The classic skin's accent and page background.
constexpr std::uint32_t kAccent = 0xE50914;
constexpr std::uint32_t kBackground = 0x141414;

bool isAccent(std::uint32_t pixel);
// The theme picker offered on the first start: its "Use Selected Theme" button in the accent.
bool showsThemePicker(const Picture& p);
// The home's first row of posters drawn (below the billboard, right of the navigation).
bool showsHomeWithPosters(const Picture& p);

class Journey : public ::testing::Test {
protected:
    Journey();
    // Prints the program's output when the test failed; removes the copy.
    ~Journey() override;

    std::filesystem::path shot(const std::string& name) const { return shots / (name + ".png"); }
    // A screenshot of the window under shots/`name`.png, read back.
    Picture look(ProgramSession& app, const std::string& name) const;
    // Screenshots until one shows what `shows` looks for (kept as shots/`name`.png).
    bool waitToSee(ProgramSession& app, const std::string& name, const std::function<bool(const Picture&)>& shows,
                   std::chrono::milliseconds limit = 60s) const;
    // The first start's theme picker waited for under `name`, then closed with Back (again if the
    // first press came while it was still opening).
    bool dismissThemePicker(ProgramSession& app, const std::string& name = "01-theme-picker") const;
    // Waits for the window, past the first start's theme picker, to the home with its posters.
    bool reachHome(ProgramSession& app) const;

    // API requests to TMDB whose path starts with `prefix` and whose query holds `query`.
    std::size_t tmdbRequests(const std::string& prefix, const std::string& query = {});
    // Media origin requests whose path matches `pattern`, by their first capture.
    std::set<int> mediaRequests(const std::string& pattern);

    testkit::E2eWorld world;
    std::filesystem::path root;
    testkit::ProgramCopy copy;
    std::filesystem::path shots;
};

}  // namespace zelvik::e2e

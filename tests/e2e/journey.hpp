// What every journey shares: a world and a test copy of the program per test, screenshots kept
// under the test's name, and the first start's steps up to the home screen.
#pragma once

#include "program_session.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace zelvik::e2e {

// The classic skin's accent and page background.
constexpr std::uint32_t kAccent = 0xE50914;
constexpr std::uint32_t kBackground = 0x141414;

bool isAccent(std::uint32_t pixel);
// At least `share` of the rectangle's pixels are `colour` (within `tolerance` in each channel).
bool holds(const Picture& p, std::uint32_t colour, int x, int y, int w, int h, double share, int tolerance = 40);
// The theme picker offered on the first start: its "Use Selected Theme" button in the accent.
bool showsThemePicker(const Picture& p);
// The home's first row of posters drawn (below the billboard, right of the navigation).
bool showsHomeWithPosters(const Picture& p);
// The expanded navigation holds the focus: its focused entry's ring in the accent at the left edge.
bool navigationFocused(const Picture& p);
// The home's billboard holds the focus on its Play button: the button's ring in the accent.
bool billboardPlayFocused(const Picture& p);
// A title page: its focused play button in the accent, left under the title.
bool showsTitlePage(const Picture& p);

// A whole-number member of a JSON object text ("positionMs"), or none.
std::optional<long long> jsonInteger(const std::string& json, const std::string& member);
// Now, as the program's boxes stamp their records: milliseconds since the epoch.
std::int64_t epochMs();

// A wait that spans the program's start: its splash and first screens have been seen to take
// minutes on a loaded machine.
constexpr auto kStartUp = 300s;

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
    // Screenshots until two in a row show what `shows` looks for and differ: the picture moves.
    bool waitForMovingPicture(ProgramSession& app, const std::string& name,
                              const std::function<bool(const Picture&)>& shows, std::chrono::milliseconds limit = 60s) const;
    // The first start's theme picker waited for under `name`, then closed with Back: the settings
    // box notes it seen and the window no longer shows it.
    bool dismissThemePicker(ProgramSession& app, const std::string& name = "01-theme-picker") const;
    // Waits for the window, past the first start's theme picker, to the home with its posters and
    // the navigation holding the focus.
    bool reachHome(ProgramSession& app) const;
    // Waits for a save of the playback box's record `key` ("pos_movie_1001") stamped at or after
    // `since` (epochMs()) with a position of at least `atLeast`; that position, or none when no such
    // save came.
    std::optional<long long> positionSavedSince(const std::string& key, std::int64_t since, long long atLeast = 0) const;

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

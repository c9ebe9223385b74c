// What the playback journeys share: a world and a test copy per test, screenshots kept under the
// test's name, the program's boxes read back, and the played film decoded by ffmpeg to hold a
// grabbed frame against.
#pragma once

#include "program_session.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelvik::e2e {

// A whole-number member of a JSON object text ("positionMs"), or none.
std::optional<long long> jsonInteger(const std::string& json, const std::string& member);

// The film decoded by ffmpeg at `ms` (the frame shown at that position), scaled to `width` x
// `height` as the player scales it, saved as a PNG under `png` and read back.
Picture decodedFrame(const std::filesystem::path& video, long long ms, const std::filesystem::path& png,
                     int width = 1280, int height = 720);

// Mean absolute difference of the two pictures' channels over the rectangle (0..255).
double meanAbsoluteDifference(const Picture& a, const Picture& b, int x, int y, int w, int h);

class PlaybackJourney : public ::testing::Test {
protected:
    PlaybackJourney();
    ~PlaybackJourney() override;

    std::filesystem::path shot(const std::string& name) const { return shots / (name + ".png"); }
    // A screenshot of the window under shots/`name`.png, read back.
    Picture look(ProgramSession& app, const std::string& name) const;
    // Screenshots until one shows what `shows` looks for (kept as shots/`name`.png).
    bool waitToSee(ProgramSession& app, const std::string& name, const std::function<bool(const Picture&)>& shows,
                   std::chrono::milliseconds limit = 60s) const;
    // Launches the copy and waits for the home with its posters, past the first start's theme picker.
    bool reachHome(ProgramSession& app);
    // Whether the window shows the film's test pattern (controls over it or not).
    bool showsFilm(const Picture& p);
    // Screenshots until two in a row show the film and differ: the film plays.
    bool waitForMovingPicture(ProgramSession& app, const std::string& name, std::chrono::milliseconds limit = 60s);

    std::optional<std::string> playback(const std::string& key) const;
    // The position kept in the playback box under `key` ("pos_movie_1001"), or none.
    std::optional<long long> savedPositionMs(const std::string& key) const;

    testkit::E2eWorld world;
    std::filesystem::path root;
    testkit::ProgramCopy copy;
    std::filesystem::path shots;

private:
    std::optional<Picture> m_pattern;
};

}  // namespace zelvik::e2e

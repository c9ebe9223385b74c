// What the playback journeys add to every journey's steps: the program's boxes read back, and the
// played film decoded by ffmpeg to hold a grabbed frame against.
#pragma once

#include "journey.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelvik::e2e {

// The film decoded by ffmpeg at `ms` (the frame shown at that position), scaled to `width` x
// `height` as the player scales it, saved as a PNG under `png` and read back.
Picture decodedFrame(const std::filesystem::path& video, long long ms, const std::filesystem::path& png,
                     int width = 1280, int height = 720);

// Mean absolute difference of the two pictures' channels over the rectangle (0..255).
double meanAbsoluteDifference(const Picture& a, const Picture& b, int x, int y, int w, int h);

class PlaybackJourney : public Journey {
protected:
    // Whether the window shows the film's test pattern (controls over it or not).
    bool showsFilm(const Picture& p);
    using Journey::waitForMovingPicture;
    // Screenshots until two in a row show the film and differ: the film plays.
    bool waitForMovingPicture(ProgramSession& app, const std::string& name, std::chrono::milliseconds limit = 60s);

    std::optional<std::string> playback(const std::string& key) const;
    // The position kept in the playback box under `key` ("pos_movie_1001"), or none.
    std::optional<long long> savedPositionMs(const std::string& key) const;

private:
    std::optional<Picture> m_pattern;
};

}  // namespace zelvik::e2e

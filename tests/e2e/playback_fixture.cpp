#include "playback_fixture.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace zelvik::e2e {
namespace fs = std::filesystem;

Picture decodedFrame(const fs::path& video, long long ms, const fs::path& png, int width, int height) {
    fs::create_directories(png.parent_path());
    // The frame on screen at a position is the last one that starts at or before it (the stand-in's
    // media runs at 25 frames a second), while ffmpeg's accurate seek starts at the first frame at or
    // after the time: so ask for half a frame before that frame's start.
    constexpr long long kFrameMs = 40;
    const double seconds = std::max(0.0, double(ms - ms % kFrameMs) / 1000.0 - 0.02);
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", seconds);
    const auto decoded = runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", at, "-i", video.string(),
                                     "-frames:v", "1", "-vf",
                                     "scale=" + std::to_string(width) + ":" + std::to_string(height) +
                                         ":flags=bicubic:in_color_matrix=bt709:in_range=tv,format=rgb24",
                                     png.string()});
    if (decoded.status != 0) throw std::runtime_error("ffmpeg: " + decoded.output);
    return Picture::read(png);
}

double meanAbsoluteDifference(const Picture& a, const Picture& b, int x, int y, int w, int h) {
    double sum = 0;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) {
            const std::uint32_t p = a.at(col, row), q = b.at(col, row);
            for (int shift : {0, 8, 16}) sum += std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF));
        }
    return sum / (3.0 * double(w) * double(h));
}

bool PlaybackJourney::showsFilm(const Picture& p) {
    if (!m_pattern)
        m_pattern = decodedFrame(world.media_folder() / "video.mp4", 500, shots / "film-pattern-ffmpeg.png", p.width, p.height);
    // The bars and the circle stay put while the counter and one bar move: the band between the
    // controls stays close to any frame of the film.
    return meanAbsoluteDifference(p, *m_pattern, 0, 140, p.width, 400) < 25;
}

bool PlaybackJourney::waitForMovingPicture(ProgramSession& app, const std::string& name, std::chrono::milliseconds limit) {
    return Journey::waitForMovingPicture(app, name, [this](const Picture& p) { return showsFilm(p); }, limit);
}

std::optional<std::string> PlaybackJourney::playback(const std::string& key) const {
    return boxValue(copy.data_dir, "rovella_playback_data", key);
}

std::optional<long long> PlaybackJourney::savedPositionMs(const std::string& key) const {
    const auto value = playback(key);
    return value ? jsonInteger(*value, "positionMs") : std::nullopt;
}

}  // namespace zelvik::e2e

// What the window benchmarks on the end-to-end test copy share: the screen read straight from the
// X server, and the screens of a journey told apart by their pixels.
#pragma once

#include "program_session.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace zelvik::bench {

using e2e::Picture;
using e2e::runCommand;
namespace fs = std::filesystem;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

class RootReader {
public:
    RootReader() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) throw std::runtime_error("no X display (run under xvfb-run)");
    }
    ~RootReader() { XCloseDisplay(m_display); }
    Picture grab() const {
        XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        if (!image) throw std::runtime_error("XGetImage failed");
        Picture picture{kWidth, kHeight, std::vector<std::uint32_t>(std::size_t(kWidth) * kHeight)};
        const bool direct = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->byte_order == LSBFirst;
        for (int y = 0; y < kHeight; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + std::size_t(y) * image->bytes_per_line);
            for (int x = 0; x < kWidth; ++x)
                picture.pixels[std::size_t(y) * kWidth + std::size_t(x)] =
                    (direct ? row[x] : std::uint32_t(XGetPixel(image, x, y))) & 0xFFFFFF;
        }
        XDestroyImage(image);
        return picture;
    }

private:
    Display* m_display;
};

// Grabs until `shows` holds; when it did, the moment of that grab's start.
inline std::optional<std::chrono::steady_clock::time_point> firstShowing(
    const RootReader& screen, const std::function<bool(const Picture&)>& shows,
    std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        const auto at = std::chrono::steady_clock::now();
        if (shows(screen.grab())) return at;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
}

// The home fully drawn: the billboard's white Play button and the art of its first row's card
// (the continue-watching row once the film was played, else the trending row).
inline bool showsHome(const Picture& p) {
    return p.shareUnlike(0xFFFFFF, 372, 434, 10, 8, 24) < 0.1 && p.shareUnlike(0x141414, 300, 600, 60, 80, 16) > 0.9;
}
// A title page: its focused play button in the accent, left under the title.
inline bool showsTitlePage(const Picture& p) { return p.shareUnlike(0xE50914, 60, 300, 160, 170, 40) < 0.85; }
// The first start's theme picker: its "Use Selected Theme" button in the accent.
inline bool showsThemePicker(const Picture& p) { return p.shareUnlike(0xE50914, 930, 540, 1, 1, 40) == 0; }

// The film's test pattern fills the window: the middle band is close to ffmpeg's frame (its bars
// and circle stay put; only the counter and the moving bar change).
inline double bandDistance(const Picture& a, const Picture& b) {
    double sum = 0;
    int n = 0;
    for (int y = 200; y < 520; y += 2)
        for (int x = 0; x < kWidth; x += 2, ++n)
            for (int shift : {0, 8, 16})
                sum += std::abs(int((a.at(x, y) >> shift) & 0xFF) - int((b.at(x, y) >> shift) & 0xFF));
    return sum / (3.0 * n);
}

inline Picture testPattern(const fs::path& video, const fs::path& png) {
    const auto decoded = runCommand({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-ss", "0.5", "-i",
                                     video.string(), "-frames:v", "1", "-vf",
                                     "scale=1280:720:in_color_matrix=bt709:in_range=tv,format=rgb24", png.string()});
    if (decoded.status != 0) throw std::runtime_error("ffmpeg: " + decoded.output);
    return Picture::read(png);
}

// What the window shows, as a PPM file beside the copy, for a run that found no expected screen.
inline std::string dump(const RootReader& screen, const fs::path& folder) {
    const Picture seen = screen.grab();
    const fs::path file = folder / "unexpected.ppm";
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::fprintf(out, "P6\n%d %d\n255\n", seen.width, seen.height);
    for (std::uint32_t px : seen.pixels) {
        const unsigned char rgb[3] = {static_cast<unsigned char>(px >> 16), static_cast<unsigned char>(px >> 8),
                                      static_cast<unsigned char>(px)};
        std::fwrite(rgb, 1, 3, out);
    }
    std::fclose(out);
    return file.string();
}

}  // namespace zelvik::bench

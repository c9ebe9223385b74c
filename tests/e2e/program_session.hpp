// One run of a test copy of the program on the X display the tests run under: started as its own
// process, driven by key events sent as a remote's (XTEST through xdotool), looked at through
// screenshots of its window.
#pragma once

#include "zelvik/testkit/e2e_world.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::e2e {

using namespace std::chrono_literals;

// Polls `done` every 50 ms until it holds or `limit` has passed; whether it held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s);

// Runs a command; its exit status and what it printed.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult runCommand(const std::vector<std::string>& argv);

class ProgramSession {
public:
    ProgramSession(const testkit::ProgramCopy& copy, std::vector<std::string> arguments = {});
    // Ends the program if it still runs.
    ~ProgramSession();
    ProgramSession(const ProgramSession&) = delete;
    ProgramSession& operator=(const ProgramSession&) = delete;

    // Waits for the program's window and gives it the keyboard focus.
    bool waitForWindow(std::chrono::milliseconds limit = 60s);
    // Key names as xdotool spells them ("Down", "Return", "Escape"); each press a separate event.
    void press(const std::string& key, int times = 1);
    void type(const std::string& text);
    // The window as a PNG under `path` (as a PPM when `path` ends in .ppm).
    void screenshot(const std::filesystem::path& path) const;

    bool running();
    pid_t pid() const { return m_pid; }
    // Waits for the program to end by itself; its exit status, or none when it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds limit);
    // Everything the program printed so far.
    std::string output() const;

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::string m_window;
    std::filesystem::path m_log;
};

// The colour of each pixel of a PNG (or of a binary PPM) as 0xRRGGBB, row by row, with its size.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    static Picture read(const std::filesystem::path& png);
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)]; }
    // Share of the pixels in the rectangle that differ from `other`'s by more than `tolerance`
    // in some channel.
    double differenceIn(const Picture& other, int x, int y, int w, int h, int tolerance = 24) const;
    // Share of the pixels in the rectangle whose colour differs from `colour` by more than
    // `tolerance` in some channel.
    double shareUnlike(std::uint32_t colour, int x, int y, int w, int h, int tolerance = 24) const;
};

// A value of a box file of the program, as its JSON text.
std::optional<std::string> boxValue(const std::filesystem::path& dataDir, const std::string& box, const std::string& key);

}  // namespace zelvik::e2e

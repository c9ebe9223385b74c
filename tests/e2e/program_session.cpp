/*
 * Starts the program and helper commands as child processes with posix_spawn, sends their output
 * to files, and reads the program's state back from its log, screenshots and SQLite boxes. A
 * session merges the environment, spawns the program and keeps its pid; everything that asks
 * whether it has ended goes through running(), which reaps the child once and remembers its
 * status. Keys reach whichever window has the focus, so waitForWindow has to succeed before press
 * or type. Screenshots are turned into Picture values, whose comparisons count pixels over a
 * rectangle.
 */
#include "program_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zelvik::e2e {
namespace fs = std::filesystem;

// The condition is tested before the clock, so it runs at least once even with a zero limit; a
// slow `done` is not interrupted and can stretch the wait past `limit`.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

namespace {

// The result points into `texts` and ends with the null that exec-style calls expect, so `texts`
// must outlive it unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the open of descriptor 1: stderr then shares that open log, and both streams
    // land in one file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto args = pointers(argv);
    auto vars = pointers(env);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    return pid;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

// Output goes to a temporary file, so a talkative command cannot block on a full pipe. The wait
// has no time limit, and a command ended by a signal gives status -1.
CommandResult runCommand(const std::vector<std::string>& argv) {
    char name[] = "/tmp/zelvik-e2e-command-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) throw std::runtime_error("mkstemp");
    close(fd);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    const pid_t pid = spawn(argv, env, name);
    int status = 0;
    waitpid(pid, &status, 0);
    CommandResult result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(name)};
    std::remove(name);
    return result;
}

ProgramSession::ProgramSession(const testkit::ProgramCopy& copy, std::vector<std::string> arguments)
    : m_log(copy.root / "program.log") {
    // Keyed by name so that the copy's variables replace inherited ones instead of appearing
    // twice.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : copy.environment) vars[name] = value;
    std::vector<std::string> env;
    for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
    std::vector<std::string> argv{copy.program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // The temporary stream closes at the end of this statement, so the marker is in the log before
    // the program appends to it.
    std::ofstream(m_log, std::ios::app) << "---- start\n";
    m_pid = spawn(argv, env, m_log);
}

ProgramSession::~ProgramSession() {
    if (!running()) return;
    ::kill(m_pid, SIGTERM);
    // An exit status of 0 still counts as ended here, because the optional holds a value.
    if (!waitForExit(10s)) {
        ::kill(m_pid, SIGKILL);
        waitForExit(10s);
    }
}

bool ProgramSession::running() {
    // A reaped pid must not be waited for again: waitpid would fail and the program would look
    // alive.
    if (m_status) return false;
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        // Death by signal is reported the shell's way: SIGTERM, 15, gives 143.
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

std::optional<int> ProgramSession::waitForExit(std::chrono::milliseconds limit) {
    waitUntil([this] { return !running(); }, limit);
    return m_status;
}

bool ProgramSession::waitForWindow(std::chrono::milliseconds limit) {
    const bool found = waitUntil(
        [this] {
            // Ends the polling early when the program has died; with no window found, m_window is
            // still empty and the result is false.
            if (!running()) return true;
            auto search = runCommand({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(m_pid)});
            if (search.status != 0 || search.output.empty()) return false;
            // Several matches come one per line; the first is kept.
            m_window = search.output.substr(0, search.output.find('\n'));
            return true;
        },
        limit);
    if (!found || m_window.empty()) return false;
    // No window manager runs under Xvfb: the window gets the input focus directly.
    runCommand({"xdotool", "windowfocus", "--sync", m_window});
    return true;
}

void ProgramSession::press(const std::string& key, int times) {
    for (int i = 0; i < times; ++i) {
        runCommand({"xdotool", "key", key});
        // One key a frame or so, as a remote sends them.
        std::this_thread::sleep_for(250ms);
    }
}

void ProgramSession::type(const std::string& text) {
    runCommand({"xdotool", "type", "--delay", "120", text});
}

void ProgramSession::screenshot(const fs::path& path) const {
    fs::create_directories(path.parent_path());
    // The window fills the screen; the root's picture is taken whole even while a window changes.
    runCommand({"import", "-silent", "-window", "root", "-depth", "8", path.string()});
}

// The log is appended to, so a later session on the same copy also returns the earlier one's
// output.
std::string ProgramSession::output() const { return readFile(m_log); }

Picture Picture::read(const fs::path& png) {
    // A PPM needs no converter: a look costs one program less on a loaded machine.
    std::istringstream in(png.extension() == ".ppm" ? readFile(png)
                                                     : runCommand({"convert", png.string(), "-depth", "8", "ppm:-"}).output);
    std::string magic;
    int max = 0;
    Picture picture;
    in >> magic >> picture.width >> picture.height >> max;
    // Exactly one whitespace byte separates the header from the binary pixels; left unread, it
    // would shift every channel by one.
    in.get();
    if (magic != "P6" || max != 255 || picture.width <= 0 || picture.height <= 0)
        throw std::runtime_error("not a picture: " + png.string());
    picture.pixels.resize(std::size_t(picture.width) * std::size_t(picture.height));
    for (auto& pixel : picture.pixels) {
        unsigned char rgb[3];
        in.read(reinterpret_cast<char*>(rgb), 3);
        pixel = (std::uint32_t(rgb[0]) << 16) | (std::uint32_t(rgb[1]) << 8) | rgb[2];
    }
    return picture;
}

namespace {
// A difference equal to the tolerance still counts as like: with 24, channels 0x14 and 0x2C match,
// 0x14 and 0x2D do not.
bool unlike(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return true;
    return false;
}
}  // namespace

// The rectangle must be non-empty and lie inside both pictures, since at() checks no bounds.
double Picture::differenceIn(const Picture& other, int x, int y, int w, int h, int tolerance) const {
    int differing = 0;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) differing += unlike(at(col, row), other.at(col, row), tolerance);
    return double(differing) / double(w * h);
}

// Small marks show as a share just under 1: in a 980 x 320 rectangle, a result below 0.999 needs
// at least 314 pixels near `colour`.
double Picture::shareUnlike(std::uint32_t colour, int x, int y, int w, int h, int tolerance) const {
    int differing = 0;
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col) differing += unlike(at(col, row), colour, tolerance);
    return double(differing) / double(w * h);
}

// A missing file, table or key gives none; opening read-only keeps a lookup from creating the
// database.
std::optional<std::string> boxValue(const fs::path& dataDir, const std::string& box, const std::string& key) {
    sqlite3* db = nullptr;
    std::optional<std::string> value;
    if (sqlite3_open_v2((dataDir / (box + ".db")).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT v FROM entries WHERE k = ?1", -1, &select, nullptr) == SQLITE_OK) {
            sqlite3_bind_text(select, 1, key.c_str(), int(key.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(select) == SQLITE_ROW)
                value = std::string(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
            // Finalized before the close, which SQLite refuses while a statement is open.
            sqlite3_finalize(select);
        }
    }
    // Also needed after a failed open, which usually still hands out a handle; closing null does
    // nothing.
    sqlite3_close(db);
    return value;
}

}  // namespace zelvik::e2e

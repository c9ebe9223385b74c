// The mpv peer the player benchmarks share: one mpv process started idle and rendering on the
// GPU path that really draws under Xvfb (llvmpipe, hence --gpu-sw: without it mpv's gpu output
// refuses a software renderer and ends), driven over its JSON IPC socket. It is started before
// any figure is taken, so a load measures what the app's warm player also pays: opening the
// stream and showing its first frame, not a process start. Idle, its window is plain black (no
// on-screen controller, no messages).
#pragma once

#include "peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zelvik::bench {

class WarmMpv {
public:
    using Clock = std::chrono::steady_clock;

    // `extra`: options beside the shared ones (window geometry, audio); mpv's log goes to `log`.
    WarmMpv(const std::string& socketPath, std::vector<std::string> extra, const std::string& log)
        : m_socketPath(socketPath) {
        ::unlink(socketPath.c_str());
        std::vector<std::string> argv = {"mpv", "--no-config", "--idle=yes", "--force-window=yes", "--vo=gpu",
                                         "--gpu-sw", "--hwdec=no", "--keep-open=yes", "--osc=no", "--osd-level=0",
                                         "--input-ipc-server=" + socketPath, "--msg-level=all=warn"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int rc = posix_spawnp(&m_pid, "mpv", &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) peerFailed("mpv could not be started");
        const auto end = Clock::now() + std::chrono::seconds(30);
        while (m_fd < 0 && Clock::now() < end) {
            if (exited()) peerFailed("mpv ended at start with exit code " + std::to_string(m_status) + " (" + log + ")");
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            socketPath.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
                m_fd = fd;
            } else {
                ::close(fd);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        if (m_fd < 0) peerFailed("mpv's IPC socket did not open");
        // The idle window's output is up before the first figure.
        command(R"(["observe_property", 1, "vo-configured"])");
    }

    ~WarmMpv() {
        if (m_fd >= 0) ::close(m_fd);
        if (!exited()) {
            ::kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        ::unlink(m_socketPath.c_str());
    }
    WarmMpv(const WarmMpv&) = delete;
    WarmMpv& operator=(const WarmMpv&) = delete;

    void command(const std::string& json, int requestId = 0) {
        const std::string line = R"({"command": )" + json + R"(, "request_id": )" + std::to_string(requestId) + "}\n";
        if (::write(m_fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            peerFailed("mpv's IPC socket refused a command");
    }

    // The next line mpv sends that contains `needle`, waiting at most `limit`; empty when none came.
    std::string waitFor(const std::string& needle, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        for (;;) {
            for (std::size_t lf; (lf = m_buffer.find('\n')) != std::string::npos;) {
                std::string line = m_buffer.substr(0, lf);
                m_buffer.erase(0, lf + 1);
                if (line.find(needle) != std::string::npos) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return {};
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(m_fd, chunk, sizeof(chunk));
            if (n <= 0) return {};
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The idle window's video output configured: mpv is warm.
    void waitWarm() {
        if (waitFor(R"("name":"vo-configured","data":true)", std::chrono::seconds(30)).empty())
            peerFailed("mpv's idle window never came up");
    }

    // Tells mpv to load `url`; answers the moment it was told.
    Clock::time_point startLoad(const std::string& url) {
        m_buffer.clear();
        const auto told = Clock::now();
        command(R"(["loadfile", ")" + url + R"(", "replace"])");
        return told;
    }

    // Waits for the playback started by startLoad: mpv reports it once the first frame was shown.
    // Answers that moment, and checks that a video frame is really out (video-frame-info is set
    // only when one is).
    Clock::time_point waitPlaying(const std::string& url, std::chrono::seconds limit) {
        if (waitFor(R"("event":"playback-restart")", limit).empty()) peerFailed("mpv did not start playing " + url);
        const auto started = Clock::now();
        command(R"(["get_property", "video-frame-info"])", 7);
        const std::string info = waitFor(R"("request_id":7)", std::chrono::seconds(10));
        if (info.find(R"("picture-type")") == std::string::npos) peerFailed("mpv showed no video frame: " + info);
        return started;
    }

    // Loads `url` and waits for its first frame: when it was told, when playback started.
    std::pair<Clock::time_point, Clock::time_point> load(const std::string& url, std::chrono::seconds limit) {
        const auto told = startLoad(url);
        return {told, waitPlaying(url, limit)};
    }

    // Back to idle, the window kept.
    void stop() {
        command(R"(["stop"])");
        waitFor(R"("event":"idle")", std::chrono::seconds(10));
    }

    // Quits and answers mpv's exit code; a peer that did not exit cleanly failed.
    int quit() {
        command(R"(["quit", 0])");
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!exited() && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!exited()) peerFailed("mpv did not quit");
        return m_status;
    }

private:
    bool exited() {
        if (m_status >= 0) return true;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }

    std::string m_socketPath;
    pid_t m_pid = -1;
    int m_fd = -1;
    int m_status = -1;
    std::string m_buffer;
};

}  // namespace zelvik::bench

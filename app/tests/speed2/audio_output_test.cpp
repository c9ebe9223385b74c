// The sound outputs the player asks mpv to try: PipeWire only where its daemon's socket is, since
// mpv searches them on every opening and the first frame waits for the search.
#include "features/player/video/video_player_controller.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace zelvik::app {
namespace {

namespace fs = std::filesystem;

// Sets the variables PipeWire's client reads for the length of a case, and restores them.
class SoundEnvironment {
public:
    // These variables are both cleared and restored. A case may set only names from this list: any
    // other would be set without being saved and would stay set after the case.
    static constexpr const char* kNames[] = {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR",
                                             "USERPROFILE"};
    explicit SoundEnvironment(const std::map<std::string, std::string>& values) {
        // Clearing all of them first keeps the machine's own sound setup out of the result;
        // otherwise the case with no runtime directory would find a real one.
        for (const char* name : kNames) {
            const char* old = std::getenv(name);
            // An unset variable is kept apart from an empty one, so the destructor can unset it
            // again instead of leaving it empty.
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~SoundEnvironment() {
        for (const auto& [name, value] : m_saved) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// A listening Unix socket at `path`, as a sound daemon leaves one.
struct ListeningSocket {
    int fd = -1;
    // Binding creates the socket file and listening makes it accept connections; nothing ever
    // answers them.
    explicit ListeningSocket(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The structure starts zeroed and one byte is held back, so the path stays terminated. A
        // longer path would be cut short, which is why the directory sits right under /tmp.
        path.string().copy(addr.sun_path, sizeof(addr.sun_path) - 1);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0)
            ADD_FAILURE() << "cannot listen on " << path;
    }
    // Closing leaves the socket file on disk; it goes when the test removes its directory.
    ~ListeningSocket() { ::close(fd); }
};

// Builds a new controller for each question, so the list reflects the environment at that moment.
// Call it while the SoundEnvironment is alive.
std::string outputsTried() {
    auto controller = VideoPlayerController::create(VideoSource{});
    return controller->propertyText("ao");
}

TEST(PlayerAudioOutputs, PipeWireIsTriedOnlyWhereItsDaemonListens) {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char pattern[] = "/tmp/zelvik-sound-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    const fs::path runtime = root / "runtime", elsewhere = root / "elsewhere";
    fs::create_directories(runtime);
    fs::create_directories(elsewhere);
    // "pipewire-0" is the name looked for when no remote is given. The other directory has only
    // "studio", so it counts as a runtime directory without the socket.
    ListeningSocket daemon(runtime / "pipewire-0");
    ListeningSocket named(elsewhere / "studio");

    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        const char* outputs;
    };
    // A remote given as a path works with no runtime directory. A bare name is looked up in the
    // runtime directory, so "studio" isn't found there although a socket of that name listens
    // elsewhere, and the "pipewire-0" beside it doesn't count as a substitute.
    const Case cases[] = {
        {"no runtime directory at all", {}, "pulse,alsa"},
        {"a runtime directory without the socket", {{"XDG_RUNTIME_DIR", elsewhere.string()}}, "pulse,alsa"},
        {"the socket in the runtime directory", {{"XDG_RUNTIME_DIR", runtime.string()}}, "pipewire,pulse,alsa"},
        {"PipeWire's own directory first",
         {{"PIPEWIRE_RUNTIME_DIR", runtime.string()}, {"XDG_RUNTIME_DIR", elsewhere.string()}},
         "pipewire,pulse,alsa"},
        {"a remote named by its path", {{"PIPEWIRE_REMOTE", (elsewhere / "studio").string()}}, "pipewire,pulse,alsa"},
        {"a remote name with no socket of that name",
         {{"PIPEWIRE_REMOTE", "studio"}, {"XDG_RUNTIME_DIR", runtime.string()}}, "pulse,alsa"},
    };
    for (const Case& c : cases) {
        // Lives for one pass, so the variables are restored before the next case sets its own.
        SoundEnvironment env(c.env);
        EXPECT_EQ(outputsTried(), c.outputs) << c.what;
    }
    // A configured output is used as given.
    {
        // The socket is present here, so PipeWire would be listed if the configured value were
        // extended instead of kept.
        SoundEnvironment env({{"XDG_RUNTIME_DIR", runtime.string()}});
        VideoPlayerConfig config;
        config.audioOutput = "null";
        EXPECT_EQ(VideoPlayerController::create(VideoSource{}, config)->propertyText("ao"), "null");
    }
    // With an error code the removal reports failure without throwing, so leftover files can't
    // fail the test.
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelvik::app

#include "features/player/video/video_player_controller.hpp"

#include "core/net/request_safety.hpp"
#include "core/services/caption_file.hpp"
#include "features/player/video/mpv_core.hpp"

#include <QMetaObject>
#include <QTimer>
#include <QUrl>

#include <malloc.h>

#include <clocale>
#include <cmath>
#include <condition_variable>
#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zelvik::app {
namespace {

std::mutex g_liveMutex;
std::condition_variable g_liveChanged;
int g_live = 0;

void countInstance(int delta) {
    {
        std::lock_guard lock(g_liveMutex);
        g_live += delta;
    }
    g_liveChanged.notify_all();
}

// mpv's own errors, and ours, as initialize() raises them.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// An end of the stream more than this before its duration is a failure, not the end: durations
// of containers and playlists may run a little past their last frame.
constexpr double kEarlyEndSeconds = 5.0;

// The sound outputs mpv tries, in order, on every opening; the first frame waits for the search.
// Sound servers or ALSA only: the drivers after them (JACK, and SDL trying ALSA again) only
// lengthen it. PipeWire's client takes tens to hundreds of milliseconds to find that no daemon
// listens, so it is tried only when the daemon's socket is where the client looks for it.
std::string audioOutputs() {
    namespace fs = std::filesystem;
    auto env = [](const char* name) -> std::string {
        const char* value = std::getenv(name);
        return value ? value : "";
    };
    std::string remote = env("PIPEWIRE_REMOTE");
    if (remote.empty()) remote = "pipewire-0";
    fs::path socket = remote;
    if (!socket.is_absolute()) {
        std::string dir = env("PIPEWIRE_RUNTIME_DIR");
        if (dir.empty()) dir = env("XDG_RUNTIME_DIR");
        if (dir.empty()) dir = env("USERPROFILE");
        socket = dir.empty() ? fs::path() : fs::path(dir) / remote;
    }
    std::error_code ec;
    return !socket.empty() && fs::is_socket(socket, ec) ? "pipewire,pulse,alsa" : "pulse,alsa";
}

// Observed properties, by reply id.
enum Observed : std::uint64_t {
    kTimePos = 1,
    kDuration,
    kPause,
    kPausedForCache,
    kSeeking,
    kEofReached,
    kWidth,
    kHeight,
};

// What the opening reads once the file is loaded, by reply id.
enum LoadRead : std::uint64_t {
    kLoadDemuxWidth = 100,
    kLoadDemuxHeight,
    kLoadDuration,
};

}  // namespace

// --- MpvCore -----------------------------------------------------------------------------------

void MpvCore::setOwner(VideoPlayerController* owner) {
    std::lock_guard lock(m_ownerMutex);
    m_owner = owner;
}

void MpvCore::detachOwner() { setOwner(nullptr); }

void MpvCore::post(void (*call)(VideoPlayerController*)) {
    std::lock_guard lock(m_ownerMutex);
    if (!m_owner) return;
    VideoPlayerController* owner = m_owner;
    // Queued with the controller as context: dropped if it is gone by then.
    QMetaObject::invokeMethod(owner, [owner, call] { call(owner); }, Qt::QueuedConnection);
}

void MpvCore::notifyRenderContextReady() {
    post([](VideoPlayerController* owner) { owner->onRenderContextReady(); });
}

std::shared_ptr<MpvCore> MpvCore::make(mpv_handle* handle) {
    auto* core = new MpvCore;
    core->handle = handle;
    countInstance(1);
    // The last holder may be the render thread, which must not call mpv, or the UI thread, which
    // must not wait for mpv's threads to end: a worker destroys it.
    return std::shared_ptr<MpvCore>(core, [](MpvCore* done) {
        std::thread([done] {
            mpv_terminate_destroy(done->handle);
            delete done;
            // mpv's demuxer and decoder threads spread their buffers over malloc arenas of their
            // own; freed, those pages stay resident, and each film's new threads fill more. Give
            // them back once the player is gone.
            malloc_trim(0);
            countInstance(-1);
        }).detach();
    });
}

// --- Impl --------------------------------------------------------------------------------------

struct VideoPlayerController::Impl {
    // One awaited outcome: an mpv reply, the render context, the file's opening.
    struct Slot {
        bool done = false;
        int error = 0;
        std::string message;
        std::coroutine_handle<> waiter;
    };
    struct SlotAwaiter {
        Slot* slot;
        bool await_ready() const noexcept { return slot->done; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { slot->waiter = waiter; }
        void await_resume() const noexcept {}
    };

    VideoSource source;
    VideoPlayerConfig config;
    std::shared_ptr<MpvCore> core;

    bool disposed = false;
    bool initializeStarted = false;
    bool loaded = false;
    bool started = false;  // playback began after the file opened
    bool pause = true;
    bool pausedForCache = false;
    bool seeking = false;
    bool eof = false;
    double timePos = 0;
    double duration = 0;
    int width = 0;
    int height = 0;
    // The opening's reads still unanswered, and the video track's size they brought.
    int loadReads = 0;
    std::int64_t demuxWidth = 0;
    std::int64_t demuxHeight = 0;
    std::optional<std::string> error;
    std::string lastLogError;

    std::vector<Caption> captions;
    VideoPlayerValue value;
    VideoPlayerValue notified;

    ListenerId nextListener = 1;
    std::map<ListenerId, std::function<void()>> listeners;

    std::uint64_t nextReply = 1000;
    std::unordered_map<std::uint64_t, std::shared_ptr<Slot>> replies;
    std::shared_ptr<Slot> renderReady = std::make_shared<Slot>();
    std::shared_ptr<Slot> loadOutcome;
    std::vector<std::shared_ptr<Slot>> ready;  // settled, to be resumed

    void settle(const std::shared_ptr<Slot>& slot, int error, std::string message = {}) {
        if (!slot || slot->done) return;
        slot->done = true;
        slot->error = error;
        slot->message = std::move(message);
        ready.push_back(slot);
    }

    // Resumes settled waiters outside mpv's event loop, so a resumed start may dispose of us.
    void resumeReady() {
        while (!ready.empty()) {
            auto batch = std::exchange(ready, {});
            for (auto& slot : batch)
                if (auto waiter = std::exchange(slot->waiter, nullptr)) waiter.resume();
        }
    }

    std::string caption(std::chrono::milliseconds position) const {
        for (const Caption& c : captions)
            if (c.start <= position && position <= c.end) return c.text;
        return {};
    }

    VideoPlayerValue compute() const {
        VideoPlayerValue v;
        v.isInitialized = loaded;
        v.position = std::chrono::milliseconds(std::llround(std::max(0.0, timePos) * 1000));
        v.duration = std::chrono::milliseconds(std::llround(std::max(0.0, duration) * 1000));
        v.width = width;
        v.height = height;
        v.aspectRatio = width > 0 && height > 0 ? double(width) / height : 1.0;
        v.isPlaying = loaded && started && !pause && !eof;
        v.isBuffering = loaded && !eof && (pausedForCache || seeking || (!started && !pause));
        v.captionText = caption(v.position);
        v.errorDescription = error;
        return v;
    }

    // Sends one asynchronous request and completes with mpv's reply; nothing once disposed.
    static QCoro::Task<> request(std::shared_ptr<VideoPlayerController> self, std::shared_ptr<Impl> impl,
                                 std::function<int(mpv_handle*, std::uint64_t)> send) {
        if (impl->disposed || !impl->core) co_return;
        auto slot = std::make_shared<Slot>();
        const std::uint64_t id = impl->nextReply++;
        impl->replies.emplace(id, slot);
        if (const int rc = send(impl->core->handle, id); rc < 0) {
            impl->replies.erase(id);
            fail(impl->errorText(rc));
        }
        co_await SlotAwaiter{slot.get()};
        if (slot->error < 0 && !impl->disposed) fail(slot->message);
    }

    // mpv ends a network stream cut short as if it were whole and holds its last frame there: an
    // end well before the known duration is the stream failing, so that the player can recover.
    void checkEarlyEnd(mpv_handle* handle) {
        double at = timePos;
        mpv_get_property(handle, "time-pos", MPV_FORMAT_DOUBLE, &at);
        if (error || duration <= 0 || at >= duration - kEarlyEndSeconds) return;
        char text[96];
        std::snprintf(text, sizeof text, "the stream ended at %.1f s of %.1f s", at, duration);
        error = text;
    }

    std::string errorText(int code) const {
        std::string text = mpv_error_string(code);
        if (!lastLogError.empty()) text += ": " + lastLogError;
        return text;
    }
};

// --- VideoPlayerController ---------------------------------------------------------------------

std::shared_ptr<VideoPlayerController> VideoPlayerController::create(VideoSource source, VideoPlayerConfig config) {
    return std::shared_ptr<VideoPlayerController>(new VideoPlayerController(std::move(source), std::move(config)));
}

VideoPlayerController::VideoPlayerController(VideoSource source, VideoPlayerConfig config)
    : m_impl(std::make_shared<Impl>()) {
    m_impl->source = std::move(source);
    m_impl->config = std::move(config);
    if (m_impl->source.captions) m_impl->captions = m_impl->source.captions->captions();

    // mpv refuses to start under a locale whose decimal separator is not a point.
    std::setlocale(LC_NUMERIC, "C");
    mpv_handle* handle = mpv_create();
    if (!handle) {
        m_impl->disposed = true;
        m_impl->error = "mpv could not be created";
        return;
    }
    const std::string timeout = std::to_string(std::max<long long>(1, m_impl->config.networkTimeout.count() / 1000));
    const std::pair<const char*, std::string> options[] = {
        {"vo", "libmpv"},
        // Only the URL we give is opened: no youtube-dl fallback, no scripts, no config files.
        {"ytdl", "no"},
        {"config", "no"},
        {"load-scripts", "no"},
        {"osc", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        // Captions are the app's; mpv shows no subtitle track of the stream.
        {"sid", "no"},
        {"sub-auto", "no"},
        {"audio-display", "no"},
        // The last frame stays at the end, and the player stays paused until asked to play.
        {"keep-open", "yes"},
        {"pause", "yes"},
        {"idle", "yes"},
        {"network-timeout", timeout},
        // Certificates are checked against the system's roots, as every fetch of the app's.
        {"tls-verify", "yes"},
        {"tls-ca-file", "/etc/ssl/certs/ca-certificates.crt"},
        // Qt's render loop paces the frames: mpv's render call must not sleep.
        {"video-timing-offset", "0"},
        {"hwdec", "no"},
        {"ao", audioOutputs()},
    };
    for (const auto& [name, value] : options) mpv_set_option_string(handle, name, value.c_str());
    if (!m_impl->config.audioOutput.empty())
        mpv_set_option_string(handle, "ao", m_impl->config.audioOutput.c_str());
    if (mpv_initialize(handle) < 0) {
        mpv_terminate_destroy(handle);
        m_impl->disposed = true;
        m_impl->error = "mpv could not be initialised";
        return;
    }
    mpv_request_log_messages(handle, "error");
    mpv_observe_property(handle, kTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle, kDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle, kPause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(handle, kPausedForCache, "paused-for-cache", MPV_FORMAT_FLAG);
    mpv_observe_property(handle, kSeeking, "seeking", MPV_FORMAT_FLAG);
    mpv_observe_property(handle, kEofReached, "eof-reached", MPV_FORMAT_FLAG);
    mpv_observe_property(handle, kWidth, "dwidth", MPV_FORMAT_INT64);
    mpv_observe_property(handle, kHeight, "dheight", MPV_FORMAT_INT64);

    m_impl->core = MpvCore::make(handle);
    m_impl->core->setOwner(this);
    mpv_set_wakeup_callback(
        handle,
        [](void* context) {
            auto* core = static_cast<MpvCore*>(context);
            if (!core->drainQueued.exchange(true))
                core->post([](VideoPlayerController* owner) { owner->drainEvents(); });
        },
        m_impl->core.get());
}

VideoPlayerController::~VideoPlayerController() {
    if (auto core = std::exchange(m_impl->core, nullptr)) {
        mpv_set_wakeup_callback(core->handle, nullptr, nullptr);
        core->detachOwner();
        const char* stop[] = {"stop", nullptr};
        mpv_command_async(core->handle, 0, stop);
    }
}

std::shared_ptr<MpvCore> VideoPlayerController::core() const { return m_impl->core; }

std::string VideoPlayerController::propertyText(const char* name) const {
    if (!m_impl->core) return {};
    char* text = mpv_get_property_string(m_impl->core->handle, name);
    if (!text) return {};
    std::string copy = text;
    mpv_free(text);
    return copy;
}

const VideoPlayerValue& VideoPlayerController::value() const { return m_impl->value; }

VideoController::ListenerId VideoPlayerController::addListener(Listener listener) {
    const ListenerId id = m_impl->nextListener++;
    m_impl->listeners.emplace(id, std::move(listener));
    return id;
}

void VideoPlayerController::removeListener(ListenerId id) { m_impl->listeners.erase(id); }

void VideoPlayerController::onRenderContextReady() {
    m_impl->settle(m_impl->renderReady, 0);
    m_impl->resumeReady();
}

void VideoPlayerController::drainEvents() {
    auto impl = m_impl;  // a listener may dispose of us, and the last owner may let go
    auto self = weak_from_this().lock();
    if (!impl->core) return;
    impl->core->drainQueued.store(false);
    mpv_handle* handle = impl->core->handle;
    for (;;) {
        mpv_event* event = mpv_wait_event(handle, 0);
        if (event->event_id == MPV_EVENT_NONE) break;
        switch (event->event_id) {
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* property = static_cast<mpv_event_property*>(event->data);
            const bool has = property->format != MPV_FORMAT_NONE && property->data;
            auto flag = [&] { return has && *static_cast<int*>(property->data) != 0; };
            auto number = [&] { return has ? *static_cast<double*>(property->data) : 0.0; };
            auto integer = [&] { return has ? int(*static_cast<std::int64_t*>(property->data)) : 0; };
            switch (event->reply_userdata) {
            case kTimePos: impl->timePos = number(); break;
            case kDuration: impl->duration = number(); break;
            case kPause: impl->pause = flag(); break;
            case kPausedForCache: impl->pausedForCache = flag(); break;
            case kSeeking: impl->seeking = flag(); break;
            case kEofReached: {
                const bool reached = flag();
                if (reached && !impl->eof) impl->checkEarlyEnd(handle);
                impl->eof = reached;
                break;
            }
            case kWidth: if (integer() > 0) impl->width = integer(); break;
            case kHeight: if (integer() > 0) impl->height = integer(); break;
            default: break;
            }
            break;
        }
        case MPV_EVENT_FILE_LOADED: {
            impl->loaded = true;
            // Read without waiting: mpv's core may be busy bringing up the outputs, and its first
            // frame waits for a render that a blocked UI thread cannot ask for.
            impl->loadReads = 0;
            auto read = [&](std::uint64_t id, const char* name, mpv_format format) {
                if (mpv_get_property_async(handle, id, name, format) >= 0) ++impl->loadReads;
            };
            // The size before the first frame is decoded: the video track's, from the demuxer.
            if (impl->width <= 0) {
                read(kLoadDemuxWidth, "current-tracks/video/demux-w", MPV_FORMAT_INT64);
                read(kLoadDemuxHeight, "current-tracks/video/demux-h", MPV_FORMAT_INT64);
            }
            read(kLoadDuration, "duration", MPV_FORMAT_DOUBLE);
            if (impl->loadReads == 0) impl->settle(impl->loadOutcome, 0);
            break;
        }
        case MPV_EVENT_GET_PROPERTY_REPLY: {
            const auto* property = static_cast<mpv_event_property*>(event->data);
            const bool has = event->error >= 0 && property->format != MPV_FORMAT_NONE && property->data;
            if (event->reply_userdata < kLoadDemuxWidth || event->reply_userdata > kLoadDuration) break;
            switch (event->reply_userdata) {
            case kLoadDemuxWidth: if (has) impl->demuxWidth = *static_cast<std::int64_t*>(property->data); break;
            case kLoadDemuxHeight: if (has) impl->demuxHeight = *static_cast<std::int64_t*>(property->data); break;
            case kLoadDuration: if (has) impl->duration = *static_cast<double*>(property->data); break;
            default: break;
            }
            if (impl->loadReads > 0 && --impl->loadReads == 0) {
                if (impl->width <= 0 && impl->demuxWidth > 0 && impl->demuxHeight > 0) {
                    impl->width = int(impl->demuxWidth);
                    impl->height = int(impl->demuxHeight);
                }
                impl->settle(impl->loadOutcome, 0);
            }
            break;
        }
        case MPV_EVENT_PLAYBACK_RESTART:
            if (impl->loaded) impl->started = true;
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<mpv_event_end_file*>(event->data);
            if (end->reason == MPV_END_FILE_REASON_ERROR) {
                const std::string text = impl->errorText(end->error);
                if (impl->loadOutcome && !impl->loadOutcome->done)
                    impl->settle(impl->loadOutcome, end->error, text);
                else
                    impl->error = text;
            } else if (impl->loadOutcome && !impl->loadOutcome->done) {
                impl->settle(impl->loadOutcome, MPV_ERROR_LOADING_FAILED, impl->errorText(MPV_ERROR_LOADING_FAILED));
            }
            break;
        }
        case MPV_EVENT_LOG_MESSAGE: {
            const auto* message = static_cast<mpv_event_log_message*>(event->data);
            std::string text = message->text ? message->text : "";
            while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
            // Addresses may carry tokens in their query: such lines are not kept.
            if (!text.empty() && text.find("://") == std::string::npos) impl->lastLogError = text;
            break;
        }
        case MPV_EVENT_COMMAND_REPLY:
        case MPV_EVENT_SET_PROPERTY_REPLY: {
            auto it = impl->replies.find(event->reply_userdata);
            if (it != impl->replies.end()) {
                impl->settle(it->second, event->error, event->error < 0 ? impl->errorText(event->error) : std::string());
                impl->replies.erase(it);
            }
            break;
        }
        default: break;
        }
        if (impl->disposed) break;
    }
    if (!impl->disposed) {
        impl->value = impl->compute();
        const VideoPlayerValue& v = impl->value;
        VideoPlayerValue positionOnly = impl->notified;
        positionOnly.position = v.position;
        // Position alone changes at the frame rate: listeners hear of it every 100 ms.
        const bool worth = !(v == impl->notified) &&
                           (!(positionOnly == v) ||
                            std::chrono::abs(v.position - impl->notified.position) >= std::chrono::milliseconds(100));
        if (worth) {
            impl->notified = v;
            auto listeners = impl->listeners;
            for (auto& [id, listener] : listeners) {
                if (impl->disposed) break;
                if (impl->listeners.count(id)) listener();
            }
        }
    }
    impl->resumeReady();
}

QCoro::Task<> VideoPlayerController::initialize() {
    auto self = shared_from_this();
    auto impl = m_impl;
    if (impl->disposed) fail(impl->error.value_or("video player disposed"));
    if (impl->initializeStarted) fail("video player already initialized");
    impl->initializeStarted = true;

    const QUrl url(QString::fromStdString(impl->source.url), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty())
        fail("video URL is not http(s)");
    std::vector<std::string> fields;
    for (const auto& [name, value] : impl->source.headers) {
        if (auto problem = headerFieldProblem(name, value)) fail(*problem);
        fields.push_back(name + ": " + value);
    }
    mpv_handle* handle = impl->core->handle;
    {
        std::vector<mpv_node> items(fields.size());
        for (std::size_t i = 0; i < fields.size(); ++i) {
            items[i].format = MPV_FORMAT_STRING;
            items[i].u.string = fields[i].data();
        }
        mpv_node_list list{int(items.size()), items.data(), nullptr};
        mpv_node node;
        node.format = MPV_FORMAT_NODE_ARRAY;
        node.u.list = &list;
        if (mpv_set_property(handle, "http-header-fields", MPV_FORMAT_NODE, &node) < 0) fail("request headers refused");
    }
    const char* format = impl->source.formatHint == VideoFormatHint::hls    ? "hls"
                         : impl->source.formatHint == VideoFormatHint::dash ? "dash"
                                                                            : "";
    mpv_set_property_string(handle, "demuxer-lavf-format", format);
    if (impl->source.formatHint == VideoFormatHint::none) {
        // A file-like stream is demuxed as a media file only: a playlist or manifest served in
        // its place would have the player fetch whatever it names, past every check.
        mpv_set_property_string(handle, "demuxer", "lavf");
        char key[] = "format_whitelist";
        char formats[] = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,mpegts,flv,avi,mpeg,ogg,asf,wav,mp3,aac,flac";
        mpv_node value;
        value.format = MPV_FORMAT_STRING;
        value.u.string = formats;
        char* keys[] = {key};
        mpv_node_list map{1, &value, keys};
        mpv_node node;
        node.format = MPV_FORMAT_NODE_MAP;
        node.u.list = &map;
        if (mpv_set_property(handle, "demuxer-lavf-o", MPV_FORMAT_NODE, &node) < 0) fail("demuxer options refused");
    }

    // One deadline bounds waiting for the render context and the opening.
    auto deadline = std::make_shared<QTimer>();
    deadline->setSingleShot(true);
    bool timedOut = false;
    QObject::connect(deadline.get(), &QTimer::timeout, this, [impl, &timedOut] {
        timedOut = true;
        impl->settle(impl->renderReady, MPV_ERROR_GENERIC);
        impl->settle(impl->loadOutcome, MPV_ERROR_GENERIC);
        impl->resumeReady();
    });
    deadline->start(impl->config.networkTimeout);
    const auto seconds = std::to_string(impl->config.networkTimeout.count() / 1000.0).substr(0, 4);

    co_await Impl::SlotAwaiter{impl->renderReady.get()};
    if (impl->disposed) fail("video player disposed");
    if (timedOut || impl->renderReady->error) fail("no video surface within " + seconds + " s");

    impl->loadOutcome = std::make_shared<Impl::Slot>();
    const char* command[] = {"loadfile", impl->source.url.c_str(), "replace", nullptr};
    if (const int rc = mpv_command(handle, command); rc < 0) fail(impl->errorText(rc));
    auto outcome = impl->loadOutcome;
    co_await Impl::SlotAwaiter{outcome.get()};
    deadline->stop();
    if (impl->disposed) fail("video player disposed");
    if (timedOut) {
        const char* stop[] = {"stop", nullptr};
        mpv_command_async(handle, 0, stop);
        fail("video did not open within " + seconds + " s");
    }
    if (outcome->error < 0) fail(outcome->message);
    impl->value = impl->compute();
    impl->notified = impl->value;
    auto listeners = impl->listeners;
    for (auto& [id, listener] : listeners)
        if (!impl->disposed && impl->listeners.count(id)) listener();
}

QCoro::Task<> VideoPlayerController::seekTo(std::chrono::milliseconds position) {
    const long long ms = std::max<long long>(0, position.count());
    const std::string seconds = std::to_string(ms / 1000.0);
    if (!m_impl->disposed) m_impl->timePos = double(ms) / 1000.0;
    return Impl::request(shared_from_this(), m_impl, [seconds](mpv_handle* handle, std::uint64_t id) {
        const char* command[] = {"seek", seconds.c_str(), "absolute", nullptr};
        return mpv_command_async(handle, id, command);
    });
}

QCoro::Task<> VideoPlayerController::play() {
    return Impl::request(shared_from_this(), m_impl, [](mpv_handle* handle, std::uint64_t id) {
        const char* value = "no";
        return mpv_set_property_async(handle, id, "pause", MPV_FORMAT_STRING, &value);
    });
}

QCoro::Task<> VideoPlayerController::pause() {
    return Impl::request(shared_from_this(), m_impl, [](mpv_handle* handle, std::uint64_t id) {
        const char* value = "yes";
        return mpv_set_property_async(handle, id, "pause", MPV_FORMAT_STRING, &value);
    });
}

void VideoPlayerController::setClosedCaptionFile(std::shared_ptr<const ClosedCaptionFile> captions) {
    auto impl = m_impl;
    if (impl->disposed) return;
    impl->captions = captions ? captions->captions() : std::vector<Caption>{};
    impl->value.captionText = impl->caption(impl->value.position);
    if (impl->value.captionText == impl->notified.captionText) return;
    impl->notified = impl->value;
    auto listeners = impl->listeners;
    for (auto& [id, listener] : listeners)
        if (!impl->disposed && impl->listeners.count(id)) listener();
}

QCoro::Task<> VideoPlayerController::dispose() {
    auto impl = m_impl;
    if (impl->disposed) co_return;
    impl->disposed = true;
    impl->listeners.clear();
    if (auto core = std::exchange(impl->core, nullptr)) {
        mpv_set_wakeup_callback(core->handle, nullptr, nullptr);
        core->detachOwner();
        const char* stop[] = {"stop", nullptr};
        mpv_command_async(core->handle, 0, stop);
        // An item still drawing this core frees its render context, then lets go of it.
        Q_EMIT coreReleased();
    }
    for (auto& [id, slot] : impl->replies) impl->settle(slot, MPV_ERROR_GENERIC, "video player disposed");
    impl->replies.clear();
    impl->settle(impl->renderReady, MPV_ERROR_GENERIC, "video player disposed");
    impl->settle(impl->loadOutcome, MPV_ERROR_GENERIC, "video player disposed");
    impl->resumeReady();
    co_return;
}

bool VideoPlayerController::waitForTeardown(std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_liveMutex);
    return g_liveChanged.wait_for(lock, timeout, [] { return g_live == 0; });
}

void VideoPlayerController::limitHeapArenas() {
    // Each film starts dozens of short-lived threads; left to itself malloc gives many of them an
    // arena of their own, and the pages those arenas keep after the film add up. A few shared
    // arenas keep far less (and the player gives freed pages back when it closes).
    mallopt(M_ARENA_MAX, 4);
}

int VideoPlayerController::liveInstances() {
    std::lock_guard lock(g_liveMutex);
    return g_live;
}

}  // namespace zelvik::app

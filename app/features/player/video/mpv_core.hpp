// One mpv instance as the controller and the video item share it (internal to the player's video
// files). The last holder's release destroys mpv on a worker thread; an item frees its render
// context before it lets go, so mpv is never destroyed before its render context.
#pragma once

#include <mpv/client.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace zelvik::app {

class VideoPlayerController;

struct MpvCore {
    mpv_handle* handle = nullptr;

    // Posts to the controller on its thread while it is attached; the wakeup callback and the
    // render context's readiness go through here. Safe from any thread.
    void post(void (*call)(VideoPlayerController*));
    void detachOwner();
    // Tells the owner that an item made this core's render context.
    void notifyRenderContextReady();
    void setOwner(VideoPlayerController* owner);

    // Whether an item holds a render context for this core.
    std::atomic<bool> renderContextReady{false};
    // Frames an item has drawn from a new mpv frame.
    std::atomic<std::uint64_t> framesRendered{0};
    // A drain of mpv's events is queued on the controller's thread.
    std::atomic<bool> drainQueued{false};

    // Made with `handle`; destroying is left to the deleter.
    static std::shared_ptr<MpvCore> make(mpv_handle* handle);

private:
    std::mutex m_ownerMutex;
    VideoPlayerController* m_owner = nullptr;
};

}  // namespace zelvik::app

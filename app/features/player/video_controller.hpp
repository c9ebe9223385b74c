// What the player logic needs of a platform video controller. The libmpv player implements it;
// tests implement it with stand-ins.
#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace zelvik::app {

class ClosedCaptionFile;

// The controller's current state, as its change listeners see it.
struct VideoPlayerValue {
    std::chrono::milliseconds position{0};
    std::chrono::milliseconds duration{0};
    int width = 0;
    int height = 0;
    double aspectRatio = 1.0;
    bool isPlaying = false;
    bool isBuffering = false;
    bool isInitialized = false;
    std::string captionText;
    std::optional<std::string> errorDescription;

    bool hasError() const { return errorDescription.has_value(); }
    bool operator==(const VideoPlayerValue&) const = default;
};

class VideoController {
public:
    using Listener = std::function<void()>;
    using ListenerId = std::uint64_t;

    virtual ~VideoController() = default;
    virtual const VideoPlayerValue& value() const = 0;
    // Called after every change of value(); the id removes it again.
    virtual ListenerId addListener(Listener listener) = 0;
    virtual void removeListener(ListenerId id) = 0;
    virtual QCoro::Task<> pause() = 0;
    // Releases the player; nothing else is called afterwards.
    virtual QCoro::Task<> dispose() = 0;

    // Opens the source; completes once its duration is known. Raises std::runtime_error.
    virtual QCoro::Task<> initialize() = 0;
    // Moves to `position`; completes once the seek was accepted, not when it lands.
    virtual QCoro::Task<> seekTo(std::chrono::milliseconds position) = 0;
    virtual QCoro::Task<> play() = 0;
    // Replaces the captions; none removes them.
    virtual void setClosedCaptionFile(std::shared_ptr<const ClosedCaptionFile> captions) = 0;
};

enum class VideoFormatHint { none, hls, dash };

// What a controller opens.
struct VideoSource {
    std::string url;  // http(s) only
    std::map<std::string, std::string> headers;
    VideoFormatHint formatHint = VideoFormatHint::none;
    std::shared_ptr<const ClosedCaptionFile> captions;  // none: no captions
};

// Makes a controller for a source; the screens take one so that tests can script the player.
using VideoControllerFactory = std::function<std::shared_ptr<VideoController>(VideoSource source)>;

}  // namespace zelvik::app

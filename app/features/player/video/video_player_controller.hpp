// The video player over libmpv. mpv decodes and demuxes; an MpvVideoItem bound to the controller
// draws its frames through mpv's OpenGL render API. The file is opened only once an item has
// given the controller its render context, mpv's events are read on the UI thread, and mpv
// draws no captions: the controller picks the caption of the position from its own caption file.
#pragma once

#include "features/player/video_controller.hpp"

#include <QObject>

#include <chrono>
#include <memory>
#include <string>

namespace zelvik::app {

struct MpvCore;

struct VideoPlayerConfig {
    // mpv's audio output ("null" plays silently); empty: mpv's default.
    std::string audioOutput;
    // Bounds opening the stream: mpv's network time-out, and the whole of initialize().
    std::chrono::milliseconds networkTimeout{15000};
};

class VideoPlayerController : public QObject,
                              public VideoController,
                              public std::enable_shared_from_this<VideoPlayerController> {
    Q_OBJECT
public:
    // Refuses nothing here: a source initialize() cannot open makes it raise.
    static std::shared_ptr<VideoPlayerController> create(VideoSource source, VideoPlayerConfig config = {});
    ~VideoPlayerController() override;

    const VideoPlayerValue& value() const override;
    ListenerId addListener(Listener listener) override;
    void removeListener(ListenerId id) override;
    QCoro::Task<> initialize() override;
    QCoro::Task<> seekTo(std::chrono::milliseconds position) override;
    QCoro::Task<> play() override;
    QCoro::Task<> pause() override;
    void setClosedCaptionFile(std::shared_ptr<const ClosedCaptionFile> captions) override;
    QCoro::Task<> dispose() override;

    // The mpv instance an item renders; null once disposed. For MpvVideoItem only.
    std::shared_ptr<MpvCore> core() const;
    // A read of one mpv property as text (empty when unavailable), for diagnostics and tests.
    std::string propertyText(const char* name) const;

    // Waits until every disposed mpv instance has been destroyed, at most `timeout`; answers
    // whether none is left. The host calls it before the process ends.
    static bool waitForTeardown(std::chrono::milliseconds timeout);
    // mpv instances alive or being destroyed.
    static int liveInstances();
    // Bounds the malloc arenas the players' threads spread over; the host calls it at start.
    static void limitHeapArenas();

Q_SIGNALS:
    // The core was released: an item showing it lets go of its render context.
    void coreReleased();

private:
    explicit VideoPlayerController(VideoSource source, VideoPlayerConfig config);
    void drainEvents();
    void onRenderContextReady();

    struct Impl;
    std::shared_ptr<Impl> m_impl;
    friend struct MpvCore;
};

}  // namespace zelvik::app

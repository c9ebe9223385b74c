// A window showing one video item, waits on the event loop, and the ffmpeg-made media the
// player tests play.
#pragma once

#include "features/player/video/mpv_video_item.hpp"
#include "features/player/video/video_player_controller.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWindow>
#include <QThread>

#include <chrono>
#include <functional>
#include <memory>

namespace zelvik::app::testing {

// Runs the event loop until `done` answers true or `timeout` passes; answers `done()`.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Lets the event loop run for `period`.
inline void spin(std::chrono::milliseconds period) {
    waitUntil([] { return false; }, period);
}

// A 320x180 window (the media's own size, so frames are drawn unscaled) holding one item.
struct VideoStage {
    QQuickWindow window;
    MpvVideoItem* item = nullptr;

    VideoStage() {
        window.resize(320, 180);
        window.setColor(Qt::black);
        item = new MpvVideoItem(window.contentItem());
        item->setSize(QSizeF(320, 180));
        window.show();
    }
};

// 8 s media: long enough for the end rule, which leaves out durations of 5 s or less.
inline testkit::MediaOriginStandIn& media() {
    static testkit::MediaOriginStandIn origin(testkit::MediaOriginStandIn::Options{8});
    return origin;
}

inline VideoPlayerConfig silentConfig(std::chrono::milliseconds networkTimeout = std::chrono::seconds(15)) {
    VideoPlayerConfig config;
    config.audioOutput = "null";
    config.networkTimeout = networkTimeout;
    return config;
}

}  // namespace zelvik::app::testing

/*
 * Watches player values and calls back when a start hangs for the whole timeout. The timer object
 * exists only while a stall is being timed, and the suspended flag blocks a second report until a
 * cancel or an observation without a stall clears it.
 */
#include "features/player/shared/stall_watchdog.hpp"

#include "features/player/video_controller.hpp"

namespace zelvik::app {

StallWatchdog::StallWatchdog(std::function<void()> onStall, std::chrono::milliseconds timeout)
    : m_onStall(std::move(onStall)), m_timeout(timeout) {}

StallWatchdog::~StallWatchdog() = default;

void StallWatchdog::observe(const VideoPlayerValue& value, bool isLoading) {
    if (m_disposed) return;
    const bool stalled = !isLoading && !value.hasError() && value.isBuffering && !value.isPlaying &&
                         value.position <= std::chrono::milliseconds::zero();
    if (!stalled) {
        cancel();
        return;
    }
    // A running timer is left alone, so the time counts from the first stalled observation,
    // however many follow.
    if (m_suspended || m_timer) return;
    m_timer = std::make_unique<QTimer>();
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, [this] {
        // The timer may not be deleted inside its own signal.
        m_timer.release()->deleteLater();
        if (m_disposed || m_suspended) return;
        // Set before the callback, so that a cancel made inside it stays in force.
        m_suspended = true;
        if (m_onStall) m_onStall();
    });
    m_timer->start(m_timeout);
}

void StallWatchdog::cancel() {
    m_timer.reset();
    m_suspended = false;
}

void StallWatchdog::suspend() {
    m_timer.reset();
    m_suspended = true;
}

void StallWatchdog::dispose() {
    if (m_disposed) return;
    // Set first and never cleared, so later observations cannot start a timer.
    m_disposed = true;
    cancel();
}

}  // namespace zelvik::app

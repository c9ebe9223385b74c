// Reports a start that stays buffering at position zero: once per stall, after a fixed time.
#pragma once

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace zelvik::app {

struct VideoPlayerValue;

class StallWatchdog {
public:
    static constexpr std::chrono::milliseconds kTimeout{12000};

    // `onStall` runs on the UI loop when a stall lasts `timeout`.
    explicit StallWatchdog(std::function<void()> onStall, std::chrono::milliseconds timeout = kTimeout);
    ~StallWatchdog();
    StallWatchdog(const StallWatchdog&) = delete;
    StallWatchdog& operator=(const StallWatchdog&) = delete;

    // Arms the timer while the player buffers at position 0 (not loading, playing or failed);
    // any other observation cancels it.
    void observe(const VideoPlayerValue& value, bool isLoading);
    // Stops the timer and re-arms reporting.
    void cancel();
    // Stops the timer; nothing is reported until the next cancel.
    void suspend();
    // Stops for good; effective once.
    void dispose();

    bool isSuspended() const { return m_suspended; }
    bool isTimerRunning() const { return m_timer != nullptr; }

private:
    std::function<void()> m_onStall;
    std::chrono::milliseconds m_timeout;
    std::unique_ptr<QTimer> m_timer;
    bool m_suspended = false;
    bool m_disposed = false;
};

}  // namespace zelvik::app

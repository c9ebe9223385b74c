// The frame-time log the window benchmarks share: when each frame of a window was swapped, on one
// clock, and the spread of the intervals between them.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QQuickWindow>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace zelvik::bench {

// The value at rank p (0..1) of `v`, rounded to the nearest rank; 0 for none.
inline double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5))];
}

// Runs the event loop until `done` holds or `ms` have passed.
inline void waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

// Frame intervals, in ms: how many and their median and 95th percentile.
struct FrameTimes {
    std::size_t frames = 0;
    double p50 = 0, p95 = 0;
};

inline FrameTimes frameTimes(const std::vector<double>& intervals) {
    return {intervals.size(), percentile(intervals, 0.5), percentile(intervals, 0.95)};
}

// Records the swap of every frame of `window` from its construction to its end. The slot runs
// where the signal is sent (the render thread, if there is one), so a swap is stamped when it
// happens rather than when the event loop next gets to it; hence the lock.
class FrameLog {
public:
    explicit FrameLog(QQuickWindow& window) {
        m_connection = QObject::connect(&window, &QQuickWindow::frameSwapped, &window,
                                        [this] {
                                            const qint64 now = m_clock.nsecsElapsed();
                                            const std::lock_guard lock(m_mutex);
                                            m_swaps.push_back(now);
                                        }, Qt::DirectConnection);
        m_clock.start();
    }
    ~FrameLog() { QObject::disconnect(m_connection); }
    FrameLog(const FrameLog&) = delete;
    FrameLog& operator=(const FrameLog&) = delete;

    // Nanoseconds since the log began.
    qint64 now() const { return m_clock.nsecsElapsed(); }
    std::size_t count() const {
        const std::lock_guard lock(m_mutex);
        return m_swaps.size();
    }
    // When swap `i` happened, in ns since the log began.
    qint64 at(std::size_t i) const {
        const std::lock_guard lock(m_mutex);
        return m_swaps[i];
    }
    // Runs the event loop until a frame after this call is swapped, for `ms` at most.
    void waitForFrame(int ms = 250) const {
        const std::size_t before = count();
        waitUntil([&] { return count() > before; }, ms);
    }
    // The intervals between the swaps from number `first` on, in ms.
    std::vector<double> intervalsFrom(std::size_t first) const {
        const std::lock_guard lock(m_mutex);
        std::vector<double> out;
        for (std::size_t i = first + 1; i < m_swaps.size(); ++i) out.push_back((m_swaps[i] - m_swaps[i - 1]) / 1e6);
        return out;
    }

private:
    QElapsedTimer m_clock;
    mutable std::mutex m_mutex;
    std::vector<qint64> m_swaps;
    QMetaObject::Connection m_connection;
};

}  // namespace zelvik::bench

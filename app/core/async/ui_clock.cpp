/*
 * Runs one-shot callbacks after a delay, on Qt timers or on time stepped by hand. Both clocks keep
 * pending timers in a map by id and drop an entry before calling its callback, so a callback may
 * itself schedule or cancel. UiTimer sits on either clock and remembers at most one id.
 */
#include "core/async/ui_clock.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <vector>

namespace zelvik::app {
namespace {

class SystemUiClock : public UiClock {
public:
    std::chrono::milliseconds now() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    }
    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> callback) override {
        const TimerId id = ++m_next;
        auto* timer = new QTimer(&m_owner);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, callback = std::move(callback)] {
            m_timers.erase(id);
            // Deferred, because this runs inside the timer's own signal and the lambda belongs to
            // that connection.
            timer->deleteLater();
            callback();
        });
        m_timers[id] = timer;
        timer->start(delay);
        return id;
    }
    void cancel(TimerId id) override {
        auto it = m_timers.find(id);
        if (it == m_timers.end()) return;
        it->second->stop();
        it->second->deleteLater();
        m_timers.erase(it);
    }

private:
    QObject m_owner;
    TimerId m_next = 0;
    std::map<TimerId, QTimer*> m_timers;
};

}  // namespace

std::shared_ptr<UiClock> UiClock::system() {
    // One per owner: its pending timers go with it.
    return std::make_shared<SystemUiClock>();
}

UiClock::TimerId ManualUiClock::schedule(std::chrono::milliseconds delay, std::function<void()> callback) {
    const TimerId id = ++m_next;
    m_timers[id] = Entry{m_now + std::max(delay, std::chrono::milliseconds(0)), std::move(callback)};
    return id;
}

void ManualUiClock::advance(std::chrono::milliseconds by) {
    const std::chrono::milliseconds end = m_now + by;
    // Searches afresh each round, as a callback may add timers: advance(100) with a 40 ms timer
    // that rearms itself runs it at 40 and 80, then ends at 100.
    for (;;) {
        auto first = m_timers.end();
        // The strict comparison lets the lowest id win among equal due times, so ties run in
        // scheduling order.
        for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
            if (it->second.due <= end && (first == m_timers.end() || it->second.due < first->second.due)) first = it;
        if (first == m_timers.end()) break;
        m_now = first->second.due;
        auto callback = std::move(first->second.callback);
        m_timers.erase(first);
        callback();
    }
    m_now = end;
}

void UiTimer::start(std::chrono::milliseconds delay, std::function<void()> callback) {
    cancel();
    m_id = m_clock->schedule(delay, [this, callback = std::move(callback)] {
        // Emptied before the callback, which may start this slot again; a reset afterwards would
        // lose the new id.
        m_id.reset();
        callback();
    });
}

void UiTimer::cancel() {
    if (m_id) m_clock->cancel(*std::exchange(m_id, std::nullopt));
}

}  // namespace zelvik::app

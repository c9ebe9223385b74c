// Time and one-shot timers on the UI thread. A screen's timers (controls hide, seek ticker, long
// press) run on a UiClock so that tests step time instead of sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace zelvik::app {

class UiClock {
public:
    using TimerId = std::uint64_t;
    virtual ~UiClock() = default;
    // Monotonic time.
    virtual std::chrono::milliseconds now() const = 0;
    // Runs `callback` once after `delay` on the UI thread, unless cancelled first.
    virtual TimerId schedule(std::chrono::milliseconds delay, std::function<void()> callback) = 0;
    // Nothing for a timer that has run or was cancelled.
    virtual void cancel(TimerId id) = 0;
    // A new clock over the steady clock and Qt timers of the UI thread.
    static std::shared_ptr<UiClock> system();
};

// A clock that moves only when told: `advance` runs the timers that fall due, in time order,
// with `now` at each timer's time.
class ManualUiClock : public UiClock {
public:
    std::chrono::milliseconds now() const override { return m_now; }
    TimerId schedule(std::chrono::milliseconds delay, std::function<void()> callback) override;
    void cancel(TimerId id) override { m_timers.erase(id); }
    void advance(std::chrono::milliseconds by);
    std::size_t pending() const { return m_timers.size(); }

private:
    struct Entry {
        std::chrono::milliseconds due;
        std::function<void()> callback;
    };
    std::chrono::milliseconds m_now{1'000'000};
    TimerId m_next = 0;
    std::map<TimerId, Entry> m_timers;
};

// One timer slot of a screen: starting it cancels what it held.
class UiTimer {
public:
    explicit UiTimer(std::shared_ptr<UiClock> clock) : m_clock(std::move(clock)) {}
    ~UiTimer() { cancel(); }
    UiTimer(const UiTimer&) = delete;
    UiTimer& operator=(const UiTimer&) = delete;
    void start(std::chrono::milliseconds delay, std::function<void()> callback);
    void cancel();
    bool running() const { return m_id.has_value(); }
    void setClock(std::shared_ptr<UiClock> clock) {
        cancel();
        m_clock = std::move(clock);
    }

private:
    std::shared_ptr<UiClock> m_clock;
    std::optional<UiClock::TimerId> m_id;
};

}  // namespace zelvik::app

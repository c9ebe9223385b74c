/*
 * Compares a clock reading with the last accepted one, held in static state so that all callers
 * share one debounce.
 */
#include "core/platform/back_event_gate.hpp"

namespace zelvik::app {

namespace {
std::chrono::microseconds monotonicNow() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}
}  // namespace

BackEventGate::Clock BackEventGate::clock_ = monotonicNow;
std::optional<std::chrono::microseconds> BackEventGate::lastAccepted_;

bool BackEventGate::tryHandle() {
    const auto now = clock_();
    // Refused events do not move the mark: after one accepted at 0 ms, 300 is refused and 400
    // accepted.
    if (lastAccepted_ && now - *lastAccepted_ < std::chrono::milliseconds(400)) return false;
    lastAccepted_ = now;
    return true;
}

void BackEventGate::setClockForTesting(Clock clock) {
    clock_ = clock ? std::move(clock) : Clock(monotonicNow);
    // Times from two different clocks cannot be compared.
    lastAccepted_.reset();
}

}  // namespace zelvik::app

// The shared debounce of back and escape: one accepted event per 400 ms.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace zelvik::app {

class BackEventGate {
public:
    using Clock = std::function<std::chrono::microseconds()>;

    // True, and the time recorded, when no back event was accepted in the last 400 ms.
    static bool tryHandle();

    // Tests swap the clock and forget the last accepted time; an empty clock restores
    // the monotonic one.
    static void setClockForTesting(Clock clock);

private:
    static Clock clock_;
    static std::optional<std::chrono::microseconds> lastAccepted_;
};

}  // namespace zelvik::app

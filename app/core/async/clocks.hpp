// The two clocks of the app's caching services: wall time for what is stored or shown, and a
// monotonic clock for ages kept in memory, which a change of the system time must not move.
// Tests replace both.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace zelvik::app {

struct ServiceClocks {
    std::function<std::int64_t()> wallMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    std::function<std::int64_t()> steadyMs = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
};

}  // namespace zelvik::app

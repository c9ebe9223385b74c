#pragma once

#include <chrono>
#include <string_view>

namespace zelvik::testkit {

// Waits until no thread of this process carries `name` (as the kernel keeps it, at most 15 bytes).
// A shut-down media proxy's thread finishes tearing down on its own; a test process that exits
// before then races OpenSSL's exit handlers and the leak check. False when the limit passes first.
bool wait_for_threads_to_end(std::string_view name,
                             std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace zelvik::testkit

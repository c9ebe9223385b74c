// Test builds only: an init that runs the engine on a test network, taken from a JSON text that
// the test-only entry zelvik_engine_test_use_network leaves for the next zelvik_engine_init, or
// else from the file kTestNetworkFile beside the test library (how a test copy of the whole
// program, which calls only the shipped entries, gets its network; from that file the rest of the
// process is brought onto the test network too, see test_process_network.hpp).
#pragma once

#include <cstdint>
#include <optional>

namespace zelvik::ffi {

inline constexpr const char* kTestNetworkFile = "zelvik-test-network.json";

// Stores the test network for the next init: 0, or -1 when the text is unusable.
int32_t set_pending_test_network(const char* config_json);
// The next init's status when a test network is pending (which it uses up), else none.
std::optional<int32_t> init_on_pending_test_network(const char* config_json);

}  // namespace zelvik::ffi

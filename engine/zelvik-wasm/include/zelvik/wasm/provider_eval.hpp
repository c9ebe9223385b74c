// The secondary sandbox: runs one function of a provider module that may import nothing, so it
// can neither fetch nor reach a host operation. Provider modules are neither verified nor cached.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zelvik/wasm/error.hpp"

namespace zelvik::wasm::provider_eval {

inline constexpr std::uint64_t kFuel = 50'000'000;
inline constexpr std::uint64_t kMaxOutput = 33'554'432;  // 32 MiB

// Compiles the module, instantiates it with no imports, copies `input` in through its "alloc",
// calls `entry` (in_ptr, in_len, out_ptr, out_cap) -> i32 with an output room of
// min(max_output, 32 MiB) and gives the bytes it wrote. A negative result is GuestError with
// that code, a result beyond the room GuestError -2.
Result<std::string> run(std::string_view module_bytes, std::string_view entry,
                        std::string_view input, std::uint64_t max_output);

}  // namespace zelvik::wasm::provider_eval

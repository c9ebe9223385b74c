// Pieces shared by the runtime, the ABI calls, the host functions and the provider sandbox.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "zelvik/wasm-interpreter/wasm.hpp"
#include "zelvik/wasm/error.hpp"

namespace zelvik::wasm {

// Exhausted fuel is FuelExhausted; any other interpreter error is Trapped with its text.
WasmError map_interpreter_error(const wasm_interp::Error& error);

// Calls a () -> i32 export and gives its result as u32.
Result<std::uint32_t> query_u32_export(wasm_interp::Store& store, wasm_interp::Instance& instance,
                                       const std::string& name);

// The registry of the thirteen host functions. Built once: the functions keep no state and find
// their store's HostCtx through the store's user data.
const wasm_interp::Linker& host_linker();

inline std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace zelvik::wasm

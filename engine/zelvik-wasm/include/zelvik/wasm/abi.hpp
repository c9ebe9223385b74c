// Guest ABI version 1: what a guest module exports and imports, its capability bits, and the
// fuel and resource limits every guest store runs under.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "zelvik/wasm-interpreter/wasm.hpp"

namespace zelvik::wasm {

inline constexpr std::uint32_t kAbiVersion = 1;
inline constexpr std::string_view kHostNamespace = "zelvik_host";

// Capability bits, the value of the "capabilities" export.
inline constexpr std::uint32_t kCapDecodePlaylist = 1;
inline constexpr std::uint32_t kCapDecodeKey = 2;
inline constexpr std::uint32_t kCapDecodeSegment = 4;
inline constexpr std::uint32_t kCapInvokeResolver = 8;
// Also admits "invoke_resolver".
inline constexpr std::uint32_t kCapInvokeResolverAlt = 16;

inline constexpr std::uint64_t kLoadFuel = 50'000'000;
inline constexpr std::uint64_t kDecoderFuel = 50'000'000;
inline constexpr std::uint64_t kResolverFuel = 5'000'000'000;

inline constexpr std::uint64_t kMaxMemoryBytes = 33'554'432;  // 32 MiB
// Tables hold 8 bytes per element; untrusted declarations must not allocate gigabytes before
// any fuel is spent, so all tables of a store together stay within this many elements.
inline constexpr std::uint64_t kMaxTableElements = 1'048'576;

inline constexpr std::size_t kDefaultCacheCapacity = 32;

// The host functions in registration order.
inline constexpr std::array<std::string_view, 13> kHostFunctionNames = {
    "zlib_inflate", "find_ts_sync", "png_decode",   "aes_decrypt", "chacha20_xor",
    "xor_repeating", "hmac_sha256", "sha256",       "http_fetch",  "json_path",
    "regex_capture", "html_select", "eval_provider_wasm",
};

// The one type a zelvik_host import of `name` may have, n i32 parameters and an i32 result;
// nothing for a name that is not a host function of ABI version 1.
std::optional<wasm_interp::FuncType> expected_host_func_type(std::string_view name);

// Limits of every guest and provider store: memories up to 32 MiB, 10,000 instances, tables and
// memories, tables bounded as above, refused growth traps.
wasm_interp::Limits guest_limits();

}  // namespace zelvik::wasm

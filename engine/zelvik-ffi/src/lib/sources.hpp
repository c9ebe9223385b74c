// The steps that listing, resolve and invoke share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "envelope.hpp"

namespace zelvik::ffi {

// Adds "nowMs", "timestampOverride" and "entropySeed" where the object lacks them (the clock is
// read once); a value that is not an object is left alone.
void enrich_host_params(Json& params);

// 32 random bytes as 64 lower-case hex digits. When the random source cannot give them, the
// first 16 bytes are made from the clock, the process id and a process-wide counter instead.
std::string entropy_seed_hex(const char* random_source = "/dev/urandom");

// The guest's output as JSON, or "resolver returned invalid JSON".
std::variant<Json, CallError> parse_guest_output(std::string_view bytes);

// The first of "url", "streamUrl", "src" that is a non-empty string.
std::variant<std::string, CallError> extract_stream_url(const Json& output);

// "proxy"."decoderId" when a non-empty string, else the source's required decoder.
std::optional<std::string> guest_proxy_decoder(const Json& output,
                                               const std::optional<std::string>& required_decoder);

}  // namespace zelvik::ffi

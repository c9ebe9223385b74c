// Header maps read from requests and resolver output, with the engine's size limits.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <variant>

#include "zelvik/support/json.hpp"

namespace zelvik::ffi {

// Names in ascending byte order; a repeated name keeps its last value.
using HeaderMap = std::map<std::string, std::string>;

inline constexpr std::size_t kMaxHeaderEntries = 32;
inline constexpr std::size_t kMaxHeaderNameBytes = 128;
inline constexpr std::size_t kMaxHeaderValueBytes = 8192;
inline constexpr std::size_t kMaxHeaderTotalBytes = 8192;

// Applies the limits to one entry and stores it; a replaced entry still counts. The error text.
std::variant<std::monostate, std::string> insert_header(HeaderMap& map, std::size_t& entries,
                                                        std::size_t& total_bytes, const std::string& name,
                                                        const std::string& value);

// An object of strings or an array of [name, value] pairs; null or no value gives an empty map.
std::variant<HeaderMap, std::string> string_map(const support::Json* value);

}  // namespace zelvik::ffi

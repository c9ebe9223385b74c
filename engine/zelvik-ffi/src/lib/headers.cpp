/*
 * Builds a header map from JSON, in object or pair-array form, and stops at the first entry that
 * breaks a type or size rule. string_map owns the running entry and byte counts and hands them to
 * insert_header for each entry, so the limits cover the whole input rather than the finished map.
 */
#include "headers.hpp"

#include <string_view>

#include "zelvik/support/text.hpp"

namespace zelvik::ffi {
namespace {

std::string not_a_string(std::string_view name) {
  return "header " + support::quoted(name) + " must be a string";
}

}  // namespace

std::variant<std::monostate, std::string> insert_header(HeaderMap& map, std::size_t& entries,
                                                        std::size_t& total_bytes, const std::string& name,
                                                        const std::string& value) {
  ++entries;
  if (entries > kMaxHeaderEntries) return "too many headers (max " + std::to_string(kMaxHeaderEntries) + ")";
  if (name.size() > kMaxHeaderNameBytes) {
    return "header name exceeds " + std::to_string(kMaxHeaderNameBytes) + " bytes";
  }
  if (value.size() > kMaxHeaderValueBytes) {
    return "header " + support::quoted(name) + " value exceeds " + std::to_string(kMaxHeaderValueBytes) +
           " bytes";
  }
  // Names and values count together: a 10-byte name with an 8183-byte value passes both single
  // limits but makes 8193 bytes and is refused.
  total_bytes += name.size() + value.size();
  if (total_bytes > kMaxHeaderTotalBytes) {
    return "headers exceed " + std::to_string(kMaxHeaderTotalBytes) + " total bytes";
  }
  // Names are compared byte for byte, so "Accept" and "accept" are two headers.
  map[name] = value;
  return std::monostate{};
}

std::variant<HeaderMap, std::string> string_map(const support::Json* value) {
  HeaderMap map;
  std::size_t entries = 0;
  std::size_t total = 0;
  if (value == nullptr || value->is_null()) return map;
  if (value->is_object()) {
    for (const auto& [name, item] : value->items()) {
      if (!item.is_string()) return not_a_string(name);
      auto inserted = insert_header(map, entries, total, name, item.get_ref<const std::string&>());
      if (auto* error = std::get_if<std::string>(&inserted)) return std::move(*error);
    }
    return map;
  }
  if (value->is_array()) {
    // Only this form can repeat a name to the limits: [["A","1"],["A","2"]] leaves A=2 but uses
    // two of the 32 entries.
    for (const auto& pair : *value) {
      if (!pair.is_array() || pair.size() != 2) return std::string("header entries must be [name, value] pairs");
      if (!pair[0].is_string()) return std::string("header name must be a string");
      const auto& name = pair[0].get_ref<const std::string&>();
      if (!pair[1].is_string()) return not_a_string(name);
      auto inserted = insert_header(map, entries, total, name, pair[1].get_ref<const std::string&>());
      if (auto* error = std::get_if<std::string>(&inserted)) return std::move(*error);
    }
    return map;
  }
  return support::quoted("headers") + " must be an object or an array of [name, value] pairs";
}

}  // namespace zelvik::ffi

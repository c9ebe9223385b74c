/*
 * Parses a JSON document and returns the one value that a dot-separated path selects. The walk
 * starts at the root and takes one piece at a time: an array reads the piece as an index, an
 * object as a key, and any other value ends the walk with not_found. Empty pieces are skipped, so
 * an empty path yields the whole document.
 */
#include "zelvik/host_ops/json_path.hpp"

#include <charconv>
#include <string>

#include "zelvik/support/text.hpp"

namespace zelvik::host_ops {
namespace {

// "+"? digits, fitting in 64 bits unsigned.
std::optional<std::uint64_t> parse_index(std::string_view piece) {
  // One plus sign is dropped because from_chars accepts none: "+7" gives 7, while "+" and "++7"
  // give nullopt.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<support::Json> json_path(ByteView json, std::string_view path) {
  std::string error;
  std::optional<support::Json> doc =
      support::parse_json({reinterpret_cast<const char*>(json.data()), json.size()}, &error);
  if (!doc) return HostOpError::corrupt_input(error.empty() ? "invalid JSON" : error);

  const std::string_view stripped = support::trim(path);
  support::Json* current = &*doc;
  std::size_t pos = 0;
  // The last piece sets pos to size + 1, which ends the loop: "a.b" goes through 0, 2 and 4.
  while (pos <= stripped.size()) {
    std::size_t dot = stripped.find('.', pos);
    if (dot == std::string_view::npos) dot = stripped.size();
    const std::string_view piece = stripped.substr(pos, dot - pos);
    pos = dot + 1;
    if (piece.empty()) continue;
    if (current->is_array()) {
      const auto index = parse_index(piece);
      // Compared in 64 bits, so the cast below cannot change the index.
      if (!index || *index >= current->size()) return HostOpError::not_found(std::string(stripped));
      current = &(*current)[static_cast<std::size_t>(*index)];
    } else if (current->is_object()) {
      const auto it = current->find(std::string(piece));
      if (it == current->end()) return HostOpError::not_found(std::string(stripped));
      current = &*it;
    } else {
      return HostOpError::not_found(std::string(stripped));
    }
  }
  // The document is dropped anyway: the selected value is moved out of it, not copied.
  support::Json result = std::move(*current);
  return result;
}

}  // namespace zelvik::host_ops

// Extraction from pages and texts: CSS selection, regular-expression capture, repeating XOR.
// json_path lives in json_path.hpp so that this header stays free of the JSON library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelvik/host_ops/error.hpp"

namespace zelvik::host_ops {

// Parses `html` as a whole HTML5 document and returns, for each element matching the selector
// list (in the order the parser created the elements), its trimmed text content or, when
// `attribute` is given, the value of that attribute (elements without it are skipped).
// Fails with InvalidSelector only; the document always parses.
Result<std::vector<std::string>> html_select(std::string_view html, std::string_view selector,
                                             std::optional<std::string_view> attribute = std::nullopt);

// The text of capture group `group` in the first match of `pattern` in `text`.
// Patterns run on a linear-time engine: no look-around, no back-references.
Result<std::string> regex_capture(std::string_view text, std::string_view pattern, std::uint64_t group);

// data[i] ^= key[i % key.size()]; an empty key fails and leaves the data as it was.
Result<void> xor_repeating(std::span<std::uint8_t> data, ByteView key);

}  // namespace zelvik::host_ops

// A dotted path into a JSON document.
#pragma once

#include <string_view>

#include "zelvik/host_ops/error.hpp"
#include "zelvik/support/json.hpp"

namespace zelvik::host_ops {

// Reads `json` as one document and follows `path`: pieces split at ".", empty ones dropped,
// array pieces are decimal indexes. The path "" or "." selects the whole document.
Result<support::Json> json_path(ByteView json, std::string_view path);

}  // namespace zelvik::host_ops

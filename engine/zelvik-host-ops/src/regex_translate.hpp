// Rewrites the pattern syntax that RE2 lacks into RE2 syntax with the same meaning:
// verbose mode "(?x)", "(?<name>...)" groups, and Unicode-aware \d \w \s (and their negations).
// Group numbering is unchanged. \b stays RE2's ASCII word boundary. Anything the translation
// does not understand is passed through for RE2 to accept or refuse.
#pragma once

#include <string>
#include <string_view>

namespace zelvik::host_ops::detail {

std::string translate_pattern(std::string_view pattern);

}  // namespace zelvik::host_ops::detail

/*
 * Runs a pattern, translated to RE2 syntax, over the text and returns one capture group of the
 * first match.
 */
#include <re2/re2.h>

#include <vector>

#include "regex_translate.hpp"
#include "zelvik/host_ops/extraction.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::host_ops {

Result<std::string> regex_capture(std::string_view text, std::string_view pattern, std::uint64_t group) {
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 re(detail::translate_pattern(pattern), options);
  if (!re.ok()) return HostOpError::invalid_pattern(re.error());

  const int groups = re.NumberOfCapturingGroups();
  // Slot 0 is the whole match, so group 2 needs 3 slots. A group number that is too high asks for
  // one, so a failed match is reported first.
  const int wanted = group <= static_cast<std::uint64_t>(groups) ? static_cast<int>(group) + 1 : 1;
  std::vector<re2::StringPiece> found(static_cast<std::size_t>(wanted));
  if (!re.Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED,
                found.data(), wanted)) {
    return HostOpError::not_found(std::string(pattern));
  }
  // Null data marks a group that took no part, such as group 2 of "(a)|(b)" on "a".
  if (group > static_cast<std::uint64_t>(groups) || found.back().data() == nullptr) {
    return HostOpError::not_found("group " + std::to_string(group) + " in " + support::quoted(pattern));
  }
  return std::string(found.back().data(), found.back().size());
}

}  // namespace zelvik::host_ops

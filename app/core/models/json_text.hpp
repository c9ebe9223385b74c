// JSON text as the app's wire and stored forms expect it: no spaces, members in their order,
// whole numbers as integers and other numbers in their shortest round-trip form with a
// fraction (7.0, 7.5, 1e+21), never Boost's "7.5E0".
#pragma once

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace zelvik::app {

std::string toJsonText(const boost::json::value& value);
std::string toJsonText(const boost::json::object& object);

// A JSON number made whole (any fraction dropped); none for anything that is not a number or
// lies outside 64-bit integers.
std::optional<std::int64_t> wholeNumber(const boost::json::value& value);

// What parsing takes from a reply: entries of one list (more than any screen shows; a page has 20
// to 50), and episodes of one title or season (counts beyond are clamped).
inline constexpr std::size_t kMaxListEntries = 100;
inline constexpr std::int64_t kMaxEpisodes = 5000;

}  // namespace zelvik::app

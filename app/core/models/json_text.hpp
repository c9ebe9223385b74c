// JSON text as the app's wire and stored forms expect it: no spaces, members in their order,
// whole numbers as integers and other numbers in their shortest round-trip form with a
// fraction (7.0, 7.5, 1e+21), never Boost's "7.5E0".
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zelvik::app {

std::string toJsonText(const boost::json::value& value);
std::string toJsonText(const boost::json::object& object);

// A JSON number made whole (any fraction dropped); none for anything that is not a number.
std::optional<std::int64_t> wholeNumber(const boost::json::value& value);

}  // namespace zelvik::app

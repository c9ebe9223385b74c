// The JSON of the fastest-stream call: the request the app sends and the reply it gets.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <variant>

#include "zelvik/selector/selector.hpp"
#include "zelvik/support/json.hpp"

namespace zelvik_selector {

// Reads a candidate's "headers" value (nullptr when absent): the pairs, or the error text.
using HeaderReader =
    std::function<std::variant<HeaderPairs, std::string>(const zelvik::support::Json* value)>;

// The request, or the text of the first failure. Warnings about unusable budgets go to `warn`.
std::variant<SelectionRequest, std::string> read_selection_request(
    const zelvik::support::Json& request, const HeaderReader& read_headers, std::ostream& warn);

// The reply object of an outcome (without the envelope's "ok").
zelvik::support::Json selection_reply(const SelectionOutcome& outcome);

}  // namespace zelvik_selector

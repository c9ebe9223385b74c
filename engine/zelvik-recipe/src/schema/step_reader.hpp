#pragma once

#include <vector>

#include "schema/node.hpp"
#include "zelvik/recipe/schema.hpp"

namespace zelvik::recipe::schema {

// One step from its buffered value. Nested steps (inside a ForEach) may also name their kind by
// index. Faults are thrown as the reader's errors, placed in its text.
RecipeStep read_step(const support::JsonReader& reader, const Node& node, bool nested);

// A "steps" array read straight from the text; each step is buffered, then read.
std::vector<RecipeStep> read_step_list(support::JsonReader& reader);

}  // namespace zelvik::recipe::schema

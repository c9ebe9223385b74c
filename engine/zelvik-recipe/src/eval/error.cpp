/*
 * Builds the human-readable text for a recipe failure by visiting the variant a RecipeError holds
 * and putting that alternative's own fields into one sentence. Wrapped HTTP and host operation
 * errors contribute their own message after a prefix.
 */
#include <string>
#include <type_traits>

#include "zelvik/recipe/error.hpp"

namespace zelvik::recipe {

std::string RecipeError::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        // The visitor receives a const reference, so the type is decayed before these comparisons;
        // without that no branch would match.
        if constexpr (std::is_same_v<E, InvalidRecipe>) {
          return "invalid recipe: " + e.detail;
        } else if constexpr (std::is_same_v<E, UnsupportedSchemaVersion>) {
          return "unsupported recipe schemaVersion " + std::to_string(e.version);
        } else if constexpr (std::is_same_v<E, MissingVariable>) {
          return "missing template variable: " + e.name;
        } else if constexpr (std::is_same_v<E, InvalidStepInput>) {
          return "invalid input for " + e.kind + ": " + e.detail;
        } else if constexpr (std::is_same_v<E, FetchStatus>) {
          return "fetch failed with HTTP " + std::to_string(e.status);
        } else if constexpr (std::is_same_v<E, FetchBlocked>) {
          return "fetch blocked by Cloudflare";
        } else if constexpr (std::is_same_v<E, Http>) {
          return "http error: " + e.error.message();
        } else if constexpr (std::is_same_v<E, HostOp>) {
          return "host op error: " + e.error.message();
        } else {
          // The remaining alternative is the ForEach cap. A new alternative without its own branch
          // lands here and fails to compile unless it has count and cap.
          return "ForEach count " + std::to_string(e.count) + " exceeds cap " + std::to_string(e.cap);
        }
      },
      value_);
}

}  // namespace zelvik::recipe

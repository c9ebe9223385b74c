// The evaluator's internals fail by throwing a Failure; the public entry points turn it back
// into a Result, so that a failure deep in a ForEach needs no hand-written propagation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zelvik/recipe/error.hpp"
#include "zelvik/recipe/eval.hpp"
#include "zelvik/recipe/values.hpp"

namespace zelvik::recipe::eval {

struct Failure {
  RecipeError error;
};

[[noreturn]] inline void fail(RecipeError error) { throw Failure{std::move(error)}; }
[[noreturn]] inline void fail_invalid(std::string detail) {
  fail(RecipeError::InvalidRecipe{std::move(detail)});
}

template <class F>
auto catch_failure(F&& f) -> Result<decltype(f())> {
  try {
    return f();
  } catch (Failure& failure) {
    return std::move(failure.error);
  }
}

std::string render(std::string_view tmpl, const Scope& scope);
Scope::Value input_value(const Scope& scope, const std::optional<std::string>& input,
                         std::string_view default_name, std::string_view kind);

// A value's text, borrowed from a string value or made for any other.
class TextOf {
 public:
  explicit TextOf(const Json& value);
  std::string_view view() const noexcept { return view_; }

 private:
  std::string owned_;
  std::string_view view_;
};

}  // namespace zelvik::recipe::eval

namespace zelvik::recipe::eval {

Scope::Value run_steps(const std::vector<RecipeStep>& steps, Scope& scope, const ExecState& state);
Json fetch(const std::string& url, const std::optional<std::string>& method,
           const std::optional<HeaderMap>& headers, const std::optional<std::string>& body,
           const Scope& scope, const ExecState& state);

}  // namespace zelvik::recipe::eval

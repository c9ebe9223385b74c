// RecipeError: the one failure of a recipe run, with fixed display texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "zelvik/host_ops/error.hpp"
#include "zelvik/http/error.hpp"

#include "zelvik/support/result.hpp"

namespace zelvik::recipe {

class RecipeError {
 public:
  struct InvalidRecipe {
    std::string detail;
  };
  struct UnsupportedSchemaVersion {
    std::uint8_t version = 0;
  };
  struct MissingVariable {
    std::string name;
  };
  struct InvalidStepInput {
    std::string kind;
    std::string detail;
  };
  struct FetchStatus {
    std::uint16_t status = 0;
  };
  struct FetchBlocked {};
  struct Http {
    http::HttpError error;
  };
  struct HostOp {
    host_ops::HostOpError error;
  };
  struct ForEachOverCap {
    std::size_t count = 0;
    std::size_t cap = 0;
  };

  using Variant = std::variant<InvalidRecipe, UnsupportedSchemaVersion, MissingVariable,
                               InvalidStepInput, FetchStatus, FetchBlocked, Http, HostOp, ForEachOverCap>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  RecipeError(V&& value) : value_(std::forward<V>(value)) {}

  const Variant& value() const noexcept { return value_; }
  template <class V>
  const V* get() const noexcept {
    return std::get_if<V>(&value_);
  }

  // "invalid recipe: empty id", "fetch failed with HTTP 404", ...
  std::string message() const;

 private:
  Variant value_;
};

// A value or the error that replaced it.
template <class T>
using Result = support::Result<T, RecipeError>;

}  // namespace zelvik::recipe

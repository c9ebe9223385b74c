// The recipe evaluator: runs one recipe document for one request, fetching pages through the
// engine's HTTP client under the call's request budget, and builds the resolver output.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zelvik/http/limits.hpp"
#include "zelvik/recipe/error.hpp"
#include "zelvik/recipe/schema.hpp"
#include "zelvik/recipe/values.hpp"

namespace zelvik::http {
class ZelvikHttpClient;
struct HttpRequest;
struct HttpResponse;
}  // namespace zelvik::http

namespace zelvik::recipe {

// The most items one ForEach step takes.
inline constexpr std::size_t FOREACH_CAP = 200;

// Answers Fetch requests in place of the client, for runs that must not touch the network.
class FetchTransport {
 public:
  virtual ~FetchTransport() = default;
  virtual std::variant<http::HttpResponse, http::HttpError> send(
      const http::HttpRequest& request, const http::RequestBudget& budget) const = 0;
};

// What one run shares with every step, nested ones included.
struct ExecState {
  // The chosen defaults' headers, unrendered: each Fetch renders them against its own scope.
  std::optional<HeaderMap> default_headers;
  // The chosen defaults' base URL, rendered once against the initial scope.
  std::optional<std::string> base_url;
  std::shared_ptr<const http::ZelvikHttpClient> client;
  http::RequestBudget budget;
  // When set, Fetch requests go here instead of to `client`.
  std::shared_ptr<const FetchTransport> transport;
};

class RecipeEngine {
 public:
  explicit RecipeEngine(std::shared_ptr<const http::ZelvikHttpClient> client,
                        std::shared_ptr<const FetchTransport> transport = nullptr);
  static RecipeEngine with_http_client(http::ZelvikHttpClient client);

  // The output of the recipe for these request parameters and source configuration. Every
  // request of the run takes one unit of `budget`. Safe to call from several threads at once.
  Result<Json> execute(const RecipeSpec& spec, const Json& params, const Json& cfg,
                       const http::RequestBudget& budget) const;

  // Whether the recipe's pattern (if any) matches anywhere in the URL; a pattern that does not
  // compile claims nothing.
  bool can_resolve(const RecipeSpec& spec, std::string_view url) const;

  const std::shared_ptr<const http::ZelvikHttpClient>& client() const noexcept { return client_; }

 private:
  std::shared_ptr<const http::ZelvikHttpClient> client_;
  std::shared_ptr<const FetchTransport> transport_;
};

// The checks a pipeline passes before it runs (nested ForEach steps included); an
// InvalidRecipe error for the first that fails.
std::optional<RecipeError> validate_steps(const std::vector<RecipeStep>& steps);

// Runs the steps in order, storing each value in the scope; gives the last value (nothing for
// an empty list).
Result<Scope::Value> execute_steps(const std::vector<RecipeStep>& steps, Scope& scope,
                                   const ExecState& state);

// The result of an output template: the rendered "template", else the value at "value", else an
// object of the rendered "url", "headers" and "proxy".
Result<Json> execute_output(const OutputTemplate& output, const Scope& scope);

// Sends one Fetch step's request and gives the response body as a string.
Result<Json> fetch_step(const std::string& url, const std::optional<std::string>& method,
                        const std::optional<HeaderMap>& headers,
                        const std::optional<std::string>& body, const Scope& scope,
                        const ExecState& state);

}  // namespace zelvik::recipe

/*
 * Performs one HTTP request for a recipe step and returns the body as a JSON value. The URL,
 * header and body templates are rendered against the current scope, a relative URL is joined to
 * the base URL from ExecState, and default headers are overlaid with the step's own. The request
 * then goes to the injected transport if there is one, otherwise to the client. Every failure is
 * thrown, and fetch_step turns it into a Result for outside callers.
 */
#include <map>
#include <string>
#include <utility>

#include "eval/internal.hpp"
#include "zelvik/http/client.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::recipe {
namespace eval {
namespace {

bool is_absolute(std::string_view url) {
  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (url.size() >= scheme.size() && support::ascii_lower(url.substr(0, scheme.size())) == scheme) {
      return true;
    }
  }
  return false;
}

// Header names are templates as well as values. A name already in the map is overwritten, so the
// order of calls decides which value wins.
void add_headers(std::map<std::string, std::string>& out, const HeaderMap& headers,
                 const Scope& scope) {
  for (const auto& [name, value] : headers) out.insert_or_assign(render(name, scope), render(value, scope));
}

}  // namespace

Json fetch(const std::string& url, const std::optional<std::string>& method,
           const std::optional<HeaderMap>& headers, const std::optional<std::string>& body,
           const Scope& scope, const ExecState& state) {
  const std::string rendered = render(url, scope);
  const std::string_view target = support::trim(rendered);
  if (target.empty()) fail_invalid("Fetch URL renders empty");

  http::HttpRequest request;
  if (is_absolute(target)) {
    request.url = target;
  } else {
    if (!state.base_url) {
      fail_invalid("relative Fetch URL " + support::quoted(target) + " with no defaults.baseUrl");
    }
    // Exactly one slash ends up at the join: all trailing slashes of the base and one leading
    // slash of the target are dropped. A base ending in "/api/" with target "/v1" gives "/api/v1",
    // so the base's own path is kept.
    std::string_view base = *state.base_url;
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string_view path = target;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    request.url.append(base).append("/").append(path);
  }

  // Names are compared exactly: a step header replaces a default of the same spelling only.
  std::map<std::string, std::string> merged;
  // Defaults go in first so that the step's headers can override them.
  if (state.default_headers) add_headers(merged, *state.default_headers, scope);
  if (headers) add_headers(merged, *headers, scope);
  request.headers.assign(merged.begin(), merged.end());

  if (body) request.body = render(*body, scope);
  // The method is not rendered as a template, only trimmed and upper-cased: " post " becomes
  // "POST".
  request.method = support::to_upper(support::trim(method ? std::string_view(*method) : "GET"));

  auto sent = state.transport ? state.transport->send(request, state.budget)
                              : state.client->execute(request, state.budget);
  if (auto* error = std::get_if<http::HttpError>(&sent)) fail(RecipeError::Http{std::move(*error)});
  const http::HttpResponse& response = std::get<http::HttpResponse>(sent);
  // A challenge page is reported as such whatever its status.
  if (response.cloud_blocked) fail(RecipeError::FetchBlocked{});
  // Anything outside 200 to 299 fails, including a redirect status such as 304 that reaches this
  // point, so later steps never see such a body.
  if (response.status < 200 || response.status > 299) fail(RecipeError::FetchStatus{response.status});
  return support::utf8_lossy(response.body);
}

}  // namespace eval

RecipeEngine RecipeEngine::with_http_client(http::ZelvikHttpClient client) {
  return RecipeEngine(std::make_shared<const http::ZelvikHttpClient>(std::move(client)));
}

Result<Json> fetch_step(const std::string& url, const std::optional<std::string>& method,
                        const std::optional<HeaderMap>& headers,
                        const std::optional<std::string>& body, const Scope& scope,
                        const ExecState& state) {
  return eval::catch_failure([&] { return eval::fetch(url, method, headers, body, scope, state); });
}

}  // namespace zelvik::recipe

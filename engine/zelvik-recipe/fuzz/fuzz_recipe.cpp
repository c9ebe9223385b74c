// Reads the input as a recipe document and, when it reads, runs it for each of its modes (and
// with no mode). Fetch requests never leave the process: a stub answers them with the bytes
// after the first NUL of the input, the status and challenge flag chosen from the URL.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zelvik/http/client.hpp"
#include "zelvik/recipe/eval.hpp"

namespace {

using namespace zelvik;

class StubTransport : public recipe::FetchTransport {
 public:
  explicit StubTransport(std::string_view body) : body_(body) {}

  std::variant<http::HttpResponse, http::HttpError> send(
      const http::HttpRequest& request, const http::RequestBudget& budget) const override {
    if (auto e = budget.consume()) return *e;
    http::HttpResponse r;
    r.status = request.url.find("404") != std::string::npos ? 404 : 200;
    r.cloud_blocked = request.url.find("blocked") != std::string::npos;
    r.body = body_;
    return r;
  }

 private:
  std::string body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view doc = input.substr(0, nul);
  const std::string_view body = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  auto read = recipe::read_recipe_spec(doc);
  if (read.index() != 0) return 0;
  const auto& spec = std::get<recipe::RecipeSpec>(read);

  const recipe::RecipeEngine engine(nullptr, std::make_shared<StubTransport>(body));
  const recipe::Json cfg = {{"region", "eu"}, {"list", {1, 2, 3}}};
  recipe::Json params = {{"id", "42"}, {"q", "a b/c"}};
  (void)engine.execute(spec, params, cfg, http::RequestBudget(16));
  std::size_t modes = 0;
  for (const auto& [name, mode] : spec.modes) {
    if (++modes > 4) break;
    params["mode"] = name;
    (void)engine.execute(spec, params, cfg, http::RequestBudget(16));
  }
  (void)engine.can_resolve(spec, "https://origin.test/watch/42");
  return 0;
}

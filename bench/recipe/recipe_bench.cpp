// ForEach/<MiB>      a recipe whose ForEach renders a template for each of 200 items while the
//                    scope holds a page of that size (items share the scope's values)
// DeepCopyScope/<MiB> the peer: only copying that scope whole once per item, as a per-item
//                    scope without shared values would
#include <benchmark/benchmark.h>

#include <string>

#include "zelvik/recipe/eval.hpp"

using namespace zelvik;
using recipe::Json;

namespace {

Json params_with_page(std::size_t mib) {
  Json items = Json::array();
  for (int i = 0; i < 200; ++i) items.push_back(i);
  return Json{{"page", std::string(mib << 20, 'x')}, {"items", items}};
}

void ForEach(benchmark::State& state) {
  auto read = recipe::read_recipe_spec(R"({"schemaVersion":1,"id":"b","kind":"video",
      "steps":[{"op":"ForEach","input":"params.items","as":"i","template":"item {{i}} of {{params.items.199}}"}],
      "output":{"value":"items.199"}})");
  const auto& spec = std::get<recipe::RecipeSpec>(read);
  const recipe::RecipeEngine engine(nullptr);
  const Json params = params_with_page(static_cast<std::size_t>(state.range(0)));
  const Json cfg = Json::object();
  for (auto _ : state) {
    auto r = engine.execute(spec, params, cfg, http::RequestBudget(16));
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
}

void DeepCopyScope(benchmark::State& state) {
  const Json scope = {{"params", params_with_page(static_cast<std::size_t>(state.range(0)))},
                      {"cfg", Json::object()}};
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      Json child = scope;
      benchmark::DoNotOptimize(child);
    }
  }
}

}  // namespace

BENCHMARK(ForEach)->Arg(0)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK(DeepCopyScope)->Arg(0)->Arg(1)->Arg(16)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();

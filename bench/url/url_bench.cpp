// Parse + serialise throughput over the inputs of the web-platform URL tests.
// Ours resolves each input against its base (as the tests do) and writes the href; the peer,
// Boost.URL, parses each input as an absolute RFC 3986 URI and copies out its text, and in the
// second variant also normalises it. Boost refuses many of these inputs, which costs it little:
// the "accepted" counter says how many it took.
#include <benchmark/benchmark.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "zelvik/support/json.hpp"
#include "zelvik/support/url.hpp"

#ifdef ZELVIK_BENCH_BOOST_URL
#include <boost/url.hpp>
#endif

namespace {

using zelvik::support::Url;

struct Case {
  std::string input;
  std::optional<Url> base;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    std::vector<Case> out;
    std::ifstream in(std::string(ZELVIK_URL_TEST_DATA) + "/urltestdata.json", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const auto json = zelvik::support::parse_json(ss.str());
    if (!json) return out;
    for (const auto& t : *json) {
      if (!t.is_object()) continue;
      Case c{t["input"].get<std::string>(), std::nullopt};
      if (t["base"].is_string()) {
        auto b = Url::parse(t["base"].get<std::string>());
        if (auto* u = std::get_if<Url>(&b)) c.base = std::move(*u);
      }
      out.push_back(std::move(c));
    }
    return out;
  }();
  return all;
}

std::size_t total_bytes() {
  std::size_t n = 0;
  for (const auto& c : cases()) n += c.input.size();
  return n;
}

void set_counters(benchmark::State& state, std::size_t accepted) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cases().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes()));
  state.counters["inputs"] = static_cast<double>(cases().size());
  state.counters["accepted"] = static_cast<double>(accepted);
}

void BM_Zelvik_ParseHref(benchmark::State& state) {
  std::size_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    for (const auto& c : cases()) {
      auto r = Url::parse(c.input, c.base ? &*c.base : nullptr);
      if (const Url* u = std::get_if<Url>(&r)) {
        std::string href = u->href();
        benchmark::DoNotOptimize(href.data());
        ++accepted;
      }
    }
  }
  set_counters(state, accepted);
}
BENCHMARK(BM_Zelvik_ParseHref);

void BM_Zelvik_ParseHref_NoBase(benchmark::State& state) {
  std::size_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    for (const auto& c : cases()) {
      auto r = Url::parse(c.input);
      if (const Url* u = std::get_if<Url>(&r)) {
        std::string href = u->href();
        benchmark::DoNotOptimize(href.data());
        ++accepted;
      }
    }
  }
  set_counters(state, accepted);
}
BENCHMARK(BM_Zelvik_ParseHref_NoBase);

#ifdef ZELVIK_BENCH_BOOST_URL
void BM_Boost_ParseUri(benchmark::State& state) {
  std::size_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    for (const auto& c : cases()) {
      auto r = boost::urls::parse_uri(c.input);
      if (r) {
        std::string href(r->buffer());
        benchmark::DoNotOptimize(href.data());
        ++accepted;
      }
    }
  }
  set_counters(state, accepted);
}
BENCHMARK(BM_Boost_ParseUri);

void BM_Boost_ParseUri_Normalize(benchmark::State& state) {
  std::size_t accepted = 0;
  for (auto _ : state) {
    accepted = 0;
    for (const auto& c : cases()) {
      auto r = boost::urls::parse_uri(c.input);
      if (r) {
        boost::urls::url u(*r);
        u.normalize();
        std::string href(u.buffer());
        benchmark::DoNotOptimize(href.data());
        ++accepted;
      }
    }
  }
  set_counters(state, accepted);
}
BENCHMARK(BM_Boost_ParseUri_Normalize);
#endif

}  // namespace

BENCHMARK_MAIN();

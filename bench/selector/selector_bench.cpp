// Selection accuracy and wall time over repeated runs (see run.sh).
#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "measure.hpp"
#include "select.hpp"
#include "zelvik/http/client.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/test_ca.hpp"
#include "zelvik/testkit/test_network.hpp"

using namespace std::chrono_literals;
using namespace zelvik_selector;
namespace tk = zelvik::testkit;

namespace {

// One variant's simulated server: its sending rate once data flows, and the wait before the first
// byte.
struct Spec {
  double bytes_per_sec;
  int first_byte_ms;
};

// Nominal speeds and first-byte delays; the effective speed over a stage-2 read decides which one
// is truly the fastest.
const Spec kSpecs[] = {{0.5e6, 0}, {2e6, 40}, {8e6, 0},  {20e6, 20},
                       {1e6, 10},  {4e6, 80}, {3e6, 120}, {6e6, 60}};

// Works on a copy, so the caller's order is kept. An even count gives the upper of the two middle
// values: 20 runs give index 10.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Takes the value at index p * size, rounded down: 0.9 over 20 runs is index 18. The minimum keeps
// p = 1 inside the vector, and the empty test comes first because size() - 1 would wrap.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  const int budget_ms = argc > 2 ? std::atoi(argv[2]) : 3000;

  // The CA is shared by the origin and the test network, and the client goes out under that
  // network's policy. The host name given here must match the one in the variant URLs below.
  tk::TestCa ca;
  tk::FakeOrigin origin(ca, {"origin.test"});
  tk::TestNetwork net(ca, origin.port());
  auto client = std::make_shared<zelvik::http::ZelvikHttpClient>(zelvik::http::HttpClientOptions{},
                                                                 net.policy());
  auto proxy = std::get<zelvik::proxy::LocalMediaProxy>(
      zelvik::proxy::LocalMediaProxy::start(client, nullptr));

  // The same cap feeds the expected winner and the sequential peer, so both are judged on reads of
  // one size.
  const std::size_t stage2_cap = SelectionTiming::for_profile(SpeedProfile::Balanced).stage2_byte_cap;
  std::vector<StreamVariant> variants;
  std::size_t truth = 0;
  double best = 0;
  for (std::size_t i = 0; i < std::size(kSpecs); ++i) {
    tk::Reply r = tk::Reply::sized(8 << 20);
    r.ranges = true;
    r.head_delay = std::chrono::milliseconds(kSpecs[i].first_byte_ms);
    r.chunk_delay = 2ms;
    // Bytes per 2 ms chunk: 0.5e6 bytes/s gives 1,000 and 20e6 gives 40,000. The factor 0.002 is
    // chunk_delay in seconds, so the two must change together.
    r.chunk_size = static_cast<std::size_t>(kSpecs[i].bytes_per_sec * 0.002);
    const std::string path = "/v" + std::to_string(i) + ".mp4";
    origin.route(path, r);
    StreamVariant v;
    v.source_id = "s" + std::to_string(i);
    v.url = "https://origin.test" + path;
    v.height = 1080;
    variants.push_back(v);
    // Bytes divided by the first-byte delay plus the transfer time. The cap can change the winner:
    // at 1,000,000 bytes the 20e6 variant reaches 1e6 / (0.02 + 0.05), about 14.3e6, and beats the
    // 8e6 one; at 200,000 it reaches only about 6.7e6 and loses.
    const double effective =
        stage2_cap / (kSpecs[i].first_byte_ms / 1000.0 + stage2_cap / kSpecs[i].bytes_per_sec);
    if (effective > best) best = effective, truth = i;
  }

  std::vector<double> overrun_ms, wall_ms;
  int wins = 0, degraded = 0;
  for (int run = 0; run < runs; ++run) {
    // Runtime and selector are new for each run and built before the clock starts; client and
    // proxy are shared by all runs.
    SelectionRuntime runtime;
    StreamSelector selector(client, proxy);
    SelectionRequest request(variants);
    request.speed = SpeedProfile::Balanced;
    request.budget = std::chrono::milliseconds(budget_ms);
    const auto t0 = std::chrono::steady_clock::now();
    auto result = selector.select_best(runtime, request);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    wall_ms.push_back(ms);
    // Negative when the selection ends within its budget.
    overrun_ms.push_back(ms - budget_ms);
    // A failed selection still counts in the times, but adds neither a win nor a degraded result.
    if (auto* out = std::get_if<SelectionOutcome>(&result)) {
      wins += out->variant.url == variants[truth].url;
      degraded += out->degraded;
    }
  }

  // The peer: every variant read one after the other with the stage-2 cap, no budget.
  std::vector<double> peer_ms;
  int peer_wins = 0;
  // A quarter of the selector's runs, but at least one: 20 runs give 5.
  const int peer_runs = std::max(1, runs / 4);
  for (int run = 0; run < peer_runs; ++run) {
    SelectionRuntime runtime;
    auto ctx = std::make_shared<ProbeContext>(client, proxy, runtime.impl().blocking.get_executor());
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t winner = 0;
    // Starting below zero lets even a zero throughput take the lead; on a tie the earlier variant
    // stays.
    double top = -1;
    for (std::size_t i = 0; i < variants.size(); ++i) {
      // get() blocks until the measurement ends, so reads never overlap and compete for bandwidth.
      // It also keeps the context alive for as long as the coroutine uses it.
      auto sample = asio::co_spawn(asio::make_strand(runtime.impl().workers),
                                   measure_variant(*ctx, variants[i], {}, stage2_cap, std::nullopt),
                                   asio::use_future)
                        .get();
      if (throughput_of(sample) > top) top = throughput_of(sample), winner = i;
    }
    peer_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    peer_wins += winner == truth;
  }
  proxy.shutdown();

  // The variant count is written out in the text and must follow kSpecs.
  std::printf("selector bench: 8 variants, profile balanced, budget %d ms, %d runs\n", budget_ms, runs);
  std::printf("  select_best      : true fastest (v%zu) won %d/%d, degraded %d; wall median %.0f ms, "
              "p90 %.0f ms; budget overrun median %+.1f ms, max %+.1f ms\n",
              truth, wins, runs, degraded, median(wall_ms), percentile(wall_ms, 0.9),
              median(overrun_ms), *std::max_element(overrun_ms.begin(), overrun_ms.end()));
  std::printf("  sequential peer  : true fastest won %d/%d; wall median %.0f ms\n", peer_wins,
              peer_runs, median(peer_ms));
  return 0;
}

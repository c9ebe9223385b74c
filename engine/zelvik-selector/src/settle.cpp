#include "settle.hpp"

#include <cmath>
#include <optional>
#include <vector>

namespace zelvik_selector {

namespace {

// Beyond this many combinations of outcomes the answer is taken as still open.
constexpr std::size_t kMaxCombinations = 4096;

struct Outcome {
  enum Kind { Keep, Failed, Alive } kind = Keep;
  double throughput = 0;
};

// The outcomes that stand for all others: the ranking only moves at the smoothness threshold,
// and an open measurement that loses at the top of a range loses, without changing the answer,
// anywhere below it (see answer_settled).
std::vector<Outcome> outcomes_of(const OpenMeasurement& open, const ThroughputSample& slot) {
  std::vector<Outcome> out;
  if (!open.started) out.push_back({Outcome::Keep});
  out.push_back({Outcome::Failed});
  out.push_back({Outcome::Alive, 0.0});
  const double required = static_cast<double>(
      required_throughput_bps(slot.variant.height, slot.variant.declared_bandwidth_bps));
  const double below = std::nextafter(required, 0.0);
  out.push_back({Outcome::Alive, std::min(open.max_throughput, below)});
  if (open.max_throughput >= required) out.push_back({Outcome::Alive, open.max_throughput});
  return out;
}

}  // namespace

double throughput_bound(std::uint64_t max_bytes, std::chrono::nanoseconds min_elapsed) {
  const auto ns = min_elapsed.count();
  if (ns <= 0) return std::numeric_limits<double>::infinity();
  const double secs = static_cast<double>(ns / 1'000'000'000) +
                      static_cast<double>(ns % 1'000'000'000) / 1e9;
  return static_cast<double>(max_bytes) / secs;
}

// Why the representative outcomes suffice: the answer depends on an open sample only through
// its being alive, smooth, and its place in the speed order among the samples of its class.
// Within the non-smooth range and within the smooth range a lower throughput only moves it down
// that order, and a sample that does not win leaves the chosen tier as it is (it could change
// the tier only by being the one sample at the chosen height, and would then win). So a sample
// that loses at the top of a range loses everywhere in it, with the same answer.
bool answer_settled(std::span<const ThroughputSample> ranked,
                    std::span<const OpenMeasurement> open, std::uint32_t preferred_height) {
  std::vector<std::vector<Outcome>> choices;
  std::size_t combinations = 1;
  for (const auto& o : open) {
    choices.push_back(outcomes_of(o, ranked[o.slot]));
    combinations *= choices.back().size();
    if (combinations > kMaxCombinations) return false;
  }

  std::vector<ThroughputSample> samples(ranked.begin(), ranked.end());
  std::vector<double> throughputs;
  for (const auto& s : samples) throughputs.push_back(throughput_of(s));
  std::vector<std::size_t> pick(open.size(), 0);
  std::optional<Ranking> first;
  for (std::size_t n = 0; n < combinations; ++n) {
    for (std::size_t k = 0; k < open.size(); ++k) {
      const std::size_t slot = open[k].slot;
      const Outcome& outcome = choices[k][pick[k]];
      samples[slot] = ranked[slot];
      throughputs[slot] = throughput_of(ranked[slot]);
      if (outcome.kind == Outcome::Failed) {
        samples[slot].error = "failed";
      } else if (outcome.kind == Outcome::Alive) {
        samples[slot].error.reset();
        samples[slot].status = 200;
        samples[slot].bytes = 1;
        samples[slot].ttfb = std::chrono::nanoseconds(0);
        throughputs[slot] = outcome.throughput;
      }
    }
    const Ranking r = rank_measured(samples, throughputs, preferred_height);
    if (!first) {
      first = r;
      if (r.flag != 2)
        for (const auto& o : open)
          if (o.slot == r.index) return false;
    } else if (r.flag != first->flag || (r.flag != 2 && r.index != first->index)) {
      return false;
    }
    for (std::size_t k = 0; k < open.size(); ++k) {
      if (++pick[k] < choices[k].size()) break;
      pick[k] = 0;
    }
  }
  return true;
}

}  // namespace zelvik_selector

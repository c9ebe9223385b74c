// Whether a stage's answer can still change while some of its measurements are open: the test
// that lets the second stage end as soon as waiting for more bytes could no longer change the
// winner or the degraded flag.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

#include "zelvik/selector/policy.hpp"

namespace zelvik_selector {

// The ranking with each sample's throughput given instead of computed from the sample.
Ranking rank_measured(std::span<const ThroughputSample> samples,
                      std::span<const double> throughputs, std::uint32_t preferred_height);
bool smooth_at(const ThroughputSample& sample, double throughput);

// A measurement still open whose sample will replace the one in its slot of the ranked list.
struct OpenMeasurement {
  std::size_t slot = 0;
  // Not begun yet: it may also never run, which leaves the slot's sample as it is.
  bool started = false;
  // The most its sample can show, bytes per second.
  double max_throughput = std::numeric_limits<double>::infinity();
};

// The most throughput a sample can show that counts at most `max_bytes` and takes at least
// `min_elapsed`.
double throughput_bound(std::uint64_t max_bytes, std::chrono::nanoseconds min_elapsed);

// True when every outcome of the open measurements (failing, or alive at any throughput up to
// its bound, with the best first-byte time) ranks the same winner with the same degraded flag,
// and that winner is none of them.
bool answer_settled(std::span<const ThroughputSample> ranked,
                    std::span<const OpenMeasurement> open, std::uint32_t preferred_height);

}  // namespace zelvik_selector

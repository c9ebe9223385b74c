// The ranking policy: probe order, what counts as smooth, the early-stop test, the finalists and
// the winner. Pure functions over short lists; the sorts are stable and order indices.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zelvik/selector/probe.hpp"

namespace zelvik_selector {

enum class SpeedProfile : std::uint8_t { Fast = 0, Balanced = 1, Thorough = 2 };

// The limits of one selection.
struct SelectionTiming {
  std::size_t stage1_byte_cap = 0;
  std::size_t stage1_concurrency = 0;
  std::size_t max_finalists = 0;
  std::size_t stage2_byte_cap = 0;
  std::size_t stage2_concurrency = 0;
  std::chrono::nanoseconds total_budget{0};
  std::chrono::nanoseconds stage1_probe_timeout{0};
  // Kept back from the total for stage 2: stage 1 ends this long before the total deadline.
  std::chrono::nanoseconds stage2_reserve{0};
  std::chrono::nanoseconds stage2_probe_timeout{0};

  static SelectionTiming for_profile(SpeedProfile profile) noexcept;

  // The limits cut to a caller's non-negative budget; unchanged when the budget covers the total.
  SelectionTiming capped_to_budget(std::chrono::nanoseconds budget) const noexcept;

  friend bool operator==(const SelectionTiming&, const SelectionTiming&) = default;
};

// Bytes per second a stream needs to play smoothly, from its height and declared bit rate.
std::uint64_t required_throughput_bps(std::optional<std::uint32_t> height,
                                      std::optional<std::uint64_t> declared_bps);

// Bytes per second of a sample; 0 when it read nothing or took no time.
double throughput_of(const ThroughputSample& sample) noexcept;

bool is_smooth(const ThroughputSample& sample);
// Fast enough at the preferred height to stop stage 1 early.
bool is_strong_preferred_winner(const ThroughputSample& sample, std::uint32_t preferred_height);

struct Ranking {
  std::size_t index = 0;
  // 0: a smooth sample won; 1: none was smooth and the best alive one won; 2: none was alive
  // and `index` means nothing.
  int flag = 2;
};

Ranking rank_samples(std::span<const ThroughputSample> samples, std::uint32_t preferred_height);
// The best of a non-empty index list: throughput, then TTFB, then rank; a full tie goes to the
// later index.
std::size_t best_of(std::span<const ThroughputSample> samples,
                    std::span<const std::size_t> indices);
// Indices of the samples that go on to stage 2, one per key URL, smooth ones first.
std::vector<std::size_t> pick_finalists(std::span<const ThroughputSample> samples,
                                        std::uint32_t preferred_height, std::size_t max_count);
// The variants in probe order, later duplicates of a URL dropped.
std::vector<StreamVariant> prioritize_variants(std::span<const StreamVariant> variants,
                                               std::uint32_t preferred_height);

}  // namespace zelvik_selector

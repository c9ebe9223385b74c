// One stream selection's request, answer and error, and the fallback answers used when measuring
// gave no ranking.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "zelvik/selector/cancel.hpp"
#include "zelvik/selector/policy.hpp"
#include "zelvik/selector/probe.hpp"

namespace zelvik_selector {

struct SelectionRequest {
  std::vector<StreamVariant> variants;
  SpeedProfile speed = SpeedProfile::Balanced;
  std::uint32_t preferred_height = 1080;
  // 0: unknown, which switches the running-time check off.
  std::uint32_t expected_minutes = 0;
  std::optional<std::chrono::nanoseconds> budget;
  // Replaces the profile's limits entirely.
  std::optional<SelectionTiming> timing;
  // Replaces the stage-1 worker count; 0 counts as 1.
  std::optional<std::size_t> stage1_concurrency;
  CancellationToken cancel;

  SelectionRequest() = default;
  explicit SelectionRequest(std::vector<StreamVariant> v) : variants(std::move(v)) {}
};

struct SelectionOutcome {
  StreamVariant variant;
  // The URL that was timed; the variant's own URL in a fallback answer.
  std::string upstream_url;
  std::optional<std::string> session_id;
  std::optional<std::string> local_url;
  double bytes_per_sec = 0;
  bool degraded = false;

  friend bool operator==(const SelectionOutcome&, const SelectionOutcome&) = default;
};

class SelectorError {
 public:
  enum class Kind : std::uint8_t { Cancelled, NoVariants };

  static SelectorError cancelled() { return SelectorError(Kind::Cancelled); }
  static SelectorError no_variants() { return SelectorError(Kind::NoVariants); }

  Kind kind() const noexcept { return kind_; }
  // "stream selection cancelled", "no stream variants to select from".
  std::string message() const;

  friend bool operator==(const SelectorError&, const SelectorError&) = default;

 private:
  explicit SelectorError(Kind kind) : kind_(kind) {}
  Kind kind_;
};

// The variant itself, unmeasured and marked degraded.
SelectionOutcome degraded_outcome(const StreamVariant& variant);

// The first prioritised variant with an alive sample of its URL whose key is not excluded.
std::optional<StreamVariant> fallback_candidate(std::span<const StreamVariant> prioritized,
                                                std::span<const ThroughputSample> samples,
                                                const std::set<std::string>& excluded_keys);

}  // namespace zelvik_selector

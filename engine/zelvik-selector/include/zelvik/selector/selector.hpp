// One stream selection's request, answer and error, and the fallback answers used when measuring
// gave no ranking.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <variant>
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
  // Session: a fallback variant that plays only through its decoder got no proxy session.
  enum class Kind : std::uint8_t { Cancelled, NoVariants, Session };

  static SelectorError cancelled() { return SelectorError(Kind::Cancelled); }
  static SelectorError no_variants() { return SelectorError(Kind::NoVariants); }
  static SelectorError session(std::string detail) {
    return SelectorError(Kind::Session, std::move(detail));
  }

  Kind kind() const noexcept { return kind_; }
  // "stream selection cancelled", "no stream variants to select from",
  // "no proxy session for the fallback variant: " + the proxy's text.
  std::string message() const;

  friend bool operator==(const SelectorError&, const SelectorError&) = default;

 private:
  explicit SelectorError(Kind kind, std::string detail = {})
      : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

// The variant itself, unmeasured and marked degraded.
SelectionOutcome degraded_outcome(const StreamVariant& variant);

// The first prioritised variant with an alive sample of its URL whose key is not excluded.
std::optional<StreamVariant> fallback_candidate(std::span<const StreamVariant> prioritized,
                                                std::span<const ThroughputSample> samples,
                                                const std::set<std::string>& excluded_keys);

enum class ProbeStage : std::uint8_t { Stage1, Stage2 };
// Called with the stage, the probes of it completed so far and the probes planned; never twice
// at once.
using ProgressCallback = std::function<void(ProbeStage, std::size_t, std::size_t)>;

// The threads one selection runs on: two workers, and a pool for blocking name lookups.
class SelectionRuntime {
 public:
  SelectionRuntime();
  ~SelectionRuntime();
  SelectionRuntime(const SelectionRuntime&) = delete;
  SelectionRuntime& operator=(const SelectionRuntime&) = delete;

  struct Impl;
  Impl& impl() noexcept { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Probes the candidates within the profile's limits and answers the fastest suitable one. A
// proxied winner keeps its proxy session, seeded with what the probe fetched; every other
// session the probes opened is closed.
class StreamSelector {
 public:
  StreamSelector(std::shared_ptr<const zelvik::http::ZelvikHttpClient> client,
                 zelvik::proxy::LocalMediaProxy proxy)
      : client_(std::move(client)), proxy_(std::move(proxy)) {}

  // Runs on `runtime` and blocks the calling thread until the answer.
  std::variant<SelectionOutcome, SelectorError> select_best(SelectionRuntime& runtime,
                                                            SelectionRequest request,
                                                            ProgressCallback progress = {}) const;

 private:
  std::shared_ptr<const zelvik::http::ZelvikHttpClient> client_;
  zelvik::proxy::LocalMediaProxy proxy_;
};

}  // namespace zelvik_selector

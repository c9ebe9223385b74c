/*
 * Decides which stream candidate is preferred, through stateless functions over measured samples
 * and a set of time and byte limits. A sample's throughput is held against the rate its height and
 * declared bandwidth demand, and a live sample that reaches it counts as smooth. Ranking narrows
 * the live samples to the smooth ones, then to the height closest to the preference, and lets
 * speed settle the rest. The finalist list and the first ordering of variants use the same height
 * order, so a change to it shifts both. Samples are reported as indices into the caller's span,
 * which must therefore keep its order.
 */
#include "zelvik/selector/policy.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "settle.hpp"

namespace zelvik_selector {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::uint64_t kNoTtfb = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kStrongWinnerMinBytes = 65536;

// A missing TTFB becomes the largest key and so loses every tie-break to a measured one.
// Truncation to microseconds makes smaller differences count as equal, and a negative duration
// becomes 0.
std::uint64_t ttfb_key(const ThroughputSample& s) {
  if (!s.ttfb) return kNoTtfb;
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(*s.ttfb).count();
  return us < 0 ? 0 : static_cast<std::uint64_t>(us);
}

// A variant without a height gets -1, below any real height, so it sorts last in the class below
// the preference. The signed 64-bit type holds both -1 and the full 32-bit range.
std::int64_t height_key(const StreamVariant& v) {
  return v.height ? static_cast<std::int64_t>(*v.height) : -1;
}

// 0 preferred, 1 above, 2 below (variants without height included).
int height_class(const StreamVariant& v, std::uint32_t preferred) {
  const std::int64_t key = height_key(v);
  if (key == static_cast<std::int64_t>(preferred)) return 0;
  return key > static_cast<std::int64_t>(preferred) ? 1 : 2;
}

// Orders by class, then ascending height above the preference, descending below it. Answers
// negative, zero or positive like a three-way comparison.
int compare_heights(const StreamVariant& a, const StreamVariant& b, std::uint32_t preferred) {
  const int ca = height_class(a, preferred);
  const int cb = height_class(b, preferred);
  if (ca != cb) return ca < cb ? -1 : 1;
  const std::int64_t ha = height_key(a);
  const std::int64_t hb = height_key(b);
  if (ha == hb) return 0;
  // With a preference of 1080 the resulting order is 1080, 1440, 2160, 720, 480, then variants
  // without a height.
  if (ca == 1) return ha < hb ? -1 : 1;
  if (ca == 2) return ha > hb ? -1 : 1;
  return 0;
}

// Throughput descending, TTFB ascending, rank ascending.
int compare_speed(const ThroughputSample& a, const ThroughputSample& b) {
  // The exact comparison of doubles is sound for sorting because throughput_of yields 0 instead of
  // dividing by zero, so no NaN can break the ordering.
  const double ta = throughput_of(a);
  const double tb = throughput_of(b);
  if (ta != tb) return ta > tb ? -1 : 1;
  const std::uint64_t fa = ttfb_key(a);
  const std::uint64_t fb = ttfb_key(b);
  if (fa != fb) return fa < fb ? -1 : 1;
  if (a.variant.priority_rank != b.variant.priority_rank)
    return a.variant.priority_rank < b.variant.priority_rank ? -1 : 1;
  return 0;
}

}  // namespace

SelectionTiming SelectionTiming::for_profile(SpeedProfile profile) noexcept {
  // The values are matched to the members of SelectionTiming by position, so reordering those
  // members would change the limits without any edit here.
  switch (profile) {
    case SpeedProfile::Fast:
      return {0, 8, 1, 262144, 1, seconds(5), seconds(3), seconds(2), seconds(3)};
    case SpeedProfile::Balanced:
      return {65536, 5, 3, 524288, 3, seconds(8), seconds(5), seconds(4), seconds(4)};
    case SpeedProfile::Thorough:
      return {262144, 8, 5, 2097152, 3, seconds(20), seconds(8), seconds(8), seconds(10)};
  }
  // Reached when the value is none of the enumerators; it then gets the Balanced limits.
  return for_profile(SpeedProfile::Balanced);
}

// A budget can shorten the timing but not extend it: one at or above total_budget returns the
// timing unchanged. Byte limits and counts stay as they are; the total, both probe timeouts and
// the stage 2 reserve shrink.
SelectionTiming SelectionTiming::capped_to_budget(nanoseconds budget) const noexcept {
  const nanoseconds b = std::min(budget, total_budget);
  if (b == total_budget) return *this;
  SelectionTiming out = *this;
  out.total_budget = b;
  out.stage1_probe_timeout = std::min(stage1_probe_timeout, b);
  out.stage2_probe_timeout = std::min(stage2_probe_timeout, b);
  const auto whole_ms = [](nanoseconds d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(d).count());
  };
  const std::uint64_t r = whole_ms(stage2_reserve);
  // The lower bound of 1 keeps the division below defined when the total is under a millisecond.
  const std::uint64_t t = std::max<std::uint64_t>(whole_ms(total_budget), 1);
  // Wrapping multiplication, as the scaled reserve is defined on u64.
  const std::uint64_t scaled_ms = r * whole_ms(b) / t;
  const nanoseconds scaled = seconds(scaled_ms / 1000) + milliseconds(scaled_ms % 1000);
  // The reserve shrinks in proportion to the budget and may take at most half of it. With a total
  // of 10000 ms, a reserve of 3000 ms and a budget of 5000 ms, the scaled value is 3000 * 5000 /
  // 10000 = 1500 ms, under the 2500 ms half, so 1500 ms is kept.
  out.stage2_reserve = std::min(b / 2, scaled);
  return out;
}

// The result is in bytes per second: the larger of a floor chosen by height and the declared bit
// rate divided by 8 with a 1.5 margin. At height 1080 a declared 10,000,000 gives 1,875,000, which
// beats the floor of 1,572,864. Without a height the floor is the 1080 one.
std::uint64_t required_throughput_bps(std::optional<std::uint32_t> height,
                                      std::optional<std::uint64_t> declared_bps) {
  std::uint64_t base = 1572864;
  if (height) {
    const std::uint32_t h = *height;
    if (h >= 2160) base = 3932160;
    else if (h >= 1440) base = 2359296;
    else if (h >= 1080) base = 1572864;
    else if (h >= 720) base = 786432;
    else base = 393216;
  }
  const double declared = declared_bps ? static_cast<double>(*declared_bps) * 0.125 * 1.5 : 0.0;
  const double value = std::round(std::max(static_cast<double>(base), declared));
  // The constant is 2^64. Converting a double that large to a 64-bit integer is undefined, so the
  // result saturates first.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

double throughput_of(const ThroughputSample& sample) noexcept {
  const auto ns = sample.elapsed.count();
  // No bytes or no elapsed time means no evidence of speed, and returning 0 here also prevents a
  // division by zero.
  if (sample.bytes == 0 || ns <= 0) return 0.0;
  const double secs = static_cast<double>(ns / 1'000'000'000) +
                      static_cast<double>(ns % 1'000'000'000) / 1e9;
  return static_cast<double>(sample.bytes) / secs;
}

bool smooth_at(const ThroughputSample& sample, double throughput) {
  if (!sample.is_alive()) return false;
  const auto required = required_throughput_bps(sample.variant.height,
                                                sample.variant.declared_bandwidth_bps);
  return throughput >= static_cast<double>(required);
}

bool is_smooth(const ThroughputSample& sample) { return smooth_at(sample, throughput_of(sample)); }

// Requires a live sample with enough bytes, exactly the preferred height, and twice the required
// rate. At 1080 with no declared bandwidth that is 3,145,728 bytes per second. A variant without a
// height cannot qualify, since an empty optional never equals a value.
bool is_strong_preferred_winner(const ThroughputSample& sample, std::uint32_t preferred_height) {
  if (!sample.is_alive() || sample.bytes < kStrongWinnerMinBytes) return false;
  if (sample.variant.height != preferred_height) return false;
  const auto required =
      required_throughput_bps(preferred_height, sample.variant.declared_bandwidth_bps);
  return throughput_of(sample) >= 2.0 * static_cast<double>(required);
}

namespace {

// Expects at least one index, and throughputs must run parallel to samples. Speed decides first,
// then TTFB, then the lower rank; on a complete tie the later entry in indices wins.
std::size_t best_of_measured(std::span<const ThroughputSample> samples,
                             std::span<const double> throughputs,
                             std::span<const std::size_t> indices) {
  assert(!indices.empty());
  std::size_t best = indices.front();
  for (std::size_t k = 1; k < indices.size(); ++k) {
    const std::size_t c = indices[k];
    const double tc = throughputs[c];
    const double tb = throughputs[best];
    if (tc > tb) {
      best = c;
    } else if (tc == tb) {
      const std::uint64_t fc = ttfb_key(samples[c]);
      const std::uint64_t fb = ttfb_key(samples[best]);
      if (fc < fb) {
        best = c;
      } else if (fc == fb &&
                 samples[c].variant.priority_rank <= samples[best].variant.priority_rank) {
        best = c;
      }
    }
  }
  return best;
}

std::vector<double> throughputs_of(std::span<const ThroughputSample> samples) {
  std::vector<double> out;
  out.reserve(samples.size());
  for (const auto& s : samples) out.push_back(throughput_of(s));
  return out;
}

}  // namespace

std::size_t best_of(std::span<const ThroughputSample> samples,
                    std::span<const std::size_t> indices) {
  return best_of_measured(samples, throughputs_of(samples), indices);
}

Ranking rank_samples(std::span<const ThroughputSample> samples, std::uint32_t preferred_height) {
  return rank_measured(samples, throughputs_of(samples), preferred_height);
}

// The second value of the result grades the pick: 0 for a smooth sample, 1 for a live one that is
// not smooth, 2 when nothing is alive. With grade 2 the index 0 is a placeholder, so check the
// grade before using it. Throughputs must have an entry for every sample.
Ranking rank_measured(std::span<const ThroughputSample> samples,
                      std::span<const double> throughputs, std::uint32_t preferred_height) {
  std::vector<std::size_t> usable;
  for (std::size_t i = 0; i < samples.size(); ++i)
    if (samples[i].is_alive()) usable.push_back(i);
  if (usable.empty()) return {0, 2};

  std::vector<std::size_t> smooth;
  for (std::size_t i : usable)
    if (smooth_at(samples[i], throughputs[i])) smooth.push_back(i);
  if (smooth.empty()) return {best_of_measured(samples, throughputs, usable), 1};

  std::vector<std::size_t> tier;
  for (std::size_t i : smooth)
    if (height_class(samples[i].variant, preferred_height) == 0) tier.push_back(i);
  if (!tier.empty()) return {best_of_measured(samples, throughputs, tier), 0};

  // Above the preference the lowest height wins, below it the highest.
  const bool any_above = std::any_of(smooth.begin(), smooth.end(), [&](std::size_t i) {
    return height_class(samples[i].variant, preferred_height) == 1;
  });
  // No smooth sample has the preferred height at this point, so class 2 is certain to have members
  // when nothing lies above. With a preference of 1080, smooth samples at 720, 1440 and 2160 lead
  // to 1440; with 480 and 720 alone, to 720.
  const int wanted_class = any_above ? 1 : 2;
  std::optional<std::int64_t> target;
  for (std::size_t i : smooth) {
    if (height_class(samples[i].variant, preferred_height) != wanted_class) continue;
    const std::int64_t h = height_key(samples[i].variant);
    if (!target || (wanted_class == 1 ? h < *target : h > *target)) target = h;
  }
  for (std::size_t i : smooth)
    if (height_class(samples[i].variant, preferred_height) == wanted_class &&
        height_key(samples[i].variant) == *target)
      tier.push_back(i);
  return {best_of_measured(samples, throughputs, tier), 0};
}

std::vector<std::size_t> pick_finalists(std::span<const ThroughputSample> samples,
                                        std::uint32_t preferred_height, std::size_t max_count) {
  std::vector<std::size_t> smooth;
  std::vector<std::size_t> other;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!samples[i].is_alive()) continue;
    (is_smooth(samples[i]) ? smooth : other).push_back(i);
  }
  // Smooth samples go by height first because they are already fast enough; the others below are
  // ordered by speed alone, height being secondary when playback may stall.
  std::stable_sort(smooth.begin(), smooth.end(), [&](std::size_t a, std::size_t b) {
    const int h = compare_heights(samples[a].variant, samples[b].variant, preferred_height);
    if (h != 0) return h < 0;
    return compare_speed(samples[a], samples[b]) < 0;
  });
  std::stable_sort(other.begin(), other.end(), [&](std::size_t a, std::size_t b) {
    return compare_speed(samples[a], samples[b]) < 0;
  });

  std::vector<std::size_t> kept;
  std::set<std::string_view> keys;
  for (const auto* list : {&smooth, &other}) {
    for (std::size_t i : *list) {
      // Samples that share a key URL take one place, and the better placed one keeps it. Smooth
      // samples are walked first, so a duplicate among the others cannot displace them.
      if (!keys.insert(samples[i].key_url).second) continue;
      kept.push_back(i);
      if (kept.size() >= max_count) return kept;
    }
  }
  return kept;
}

std::vector<StreamVariant> prioritize_variants(std::span<const StreamVariant> variants,
                                               std::uint32_t preferred_height) {
  std::vector<StreamVariant> kept;
  std::set<std::string_view> urls;
  // The first variant with a given URL survives, whatever the rank of later duplicates. The set's
  // views point into the caller's variants and not into kept, whose strings move as it grows.
  for (const StreamVariant& v : variants)
    if (urls.insert(v.url).second) kept.push_back(v);
  std::stable_sort(kept.begin(), kept.end(), [&](const StreamVariant& a, const StreamVariant& b) {
    const int h = compare_heights(a, b, preferred_height);
    if (h != 0) return h < 0;
    return a.priority_rank < b.priority_rank;
  });
  return kept;
}

}  // namespace zelvik_selector

// Arithmetic on stored counters and caller numbers: signed overflow is undefined, so every sum,
// difference and product of them stops at the 64-bit limits instead.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zelvik::health::detail {

inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

inline std::int64_t sat_add(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

inline std::int64_t sat_sub(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kMax : kMin;
  return r;
}

inline std::int64_t sat_mul(std::int64_t a, std::int64_t b) noexcept {
  std::int64_t r;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kMin : kMax;
  return r;
}

// The nearest integer, halves away from zero; NaN gives 0, values past the range its ends.
inline std::int64_t sat_round(double x) noexcept {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 9223372036854775808.0) return kMax;
  if (r < -9223372036854775808.0) return kMin;
  return static_cast<std::int64_t>(r);
}

inline std::int64_t clamp_i128(__int128 v) noexcept {
  if (v > kMax) return kMax;
  if (v < kMin) return kMin;
  return static_cast<std::int64_t>(v);
}

}  // namespace zelvik::health::detail

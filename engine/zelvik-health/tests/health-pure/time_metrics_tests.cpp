/*
 * Tests the time helpers and the 24-hour metrics that are computed from lists of checks. The time
 * helpers are held against each other and against the C library: civil_to_days must match timegm,
 * it then supplies the inputs and limits for the formatting tests, and formatted text must parse
 * back to the same milliseconds. The metrics tests pass the current time in, so the edges of the
 * window can be placed to the millisecond. Both halves also go to the int64 limits, where results
 * must saturate instead of overflowing.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <random>

#include "zelvik/health/lifecycle.hpp"

namespace zelvik::health {
namespace {

constexpr std::int64_t kMax = INT64_MAX;
constexpr std::int64_t kMin = INT64_MIN;

TEST(TimeTexts, ParseAcceptsTheDatabaseFormAndItsLooserForms) {
  // Month and day must lie in 1 to 12 and 1 to 31, but the length of the month is not checked, and
  // large clock fields carry over. The zone offset is subtracted: ".1-00:30" gives 100 + 1800000 =
  // 1800100. Fraction digits after the third are dropped, and ".5" means 500.
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"1970-01-01T00:00:00.000Z", 0},
      {"1970-01-01 00:00:00+01:00", -3600000},
      {"1970-01-01T00:00Z", std::nullopt},  // shorter than 19
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-01-32T00:00:00Z", std::nullopt},
      {"  2024-02-29T12:34:56.789Z \n", 1709210096789},
      {"2024-02-31T00:00:00Z", 1709337600000},  // lands on 2 March
      {"1970-01-01t00:00:00.5", 500},
      {"1970-01-01T00:00:00.123456Z", 123},
      {"1970-01-01T00:00:00.Z", 0},
      {"1970-01-01T00:00:00.1-00:30", 1800100},
      {"1970-01-01T00:00+01:30", -5400000},  // no seconds: the zone follows the minutes
      {"1970-01-01T00:00+0130", std::nullopt},  // minutes three places after the hour
      {"1970-01-01T99:99:99Z", 99 * 3600000LL + 99 * 60000LL + 99000LL},
      {"1970-01-01T-1:00:00Z", -3600000},
      {"+202-01-01T00:00:00Z", -55792713600000},
      {"1970-01-01T00:00:00Zgarbage", 0},  // nothing after the zone is checked
      {"1970-01-01T00:00:00X", std::nullopt},
      {"1970-01-01T00:00:00+01", std::nullopt},
      {"1970-01-01xxxxxxxxx", std::nullopt},
      {"1970-01-01Zxxxxxxxx", 0},
      {"1970-01-01T0a:00:00Z", std::nullopt},
      {"1970-01-\xC3\xA9T00:00:00Z", std::nullopt},
      {"1970-01-01T00:00:00.000\xC3\xA9", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    // Adds the input text to a failure message, which would otherwise show just the two values.
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_iso_ms(text), want);
  }
}

TEST(TimeTexts, FormatWritesUtcWithMillisecondsAndSignedYears) {
  EXPECT_EQ(format_iso_ms(0), "1970-01-01T00:00:00.000Z");
  // Times before 1970 must round down to the earlier day, so that the clock fields never turn
  // negative.
  EXPECT_EQ(format_iso_ms(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_iso_ms(1709210096789), "2024-02-29T12:34:56.789Z");
  // The sign takes one of the four places of the padded year, hence "-001".
  EXPECT_EQ(format_iso_ms(civil_to_days(-1, 1, 1) * kDayMs), "-001-01-01T00:00:00.000Z");
  EXPECT_EQ(format_iso_ms(civil_to_days(0, 3, 1) * kDayMs), "0000-03-01T00:00:00.000Z");
  EXPECT_EQ(format_iso_ms(civil_to_days(12345, 6, 7) * kDayMs), "12345-06-07T00:00:00.000Z");
  EXPECT_EQ(format_iso_ms(kMax), "292278994-08-17T07:12:55.807Z");
  EXPECT_EQ(format_iso_ms(kMin), "-292275055-05-16T16:47:04.192Z");
  // A five-digit year puts a digit at position 4, so its text does not parse back.
  EXPECT_EQ(parse_iso_ms(format_iso_ms(civil_to_days(10000, 1, 1) * kDayMs)), std::nullopt);
}

TEST(TimeTexts, CivilDaysAgreeWithTimegmAndSaturate) {
  // The list mixes centuries that are leap years (1600, 2000, 2400) with ones that are not (1900,
  // 2100), and has years on both sides of 1970.
  for (std::int64_t y : {1600, 1899, 1900, 1969, 1970, 2000, 2024, 2100, 2400, 9999}) {
    for (std::uint32_t m = 1; m <= 12; ++m) {
      std::tm tm{};
      tm.tm_year = static_cast<int>(y - 1900);
      tm.tm_mon = static_cast<int>(m - 1);
      tm.tm_mday = 1;
      // timegm reads the fields as UTC; mktime would make the result depend on the time zone of
      // the machine.
      EXPECT_EQ(civil_to_days(y, m, 1) * kDayMs, static_cast<std::int64_t>(timegm(&tm)) * 1000) << y << "-" << m;
    }
  }
  EXPECT_EQ(civil_to_days(1970, 1, 32), 31);  // a day past the month's end counts on
  // Day 0 is the day before the first of the month, here 31 December 1969.
  EXPECT_EQ(civil_to_days(1970, 1, 0), -1);
  EXPECT_EQ(civil_to_days(kMax, 12, UINT32_MAX), kMax);
  EXPECT_EQ(civil_to_days(kMin, 1, 1), kMin);
  (void)civil_to_days(kMax, UINT32_MAX, UINT32_MAX);  // defined, whatever it gives
}

TEST(TimeTexts, RandomRoundTripsOverYearsZeroTo9999) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(20240229);
  const std::int64_t lo = civil_to_days(0, 1, 1) * kDayMs;
  // The last millisecond before year 10000, since five-digit years do not parse back.
  const std::int64_t hi = civil_to_days(10000, 1, 1) * kDayMs - 1;
  std::uniform_int_distribution<std::int64_t> dist(lo, hi);
  for (int i = 0; i < 100000; ++i) {
    // The first two rounds test the exact limits, which random draws would hardly hit.
    const std::int64_t ms = i == 0 ? lo : i == 1 ? hi : dist(rng);
    const std::string text = format_iso_ms(ms);
    // Stops at the first mismatch instead of reporting up to 100000 of them.
    ASSERT_EQ(parse_iso_ms(text), ms) << text;
  }
}

// The parameters are in a different order from the fields of RollingCheck, where latency comes
// first. Both are optional int64 values, so swapping them would still compile.
RollingCheck check(std::optional<std::int64_t> at, std::string status, std::optional<std::int64_t> latency = {},
                   bool timed_out = false) {
  return RollingCheck{latency, at, std::move(status), timed_out};
}

TEST(RollingMetrics, WindowCountsRunsAndP95) {
  const std::int64_t now = 10 * kDayMs;
  RollingMetrics none = compute_rolling_metrics({}, now);
  EXPECT_EQ(none, RollingMetrics{});
  // No checks counts as full uptime, which also avoids dividing by zero.
  EXPECT_EQ(none.uptime_24h, 1.0);

  // Exactly 24 h old is in, one millisecond more is out; no time stays in; later than now too.
  const std::vector<RollingCheck> edge = {check(now - kDayMs, "pass"), check(now - kDayMs - 1, "FAIL"),
                                          check(std::nullopt, "fail_resolve"), check(now + 5, "UNSUPPORTED"),
                                          check(now + 9, "NO_LIVE_STREAMS"), check(now + 1, "")};
  RollingMetrics m = compute_rolling_metrics(edge, now);
  // The pass and the timeless failure are counted. UNSUPPORTED, NO_LIVE_STREAMS and the empty
  // status are neither passes nor failures and do not lower the uptime.
  EXPECT_EQ(m.checks_24h, 2);
  EXPECT_EQ(m.passes_24h, 1);
  EXPECT_EQ(m.fails_24h, 1);
  EXPECT_EQ(m.uptime_24h, 0.5);
  EXPECT_EQ(m.consecutive_fails, 0);  // the timeless failure sorts as time 0, before the pass

  // pass, fail+timeout, fail, fail+timeout: 3 failures in a row, 1 time-out in a row.
  const std::vector<RollingCheck> runs = {check(now - 4, "PASS"), check(now - 3, "FAIL", {}, true),
                                          check(now - 2, "FAIL_PLAYBACK"), check(now - 1, "fail", {}, true)};
  m = compute_rolling_metrics(runs, now);
  EXPECT_EQ(m.consecutive_fails, 3);
  // Counting back from the newest check, the time-out streak ends at the plain FAIL_PLAYBACK,
  // while the 24-hour total below still includes the earlier time-out.
  EXPECT_EQ(m.consecutive_timeouts, 1);
  EXPECT_EQ(m.timeouts_24h, 2);

  // Equal times keep their input order: the later-listed pass is the newest.
  m = compute_rolling_metrics(std::vector{check(now, "FAIL"), check(now, "PASS")}, now);
  EXPECT_EQ(m.consecutive_fails, 0);

  m = compute_rolling_metrics(std::vector{check(now, "PASS", 300), check(now, "PASS", 100), check(now, "PASS", 0),
                                          check(now, "FAIL"), check(now, "PASS", 200),
                                          check(now, "UNSUPPORTED", 99999)},
                              now);
  // The UNSUPPORTED check is left out, or its 99999 would be the result.
  EXPECT_EQ(m.p95_latency_ms, 300);
  std::vector<RollingCheck> twenty;
  for (int i = 20; i >= 1; --i) twenty.push_back(check(now, "PASS", i));
  // The percentile is the value at rank 0.95 * n, rounded up: rank 19 of 20 here. The input is in
  // descending order, so the code has to sort it.
  EXPECT_EQ(compute_rolling_metrics(twenty, now).p95_latency_ms, 19);
  std::vector<RollingCheck> hundred;
  // Failed checks contribute their latency as well.
  for (int i = 1; i <= 100; ++i) hundred.push_back(check(now, "FAIL", i));
  EXPECT_EQ(compute_rolling_metrics(hundred, now).p95_latency_ms, 95);
  EXPECT_EQ(compute_rolling_metrics(std::vector{check(now, "PASS", 7)}, now).p95_latency_ms, 7);
}

TEST(RollingMetrics, ExtremeTimesAndLatencies) {
  const std::vector<RollingCheck> checks = {check(kMin, "PASS", kMax), check(kMax, "FAIL", kMin),
                                            check(0, "PASS", kMax)};
  RollingMetrics m = compute_rolling_metrics(checks, kMin);  // cut-off saturates at the minimum
  EXPECT_EQ(m.checks_24h, 3);
  EXPECT_EQ(m.p95_latency_ms, kMax);
  m = compute_rolling_metrics(checks, kMax);
  // The window now reaches back one day from the maximum, which leaves the FAIL at kMax alone
  // inside it.
  EXPECT_EQ(m.checks_24h, 1);
  EXPECT_EQ(m.consecutive_fails, 1);
}

}  // namespace
}  // namespace zelvik::health

/*
 * Moves a resolver's row between active, quarantined and recovering as health checks come in. An
 * evaluation normalises the row, then tries the freshness guard, manual overrides, a version
 * change and last the rule for the current state, with the first three able to end it early.
 * Rolling metrics over 24 hours feed that rule, and a batch run hands each resulting row on to the
 * next observation. Guards drawn from a snapshot can veto a quarantine, a merge folds updates into
 * stored rows, and a scorer turns the metrics into a priority penalty. Rows hold times as ISO
 * text, the arithmetic uses epoch milliseconds.
 */
#include "zelvik/health/lifecycle.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "detail.hpp"
#include "saturate.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::health {

using detail::sat_add;
using detail::sat_mul;
using detail::sat_round;
using detail::sat_sub;

namespace {

using detail::ascii_upper;
using detail::iequals_upper;

// No keeps a check out of the uptime altogether, rather than counting it as half good or bad.
enum class Counted { Pass, Fail, No };

Counted counted(std::string_view status) noexcept {
  if (iequals_upper(status, "PASS")) return Counted::Pass;
  return detail::is_failed_status(status) ? Counted::Fail : Counted::No;
}

// Compares exactly, so the caller must upper-case the status first. Such a status neither
// quarantines a resolver nor helps it recover.
bool is_neutral(std::string_view upper_status) noexcept {
  return upper_status == "UNSUPPORTED" || upper_status == "NO_LIVE_STREAMS";
}

// A signed decimal integer filling s[a, b): an optional sign, then ASCII digits only.
std::optional<std::int64_t> field(std::string_view s, std::size_t a, std::size_t b) {
  // Callers pass fixed positions that may lie past the end of a short text; this turns them into a
  // parse failure before anything is indexed.
  if (b > s.size() || a >= b) return std::nullopt;
  std::size_t i = a;
  bool negative = false;
  if (s[i] == '+' || s[i] == '-') {
    negative = s[i] == '-';
    ++i;
  }
  if (i == b) return std::nullopt;
  std::int64_t v = 0;
  for (; i < b; ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');  // at most a handful of digits
  }
  return negative ? -v : v;
}

// Expects a non-negative value, since a minus sign would count as a digit and end up behind the
// zeros. A value wider than the width is written whole.
void append_padded(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<std::size_t>(width) - digits.size(), '0');
  out += digits;
}

constexpr std::array<std::int64_t, 4> kBackoffMinutes = {60, 120, 240, 360};

// The clamp keeps a stored step outside the table usable: -1 waits 60 minutes and 9 waits 360.
std::int64_t backoff_minutes(std::int64_t step) {
  return kBackoffMinutes[static_cast<std::size_t>(std::clamp<std::int64_t>(step, 0, 3))];
}

}  // namespace

// ---- Rolling metrics ----------------------------------------------------------------------

RollingMetrics compute_rolling_metrics(std::span<const RollingCheck> checks, std::int64_t now_ms) {
  // A check exactly at the cutoff still counts, and so does one dated after now.
  const std::int64_t cutoff = sat_sub(now_ms, kDayMs);
  struct Item {
    std::int64_t t;
    const RollingCheck* check;
    bool pass;
  };
  std::vector<Item> window;
  window.reserve(checks.size());
  for (const RollingCheck& c : checks) {
    // A check without a time is kept but sorts as time 0, so it adds to the uptime yet normally
    // sits at the old end of the window.
    if (c.checked_at_ms && *c.checked_at_ms < cutoff) continue;
    const Counted kind = counted(c.status);
    if (kind == Counted::No) continue;
    window.push_back({c.checked_at_ms.value_or(0), &c, kind == Counted::Pass});
  }
  // Stable, so of two checks with the same time the one listed later counts as the newer in the
  // runs below.
  std::stable_sort(window.begin(), window.end(), [](const Item& a, const Item& b) { return a.t < b.t; });

  RollingMetrics m;
  std::vector<std::int64_t> latencies;
  for (const Item& item : window) {
    ++m.checks_24h;
    if (item.pass) {
      ++m.passes_24h;
    } else {
      ++m.fails_24h;
      if (item.check->timed_out) ++m.timeouts_24h;
    }
    // Failed checks contribute their latency too; zero and negative values are left out.
    if (item.check->latency_ms && *item.check->latency_ms > 0) latencies.push_back(*item.check->latency_ms);
  }
  // With nothing counted the uptime is 1.0, so an empty history does not look like an outage.
  m.uptime_24h = m.checks_24h == 0 ? 1.0 : static_cast<double>(m.passes_24h) / static_cast<double>(m.checks_24h);

  // Walks back from the newest check to the first pass. The timeout run ends at the first fail
  // that is no timeout: timeout, timeout, fail, timeout, pass gives 4 consecutive fails but 2
  // consecutive timeouts.
  bool timeout_run = true;
  for (auto it = window.rbegin(); it != window.rend(); ++it) {
    if (it->pass) break;
    ++m.consecutive_fails;
    if (timeout_run && it->check->timed_out) {
      ++m.consecutive_timeouts;
    } else {
      timeout_run = false;
    }
  }

  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    // Nearest-rank percentile: 10 values give ceil(9.5) - 1 = index 9, the largest, and 30 give
    // ceil(28.5) - 1 = index 28, the second largest.
    const double n = static_cast<double>(latencies.size());
    const double idx = std::ceil(n * 0.95) - 1;
    const std::size_t i = idx <= 0 ? 0 : std::min(static_cast<std::size_t>(idx), latencies.size() - 1);
    m.p95_latency_ms = latencies[i];
  }
  return m;
}

// ---- Time texts -------------------------------------------------------------------------

std::int64_t civil_to_days(std::int64_t year, std::uint32_t month, std::uint32_t day) {
  // Counts days from 1970-01-01 with years that start in March, so the leap day comes last. For
  // that date y is 1969, era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 - 719468 = 0. The
  // wide type keeps extreme years from overflowing before the final clamp. A day beyond the
  // month's end runs on into the next month.
  const __int128 m = month;
  __int128 y = year;
  if (m <= 2) y -= 1;
  // Division truncates towards zero, so negative years are shifted to round down: -1 falls in era
  // -1 with yoe 399.
  const __int128 era = (y >= 0 ? y : y - 399) / 400;
  const __int128 yoe = y - era * 400;
  const __int128 mp = m > 2 ? m - 3 : m + 9;
  const __int128 doy = (153 * mp + 2) / 5 + static_cast<__int128>(day) - 1;
  const __int128 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return detail::clamp_i128(era * 146097 + doe - 719468);
}

// Writes UTC with millisecond precision. Division truncates towards zero, so times before 1970
// borrow a day: -1 becomes day -1 with 86399999 ms left, which is 1969-12-31T23:59:59.999Z.
std::string format_iso_ms(std::int64_t ms) {
  std::int64_t days = ms / kDayMs;
  std::int64_t rest = ms % kDayMs;
  if (rest < 0) {
    rest += kDayMs;
    days -= 1;
  }
  // Days to a civil date (the inverse of civil_to_days); |days| < 1.1e11, so no overflow.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Taking out the leap days passed so far makes the division by 365 land on the right year, 0 to
  // 399.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March, so 10 and 11 are January and February, which belong to the next civil year;
  // the line below adds it.
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);

  std::string out;
  out.reserve(24);
  if (y < 0) {
    out += '-';
    // Sign and three digits fill the four characters parse_iso_ms reads as a year, so -5 is
    // written "-005" and read back. Years outside -999 to 9999 take more room and do not parse.
    append_padded(out, -y, 3);
  } else {
    append_padded(out, y, 4);
  }
  out += '-';
  append_padded(out, m, 2);
  out += '-';
  append_padded(out, d, 2);
  out += 'T';
  append_padded(out, rest / 3600000, 2);
  out += ':';
  append_padded(out, rest / 60000 % 60, 2);
  out += ':';
  append_padded(out, rest / 1000 % 60, 2);
  out += '.';
  append_padded(out, rest % 1000, 3);
  out += 'Z';
  return out;
}

// Reads by fixed positions, so each field needs its full width. Seconds are optional when a zone
// makes up the length, as in "2024-05-01T10:30+02:00", and a text without a zone is taken as UTC.
std::optional<std::int64_t> parse_iso_ms(std::string_view text) {
  const std::string_view s = support::trim(text);
  if (s.size() < 19 || s[4] != '-' || s[7] != '-') return std::nullopt;
  const auto year = field(s, 0, 4);
  const auto month = field(s, 5, 7);
  const auto day = field(s, 8, 10);
  if (!year || !month || !day) return std::nullopt;

  std::int64_t hours = 0, minutes = 0, seconds = 0, millis = 0;
  std::size_t pos = 10;
  if (s[10] == ' ' || s[10] == 'T' || s[10] == 't') {
    const auto h = field(s, 11, 13);
    const auto mi = field(s, 14, 16);
    if (!h || !mi) return std::nullopt;
    hours = *h;
    minutes = *mi;
    pos = 16;
    if (s[16] == ':') {
      const auto sec = field(s, 17, 19);
      if (!sec) return std::nullopt;
      seconds = *sec;
      pos = 19;
    }
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      int digits = 0;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        // Digits after the third are skipped, not rounded, and fewer are scaled up below: ".5"
        // gives 500 and ".123456" gives 123.
        if (digits < 3) millis = millis * 10 + (s[pos] - '0');
        ++digits;
        ++pos;
      }
      for (int i = std::min(digits, 3); digits > 0 && i < 3; ++i) millis *= 10;
    }
  }

  std::int64_t offset_ms = 0;
  if (pos < s.size()) {
    const char c = s[pos];
    if (c == '+' || c == '-') {
      const auto oh = field(s, pos + 1, pos + 3);
      const auto om = field(s, pos + 4, pos + 6);
      if (!oh || !om) return std::nullopt;
      // A zone ahead of UTC is subtracted: 12:00+02:00 adds -7200000 ms and gives 10:00 UTC. The
      // character between hours and minutes is skipped, so a text ending in "+0200" is rejected
      // for lack of a last digit.
      const std::int64_t offset = (*oh * 60 + *om) * 60000;
      offset_ms = c == '+' ? -offset : offset;
    } else if (c != 'Z' && c != 'z') {
      return std::nullopt;
    }
  }
  // The fields accept a sign, so this must come before the casts to unsigned below.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;

  const __int128 total = static_cast<__int128>(civil_to_days(*year, static_cast<std::uint32_t>(*month),
                                                             static_cast<std::uint32_t>(*day))) *
                             kDayMs +
                         hours * 3600000 + minutes * 60000 + seconds * 1000 + millis + offset_ms;
  return detail::clamp_i128(total);
}

// ---- Lifecycle ----------------------------------------------------------------------------

LifecycleRow LifecycleRow::initial(std::optional<std::string> domain, std::optional<std::string> resolver_id,
                                   std::int64_t now_ms) {
  // A new row is active and due for a probe at once.
  LifecycleRow row;
  row.domain = std::move(domain);
  row.resolver_id = std::move(resolver_id);
  row.state = std::string(kActive);
  const std::string now = format_iso_ms(now_ms);
  row.state_changed_at = now;
  row.next_probe_at = now;
  row.updated_at = now;
  row.recovery_target = 6;
  return row;
}

bool Observation::is_timeout() const {
  if (timed_out) return true;
  std::string joined;
  joined.reserve((error_message ? error_message->size() : 0) + (note ? note->size() : 0) +
                 (stack ? stack->size() : 0) + 2);
  // The spaces keep "time" at the end of one text and "out" at the start of the next from reading
  // as "timeout".
  joined.append(error_message.value_or("")).append(" ").append(note.value_or("")).append(" ").append(
      stack.value_or(""));
  const std::string lower = support::ascii_lower(joined);
  // ETIMEDOUT needs its own search, as it contains neither of the other two spellings.
  return lower.find("timeout") != std::string::npos || lower.find("timed out") != std::string::npos ||
         lower.find("etimedout") != std::string::npos;
}

RollingCheck Observation::to_check() const {
  return RollingCheck{latency_ms, checked_at_ms, status, is_timeout()};
}

// Ignores case and returns one of the constants, so later code can compare states exactly. Unknown
// or empty text becomes active.
std::string_view detail::normal_state(std::string_view state) noexcept {
  for (std::string_view known : {kQuarantined, kRecovering}) {
    if (iequals_upper(state, known)) return known;
  }
  return kActive;
}

LifecycleRow normalize_lifecycle_row(LifecycleRow row) {
  const std::string_view state = detail::normal_state(row.state);
  if (row.state != state) row.state = std::string(state);
  // Zero stands for an unset target; left alone it would let a single pass end a recovery.
  if (row.recovery_target == 0) row.recovery_target = 6;
  return row;
}

// Spreads probes without randomness: the key is hashed in the FNV-1a manner to r between 0 and
// 0.999, so the same key gives the same delay. With 60 minutes and a jitter of 0.1 the result lies
// between 3240000 and 3959280 ms.
std::int64_t jittered_ms(std::int64_t base_minutes, std::string_view key, double jitter) {
  std::string lossy;
  std::string_view text = key;
  if (!support::is_valid_utf8(key)) {
    lossy = support::utf8_lossy(key);
    text = lossy;
  }
  std::uint32_t h = 2166136261u;
  // Mixes in a whole UTF-16 unit at a time, not a byte; any change here shifts the delay computed
  // for existing keys.
  auto unit = [&h](std::uint32_t u) {
    h ^= u;
    h *= 16777619u;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = support::next_utf8(text, pos);
    if (cp < 0x10000) {
      unit(static_cast<std::uint32_t>(cp));
    } else {
      // Splits a code point above 0xFFFF into its surrogate pair: U+1F600 leaves 0xF600 and yields
      // 0xD83D, then 0xDE00.
      cp -= 0x10000;
      unit(0xD800u + (static_cast<std::uint32_t>(cp) >> 10));
      unit(0xDC00u + (static_cast<std::uint32_t>(cp) & 0x3FFu));
    }
  }
  const double r = static_cast<double>(h % 1000) / 1000.0;
  const double base = static_cast<double>(sat_mul(base_minutes, 60000));
  return sat_round(base * (1.0 + jitter * (2.0 * r - 1.0)));
}

// Timeouts are tested first because each of them is also a fail, so the narrower cause is the one
// named. When neither limit is reached the uptime is given as the cause, which relies on the
// caller having found a reason already.
std::string quarantine_reason(const RollingMetrics& metrics, std::int64_t fail_limit, std::int64_t timeout_limit) {
  if (metrics.consecutive_timeouts >= timeout_limit) {
    return std::to_string(metrics.consecutive_timeouts) + " consecutive timeouts";
  }
  if (metrics.consecutive_fails >= fail_limit) {
    return std::to_string(metrics.consecutive_fails) + " consecutive fails";
  }
  return "24h uptime " + std::to_string(sat_round(metrics.uptime_24h * 100.0)) + "% over " +
         std::to_string(metrics.checks_24h) + " checks";
}

bool is_probe_due(const LifecycleRow& row, std::int64_t now_ms) {
  if (row.state != kQuarantined || !row.next_probe_at) return true;
  const auto next = parse_iso_ms(*row.next_probe_at);
  // An unreadable time counts as due, so a damaged text cannot keep a resolver waiting for good.
  return !next || now_ms >= *next;
}

namespace {

// The evaluation under way: the row, its now text and the jitter key's parts.
struct Evaluator {
  Evaluation result;
  std::string now_text;
  std::int64_t now_ms;
  // Only a reference: the thresholds must outlive the evaluator, as the by-value input of
  // evaluate_lifecycle does.
  const LifecycleThresholds& thresholds;

  LifecycleRow& row() { return result.row; }

  // The key holds the step, so a resolver's delay is shifted anew at each one. Domain and resolver
  // id must be filled in before this is called.
  std::string probe_at(std::int64_t step) {
    const std::string key = row().domain.value_or("") + "|" + row().resolver_id.value_or("") + "|" +
                            std::to_string(step);
    return format_iso_ms(sat_add(now_ms, jittered_ms(backoff_minutes(step), key, thresholds.jitter)));
  }

  void stay() { row().updated_at = now_text; }

  void transition(std::string_view to, std::string reason, std::optional<std::string> failure_class) {
    LifecycleRow& r = row();
    // Taken before the row is overwritten: it keeps the old state and its own copies of the reason
    // and class, which are moved away below.
    Transition t{r.state, std::string(to), reason, failure_class};
    if (r.state != to) r.state_changed_at = now_text;
    r.state = std::string(to);
    r.reason = std::move(reason);
    r.failure_class = std::move(failure_class);
    r.updated_at = now_text;
    r = normalize_lifecycle_row(std::move(r));
    // Going to the state already held refreshes reason and class, but reports no transition.
    result.changed = t.from_state != t.to_state;
    if (result.changed) result.transition = std::move(t);
  }

  // h is the number of earlier quarantines still remembered. With 0 the count becomes 1, the wait
  // is step 0 (60 minutes before jitter) and the normal target applies; with 1 it becomes 2, and
  // step 1 (120 minutes) and the repeat target apply.
  void quarantine(std::int64_t h, std::string reason, std::optional<std::string> failure_class) {
    const std::int64_t c = sat_add(h, 1);
    const std::int64_t s = c >= 2 ? 1 : 0;
    LifecycleRow& r = row();
    r.quarantine_count_24h = c;
    r.last_quarantined_at = now_text;
    r.backoff_step = s;
    r.next_probe_at = probe_at(s);
    r.recovery_passes = 0;
    r.recovery_target = c < 2 ? thresholds.recovery_target : thresholds.repeat_recovery_target;
    transition(kQuarantined, std::move(reason), std::move(failure_class));
  }
};

}  // namespace

Evaluation evaluate_lifecycle(EvaluateInput input) {
  const LifecycleThresholds& thr = input.thresholds;
  const LifecycleGuards& guards = input.guards;
  Evaluator ev{{}, format_iso_ms(input.now_ms), input.now_ms, thr};
  ev.result.row = normalize_lifecycle_row(input.current ? std::move(*input.current)
                                                        : LifecycleRow::initial(input.domain, input.resolver_id,
                                                                                input.now_ms));
  LifecycleRow& row = ev.row();
  // Filled in before any branch, because the jitter key is built from both.
  if (!row.domain) row.domain = input.domain;
  if (!row.resolver_id) row.resolver_id = input.resolver_id;

  // Without a fresh LAN run the observation is ignored: overrides, version and counters are left
  // as they are, and only the update time moves.
  if (!guards.lan_run_fresh) {
    ev.stay();
    return std::move(ev.result);
  }
  const Observation& obs = input.observation;
  const std::string status = ascii_upper(obs.status);
  // Recorded ahead of the overrides, so a forced row also learns the version. The change itself
  // comes as a separate guard and is not lost by this.
  if (guards.version && row.last_version != guards.version) row.last_version = guards.version;

  if (row.manual_override == "FORCE_QUARANTINED") {
    // A row already quarantined keeps its backoff and probe time, so repeated evaluations do not
    // push the next probe away.
    if (row.state == kQuarantined) {
      ev.stay();
    } else {
      row.next_probe_at = ev.probe_at(0);
      row.backoff_step = 0;
      row.recovery_passes = 0;
      ev.transition(kQuarantined, "manual override", std::nullopt);
    }
    return std::move(ev.result);
  }
  if (row.manual_override == "FORCE_ACTIVE") {
    if (row.state == kActive) {
      ev.stay();
    } else {
      row.next_probe_at = ev.now_text;
      row.backoff_step = 0;
      row.recovery_passes = 0;
      row.recovery_target = thr.recovery_target;
      ev.transition(kActive, "manual override", std::nullopt);
    }
    return std::move(ev.result);
  }
  // A new version ends the wait at once, whatever the observation says. That observation is not
  // counted as a pass, so two later ones are needed.
  if (guards.version_changed && row.state == kQuarantined) {
    row.next_probe_at = ev.now_text;
    row.backoff_step = 0;
    row.recovery_passes = 0;
    row.recovery_target = 2;
    ev.transition(kRecovering, "version changed", std::nullopt);
    return std::move(ev.result);
  }

  // The count is forgotten once more than a day has passed since the last quarantine. A missing or
  // unreadable time keeps it.
  std::int64_t h = row.quarantine_count_24h;
  if (row.last_quarantined_at) {
    const auto last = parse_iso_ms(*row.last_quarantined_at);
    if (last && sat_sub(input.now_ms, *last) > kDayMs) h = 0;
  }
  // Here h already includes the current quarantine, so the repeat target starts at 2, in line with
  // the count used in quarantine().
  const std::int64_t target = h < 2 ? thr.recovery_target : thr.repeat_recovery_target;
  RollingMetrics metrics;
  if (input.metrics) {
    metrics = *input.metrics;
  } else {
    // Without supplied metrics the observation stands alone, so no run can be longer than 1.
    const RollingCheck check = obs.to_check();
    metrics = compute_rolling_metrics(std::span(&check, 1), input.now_ms);
  }

  if (row.state == kQuarantined) {
    if (is_neutral(status)) {
      // A neutral result says nothing about health: try again in 30 minutes without raising the
      // backoff.
      row.next_probe_at = format_iso_ms(sat_add(input.now_ms, 1800000));
      row.quarantine_count_24h = h;
      ev.stay();
    } else if (status == "PASS") {
      // The probe that ends the quarantine is itself the first recovery pass, so a target of 6
      // needs five more.
      row.recovery_passes = 1;
      row.recovery_target = target;
      row.next_probe_at = ev.now_text;
      row.backoff_step = 0;
      ev.transition(kRecovering, "first pass after quarantine", std::nullopt);
    } else {
      // Any status that is neither neutral nor a pass counts as a failed probe. From step 0 the
      // waits grow to 120, 240 and then 360 minutes before jitter, where they stay.
      const std::int64_t s = std::clamp<std::int64_t>(sat_add(row.backoff_step, 1), 0, 3);
      row.reason = "probe failed (" + obs.failure_class.value_or("unknown") + ")";
      row.failure_class = obs.failure_class;
      row.backoff_step = s;
      row.next_probe_at = ev.probe_at(s);
      row.quarantine_count_24h = h;
      ev.stay();
    }
  } else if (row.state == kRecovering) {
    if (status == "PASS") {
      const std::int64_t passes = sat_add(row.recovery_passes, 1);
      const std::int64_t goal = row.recovery_target != 0 ? row.recovery_target : target;
      // Below the goal only the counter moves; the next probe is due at once, so recovery is not
      // slowed by backoff.
      if (passes < goal) {
        row.recovery_passes = passes;
        row.next_probe_at = ev.now_text;
        row.quarantine_count_24h = h;
        ev.stay();
      } else {
        row.recovery_passes = passes;
        row.recovery_target = goal;
        row.backoff_step = 0;
        row.next_probe_at = ev.now_text;
        ev.transition(kActive, "restored after " + std::to_string(passes) + " passes", std::nullopt);
      }
    } else if (is_neutral(status)) {
      row.quarantine_count_24h = h;
      ev.stay();
    } else {
      // One failure is enough here; neither the limits nor the mass-failure and last-provider
      // guards are consulted.
      ev.quarantine(h, "regressed while recovering", obs.failure_class);
    }
  } else {
    // Either guard vetoes a quarantine from active. The minimum number of checks applies to the
    // uptime test alone, so a run of fails can act on fewer.
    const bool rule = !guards.mass_failure && !guards.last_provider &&
                      (metrics.consecutive_fails >= thr.max_consecutive_fails ||
                       metrics.consecutive_timeouts >= thr.max_consecutive_timeouts ||
                       (metrics.checks_24h >= thr.min_checks && metrics.uptime_24h < thr.min_uptime));
    // Only a neutral status is exempt: a pass can still lead to quarantine when the uptime over
    // the day is too low.
    if (!is_neutral(status) && rule) {
      ev.quarantine(h, quarantine_reason(metrics, thr.max_consecutive_fails, thr.max_consecutive_timeouts),
                    obs.failure_class);
    } else {
      row.quarantine_count_24h = h;
      ev.stay();
    }
  }
  // Returning a member is not an implicit move, so without this the whole evaluation would be
  // copied.
  return std::move(ev.result);
}

// Replays observations in the order given, which should be oldest first, each judged at its own
// time on metrics from itself and those before it. The same guards apply to every step, so one
// replay cannot see them change halfway.
std::vector<Evaluation> compute_lifecycle_transitions(std::string_view domain, std::string_view resolver_id,
                                                      std::optional<LifecycleRow> current,
                                                      std::span<const Observation> observations,
                                                      const LifecycleGuards& guards,
                                                      const LifecycleThresholds& thresholds,
                                                      std::int64_t now_ms) {
  std::vector<Evaluation> out;
  out.reserve(observations.size());
  std::vector<RollingCheck> run;
  run.reserve(observations.size());
  std::optional<LifecycleRow> running = std::move(current);
  for (const Observation& obs : observations) {
    const std::int64_t t = obs.checked_at_ms.value_or(now_ms);
    run.push_back(obs.to_check());
    EvaluateInput in;
    in.observation = obs;
    in.current = running;
    in.metrics = compute_rolling_metrics(run, t);
    in.domain = std::string(domain);
    in.resolver_id = std::string(resolver_id);
    in.guards = guards;
    in.thresholds = thresholds;
    in.now_ms = t;
    out.push_back(evaluate_lifecycle(std::move(in)));
    running = out.back().row;
  }
  return out;
}

// Returns one row for each update, in the order of the updates; stored rows without an update are
// not included.
std::vector<LifecycleRow> merge_lifecycle_updates(std::span<const LifecycleRow> stored,
                                                  std::span<const LifecycleRow> updates) {
  std::unordered_map<std::string_view, const LifecycleRow*> by_id;
  by_id.reserve(stored.size());
  for (const LifecycleRow& row : stored) {
    // The keys are views into the stored rows, which stay put during the merge. Of two rows with
    // the same id the later one wins.
    if (row.resolver_id) by_id[*row.resolver_id] = &row;
  }
  static const LifecycleRow kEmpty{};
  std::vector<LifecycleRow> out;
  out.reserve(updates.size());
  for (const LifecycleRow& up : updates) {
    const LifecycleRow* base = &kEmpty;
    if (up.resolver_id) {
      if (auto it = by_id.find(*up.resolver_id); it != by_id.end()) base = it->second;
    }
    LifecycleRow m;
    auto pick = [](const std::optional<std::string>& first, const std::optional<std::string>& second) {
      return first ? first : second;
    };
    // The two ids prefer the stored value, while the optional fields below prefer the update. A
    // missing value there keeps the stored one, so a merge cannot clear a field.
    m.domain = pick(base->domain, up.domain);
    m.resolver_id = pick(base->resolver_id, up.resolver_id);
    m.state = up.state.empty() ? base->state : up.state;
    // Counters come from the update even when zero, since a reset to zero is a real value.
    m.backoff_step = up.backoff_step;
    m.recovery_passes = up.recovery_passes;
    m.recovery_target = up.recovery_target;
    m.quarantine_count_24h = up.quarantine_count_24h;
    m.reason = pick(up.reason, base->reason);
    m.failure_class = pick(up.failure_class, base->failure_class);
    m.state_changed_at = pick(up.state_changed_at, base->state_changed_at);
    m.next_probe_at = pick(up.next_probe_at, base->next_probe_at);
    m.last_quarantined_at = pick(up.last_quarantined_at, base->last_quarantined_at);
    m.last_version = pick(up.last_version, base->last_version);
    m.manual_override = pick(up.manual_override, base->manual_override);
    m.override_note = pick(up.override_note, base->override_note);
    m.effective_priority = up.effective_priority ? up.effective_priority : base->effective_priority;
    m.latency_tier = pick(up.latency_tier, base->latency_tier);
    m.reliability_tier = pick(up.reliability_tier, base->reliability_tier);
    m.priority_updated_at = pick(up.priority_updated_at, base->priority_updated_at);
    m.updated_at = pick(up.updated_at, base->updated_at);
    out.push_back(normalize_lifecycle_row(std::move(m)));
  }
  return out;
}

// ---- Guards and effective priority --------------------------------------------------------

namespace {

// The order carries meaning: the index is the severity that effective_priority compares and
// penalises, 0 being best.
constexpr std::array<std::string_view, 3> kLatencyTiers = {"fast", "slow", "very_slow"};
constexpr std::array<std::string_view, 3> kReliabilityTiers = {"reliable", "slightly_flaky", "flaky"};

// Index of a tier in its best-to-worst list, or -1.
int tier_rank(std::span<const std::string_view> tiers, std::optional<std::string_view> tier) {
  // Text that is not in the list, such as "unknown", also ranks as -1 and so counts as no previous
  // tier.
  if (!tier) return -1;
  for (std::size_t i = 0; i < tiers.size(); ++i) {
    if (tiers[i] == *tier) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

PriorityTiers effective_priority(std::int64_t base_priority, const RollingMetrics& metrics,
                                 std::optional<std::string_view> previous_latency_tier,
                                 std::optional<std::string_view> previous_reliability_tier) {
  PriorityTiers out;
  // Too few checks to judge: both tiers become unknown, the previous ones are dropped and the base
  // priority is used unchanged.
  if (metrics.checks_24h < 8) {
    out.latency_tier = "unknown";
    out.reliability_tier = "unknown";
    out.effective_priority = base_priority;
    return out;
  }

  const int prev_latency = tier_rank(kLatencyTiers, previous_latency_tier);
  int latency = -1;
  if (const auto p = metrics.p95_latency_ms) {
    const int measured = *p <= 8000 ? 0 : *p <= 20000 ? 1 : 2;
    // A worse or equal tier takes effect at once, while a better one must clear a stricter bar,
    // which stops flapping around a limit.
    if (prev_latency < 0 || measured >= prev_latency) {
      latency = measured;
    } else {
      // The bars are 85% of 8000 and 20000. From slow, a p95 of 7500 measures as fast but stays
      // slow, while 6500 becomes fast. A missed bar keeps the previous tier, not one in between.
      const std::int64_t bar = measured == 0 ? 6800 : 17000;
      latency = *p <= bar ? measured : prev_latency;
    }
  } else {
    latency = prev_latency;
  }
  out.latency_tier = latency < 0 ? "unknown" : std::string(kLatencyTiers[static_cast<std::size_t>(latency)]);

  const double u = metrics.uptime_24h;
  const int measured = u >= 0.95 ? 0 : u >= 0.8 ? 1 : 2;
  const int prev_reliability = tier_rank(kReliabilityTiers, previous_reliability_tier);
  int reliability = measured;
  if (prev_reliability >= 0 && measured < prev_reliability) {
    // The same damping for uptime: after flaky, 0.81 measures as slightly flaky but stays flaky
    // until 0.83 is reached.
    const double bar = measured == 0 ? 0.9575 : 0.8 + 0.03;
    reliability = u >= bar ? measured : prev_reliability;
  }
  out.reliability_tier = std::string(kReliabilityTiers[static_cast<std::size_t>(reliability)]);

  // The two penalties add up: slow and flaky give 30 + 60 = 90, and an unknown latency adds
  // nothing.
  out.penalty = (latency == 2 ? 80 : latency == 1 ? 30 : 0) + (reliability == 2 ? 60 : reliability == 1 ? 25 : 0);
  out.effective_priority = sat_add(base_priority, out.penalty);
  return out;
}

LifecycleGuards guards_from_snapshot(const GuardSnapshot& snap) {
  // Fills in the freshness, mass-failure and last-provider guards from LAN data; the version
  // guards keep their defaults and are left to the caller.
  static constexpr std::string_view kLan = "lan-linux";
  const std::int64_t window = sat_mul(snap.window_minutes, 60000);
  // Only age is limited, so a time after now also counts as within the window.
  auto within = [&](std::int64_t t) { return sat_sub(snap.now_ms, t) <= window; };

  LifecycleGuards g;
  for (const RunSnapshot& run : snap.runs) {
    if (run.node_id == kLan && (run.run_type == "full" || run.run_type.empty()) && run.finished_at_ms &&
        within(*run.finished_at_ms)) {
      g.lan_run_fresh = true;
      break;
    }
  }

  std::unordered_map<std::string_view, const ResultSnapshot*> latest;
  for (const ResultSnapshot& r : snap.results) {
    if (r.node_id != kLan || r.resolver_id.empty()) continue;
    auto [it, fresh] = latest.try_emplace(r.resolver_id, &r);
    // A missing time counts as 0, and on a tie the result listed later wins.
    if (!fresh && r.checked_at_ms.value_or(0) >= it->second->checked_at_ms.value_or(0)) it->second = &r;
  }
  std::unordered_map<std::string_view, const LifecycleRow*> rows;
  for (const LifecycleRow& row : snap.lifecycle) {
    if (row.resolver_id) rows[*row.resolver_id] = &row;
  }

  std::vector<std::pair<std::string_view, const ResultSnapshot*>> active;
  for (const auto& [id, result] : latest) {
    auto it = rows.find(id);
    // A resolver without a row counts as active. Quarantined and recovering ones are left out, so
    // known outages do not inflate the failure share.
    if (it == rows.end() || it->second->state == kActive) active.emplace_back(id, result);
  }

  const std::int64_t n = static_cast<std::int64_t>(active.size());
  std::int64_t failing = 0;
  for (const auto& [id, result] : active) {
    // An old failure is not counted as failing, yet its resolver still counts in n.
    if (counted(result->status) == Counted::Fail && within(result->checked_at_ms.value_or(0))) ++failing;
  }
  const std::int64_t min = snap.thresholds.mass_failure_min;
  if (n > 0) {
    // Enough failures settle it whatever the share. With a minimum of 5 and a ratio of 0.5, 5
    // failing of 20 is a mass failure and so is 4 of 8, but 4 of 4 is not, as too few resolvers
    // are active.
    if (failing >= min) {
      g.mass_failure = true;
    } else if (n >= min) {
      g.mass_failure = static_cast<double>(failing) / static_cast<double>(n) >= snap.thresholds.mass_failure_ratio;
    }
  }

  static constexpr std::array<std::string_view, 4> kKinds = {"movie", "tv", "anime", "sports"};
  std::array<std::int64_t, 4> providers{};
  for (const auto& [id, result] : active) {
    for (const std::string& type : result->media_types) {
      for (std::size_t k = 0; k < kKinds.size(); ++k) {
        if (type == kKinds[k]) ++providers[k];
      }
    }
  }
  auto sole_provider = [&](std::string_view id) {
    auto it = latest.find(id);
    // With no result or no media types there is nothing to show that others cover the same ground,
    // so the answer leans towards blocking a quarantine.
    if (it == latest.end() || it->second->media_types.empty()) return true;
    for (const std::string& type : it->second->media_types) {
      for (std::size_t k = 0; k < kKinds.size(); ++k) {
        if (type == kKinds[k] && providers[k] == 1) return true;
      }
    }
    return false;
  };
  // When ids are named only those are tested, otherwise all active resolvers are. One hit sets the
  // flag for the whole snapshot, not for that resolver alone.
  if (!snap.resolver_ids.empty()) {
    for (const std::string& id : snap.resolver_ids) {
      if (sole_provider(id)) {
        g.last_provider = true;
        break;
      }
    }
  } else {
    for (const auto& [id, result] : active) {
      if (sole_provider(id)) {
        g.last_provider = true;
        break;
      }
    }
  }
  return g;
}

}  // namespace zelvik::health

// Health library figures, each beside a peer on the same input:
//   Rollup/build_rollup     300 resolvers x 3 nodes x 7 checks, 400 runs, 300 lifecycle rows
//   Rollup/stable_sort      std::stable_sort of pointers to the same checks by resolver, node, time
//   Time/format_iso_ms      1,000,000 times to text   vs  Time/gmtime_strftime
//   Time/parse_iso_ms       1,000,000 texts to times  vs  Time/strptime_timegm
//   Classify/classify       classify_failure of a 1 MiB text that nearly matches every expression
//   Classify/grep           LC_ALL=C grep -ciE -f <the same eleven expressions> on the same text (a
//                           process per run, so its figure includes about a millisecond of start-up;
//                           in a UTF-8 locale grep needs over a minute for this text)
#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "zelvik/health/classifier.hpp"
#include "zelvik/health/rollup.hpp"

using namespace zelvik::health;

namespace {

// A fixed instant instead of the clock, so the ages of runs and checks relative to now are the
// same in every run.
constexpr std::int64_t kNow = 1700000000000;

// Builds 300 x 3 x 7 = 6,300 checks plus the runs and lifecycle rows. The generator has a fixed
// seed, so both Rollup benchmarks, which each call this, work on equal input.
RollupInput make_rollup_input() {
  RollupInput in;
  in.domain = "vod";
  in.now_ms = kNow;
  const char* nodes[] = {"lan-linux", "cloud-linux", "android-phone"};
  // PASS fills four of the seven places, so about 57 percent of the checks pass.
  const char* statuses[] = {"PASS", "PASS", "PASS", "FAIL", "PASS", "UNSUPPORTED", "FAIL_RESOLVE"};
  for (const char* n : nodes) in.nodes.push_back({n, n, "node-cloud", "{}", std::nullopt});
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    RunSummaryRow run;
    run.node_id = nodes[i % 3];
    run.domain = "vod";
    // Runs are a minute apart, oldest first: i = 0 ends 400 minutes before kNow and i = 399 one
    // minute before it.
    run.finished_ms = kNow - (400 - i) * 60000LL;
    // The text is derived from the number, so the two forms of the time cannot disagree. The
    // checks below do the same.
    run.finished_at = format_iso_ms(*run.finished_ms);
    run.run_type = i % 5 == 0 ? "targeted" : "full";
    in.runs.push_back(run);
  }
  for (int r = 0; r < 300; ++r) {
    // Every fiftieth resolver gets the suffix, six in all, for example "resolver-50_board".
    const std::string id = "resolver-" + std::to_string(r) + (r % 50 == 0 ? "_board" : "");
    for (int n = 0; n < 3; ++n) {
      for (int k = 0; k < 7; ++k) {
        RollupCheck c;
        c.resolver_id = id;
        c.node_id = nodes[n];
        c.domain = "vod";
        c.kind = "wasm";
        c.media_types = {"movie", "tv"};
        c.status = statuses[(rng() + r) % 7];
        // The remainder is below 86,400,000 ms, so each check falls within the 24 hours up to
        // kNow.
        c.checked_ms = kNow - static_cast<std::int64_t>(rng() % 86400000);
        c.checked_at = format_iso_ms(*c.checked_ms);
        c.latency_ms = 200 + static_cast<std::int64_t>(rng() % 5000);
        if (c.status != "PASS") c.error_message = "upstream answered 503 for " + id;
        in.checks.push_back(std::move(c));
      }
    }
    LifecycleRow row = LifecycleRow::initial("vod", id, kNow);
    // By the last digit of r, 30 resolvers are quarantined, 30 recovering and the other 240
    // active.
    row.state = r % 10 == 0 ? "QUARANTINED" : r % 10 == 1 ? "RECOVERING" : "ACTIVE";
    in.lifecycle.push_back(row);
  }
  // The loops above emit checks already grouped by resolver and node. Without the shuffle, a sort
  // would get nearly ordered input and look cheaper.
  std::shuffle(in.checks.begin(), in.checks.end(), rng);
  return in;
}

void BM_Rollup_build_rollup(benchmark::State& state) {
  const RollupInput in = make_rollup_input();
  for (auto _ : state) benchmark::DoNotOptimize(build_rollup(in));
}
BENCHMARK(BM_Rollup_build_rollup)->Name("Rollup/build_rollup")->Unit(benchmark::kMicrosecond);

void BM_Rollup_stable_sort(benchmark::State& state) {
  const RollupInput in = make_rollup_input();
  for (auto _ : state) {
    // The pointers are collected anew on each pass, because sorting the previous pass's result
    // would measure already sorted input.
    std::vector<const RollupCheck*> refs;
    refs.reserve(in.checks.size());
    for (const RollupCheck& c : in.checks) refs.push_back(&c);
    std::stable_sort(refs.begin(), refs.end(), [](const RollupCheck* a, const RollupCheck* b) {
      // Each compare result decides only when it is not zero, so node matters within one resolver
      // and time within one node. A missing time counts as 0 and sorts first; equal keys keep
      // their input order.
      if (int d = a->resolver_id.compare(b->resolver_id)) return d < 0;
      if (int d = a->node_id.compare(b->node_id)) return d < 0;
      return a->checked_ms.value_or(0) < b->checked_ms.value_or(0);
    });
    benchmark::DoNotOptimize(refs.data());
  }
}
BENCHMARK(BM_Rollup_stable_sort)->Name("Rollup/stable_sort")->Unit(benchmark::kMicrosecond);

// The fixed seed gives each caller the same million values, so the two format benchmarks, and
// through million_texts the two parse benchmarks, handle the same times.
std::vector<std::int64_t> million_times() {
  std::mt19937_64 rng(42);
  // The lower bound keeps the / 1000 and % 1000 split in BM_Time_strftime free of negative
  // remainders, and the upper bound keeps years to four digits.
  std::uniform_int_distribution<std::int64_t> dist(0, 253402300799999);  // years 1970 to 9999
  std::vector<std::int64_t> out(1000000);
  for (auto& t : out) t = dist(rng);
  return out;
}

void BM_Time_format(benchmark::State& state) {
  const auto times = million_times();
  for (auto _ : state) {
    for (std::int64_t t : times) benchmark::DoNotOptimize(format_iso_ms(t));
  }
}
BENCHMARK(BM_Time_format)->Name("Time/format_iso_ms")->Unit(benchmark::kMillisecond);

void BM_Time_strftime(benchmark::State& state) {
  const auto times = million_times();
  for (auto _ : state) {
    for (std::int64_t t : times) {
      // strftime has no milliseconds, so they are split off: 1700000000123 gives 1700000000
      // seconds and a remainder of 123, printed as ".123Z".
      const time_t secs = static_cast<time_t>(t / 1000);
      std::tm tm;
      gmtime_r(&secs, &tm);
      char buf[40];
      const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
      // strftime returns the length without the terminator, 19 here, so the fraction overwrites
      // the terminator. The whole text takes 24 characters plus a new terminator, well within the
      // 40 bytes.
      std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(t % 1000));
      benchmark::DoNotOptimize(std::string(buf));
    }
  }
}
BENCHMARK(BM_Time_strftime)->Name("Time/gmtime_strftime")->Unit(benchmark::kMillisecond);

std::vector<std::string> million_texts() {
  std::vector<std::string> out;
  out.reserve(1000000);
  for (std::int64_t t : million_times()) out.push_back(format_iso_ms(t));
  return out;
}

void BM_Time_parse(benchmark::State& state) {
  const auto texts = million_texts();
  for (auto _ : state) {
    for (const std::string& s : texts) benchmark::DoNotOptimize(parse_iso_ms(s));
  }
}
BENCHMARK(BM_Time_parse)->Name("Time/parse_iso_ms")->Unit(benchmark::kMillisecond);

void BM_Time_strptime(benchmark::State& state) {
  const auto texts = million_texts();
  for (auto _ : state) {
    for (const std::string& s : texts) {
      // Zeroed on each pass, since strptime sets only the fields its format names and timegm reads
      // the structure afterwards.
      std::tm tm{};
      const char* rest = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
      int ms = 0;
      // strptime returns the first unread character, or null on failure. At ".045Z" atoi reads 045
      // as 45 and stops at the Z; this gives milliseconds only because the fraction has three
      // digits.
      if (rest && *rest == '.') ms = std::atoi(rest + 1);
      // timegm reads the fields as UTC, where mktime would apply the local time zone.
      benchmark::DoNotOptimize(static_cast<std::int64_t>(timegm(&tm)) * 1000 + ms);
    }
  }
}
BENCHMARK(BM_Time_strptime)->Name("Time/strptime_timegm")->Unit(benchmark::kMillisecond);

// Near misses of every expression, in mixed case, with non-ASCII letters between them; nothing
// matches, so every expression reads the whole text.
std::string hostile_text() {
  const char* pieces[] = {"Returned No Stream Ur", "x0 matches", "0 matchesx", "0 Episode", "parse erro",
                          "failed to pars", "could not-parse", "invalid jso", "unexpected toke", "missing ke",
                          "decryp", "was", "webcryp", "crypto failur", "timeou", "timed ou", "etimedou",
                          "econnrese", "eai_agai", "und_err", "socket hang u", "temporarily unavailabl",
                          "service unavailabl", "bad gatewa", "gateway timeou", "invalid hl", "invalid playlis",
                          "invalid manifes", "non-media content-typ", "unexpected content-typ", "content-type ",
                          "decoy_still_imag", "caf\xC3\xA9 \xE2\x98\x85 ", "\xF0\x9F\x8E\xAC"};
  std::string text;
  std::mt19937 rng(1);
  while (text.size() < (1u << 20)) {
    text += pieces[rng() % std::size(pieces)];
    text += ' ';
  }
  // The loop may overshoot by part of a piece. Cutting to exactly 1 MiB, even inside a multi-byte
  // character, keeps the size that BM_Grep reports as bytes processed.
  text.resize(1u << 20);
  // "could not-parse" carries a "not", which after "content-type " would match; take it out.
  for (std::size_t p = text.find("not"); p != std::string::npos; p = text.find("not", p)) text[p + 1] = '0';
  return text;
}

void BM_Classify(benchmark::State& state) {
  const std::string text = hostile_text();
  ClassifyInput in;
  in.error_message = text;
  in.stage = "resolve";
  in.status = "FAIL";
  // Checked once before timing: a text that matched would no longer make every expression read to
  // the end.
  if (classify_failure(in).reason != "unknown error") state.SkipWithError("the hostile text matched");
  for (auto _ : state) benchmark::DoNotOptimize(classify_failure(in));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Classify)->Name("Classify/classify")->Unit(benchmark::kMillisecond);

// grep's ERE: the same expressions without the inline flag (-i says it) and with plain groups.
std::string grep_patterns() {
  std::string out;
  auto add = [&out](const re2::RE2& re) {
    // Drops the four characters of the leading flag, so each expression must begin with it or lose
    // real text.
    std::string p = re.pattern().substr(4);
    // Turns "(?:a|b)" into "(a|b)". The search resumes at the kept parenthesis, so a group opening
    // directly inside another is found as well.
    for (std::size_t i = p.find("(?:"); i != std::string::npos; i = p.find("(?:", i)) p.erase(i + 1, 2);
    // grep -f takes one pattern per line.
    out += p + "\n";
  };
  for (const auto& s : patterns().structural) add(*s.re);
  for (const auto& re : patterns().transient) add(*re);
  for (const auto& re : patterns().probe_rejected) add(*re);
  return out;
}

void BM_Grep(benchmark::State& state) {
  const auto dir = std::filesystem::temp_directory_path() / ("zelvik_health_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of the statement, so the file is complete before grep
  // opens it. The added word is the stage BM_Classify passes, and the single newline makes the
  // text one line.
  std::ofstream(dir / "text") << hostile_text() << " resolve\n";
  std::ofstream(dir / "patterns") << grep_patterns();
  const std::string command = "LC_ALL=C grep -ciE -f '" + (dir / "patterns").string() + "' '" + (dir / "text").string() + "'";
  for (auto _ : state) {
    FILE* pipe = popen(command.c_str(), "r");
    char buf[32] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, pipe);
    pclose(pipe);
    // grep -c prints the number of matching lines, so "0" is the expected output. The exit status
    // would not do as a test, because grep also returns nonzero when nothing matches.
    if (n == 0 || buf[0] != '0') state.SkipWithError("grep found a match or did not run");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (1u << 20)));
  std::filesystem::remove_all(dir);
}
// The work happens in a child process, which this process's CPU time would leave out, so wall time
// is used.
BENCHMARK(BM_Grep)->Name("Classify/grep")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

/*
 * Checks the two limits put on outgoing requests: a budget shared by all copies of one object, and
 * a cap on permits held at once per host. A host name is first reduced to a key, so different
 * spellings draw on the same count. A permit gives its unit back when it is destroyed or assigned
 * over, even after its limiter is gone. The small tests fix each rule with exact counts, and the
 * last one runs both limits together under many threads.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zelvik/http/limits.hpp"

using namespace zelvik::http;

TEST(HttpError, DisplayTexts) {
  EXPECT_EQ(HttpError::budget_exhausted().message(), "request budget exhausted");
  EXPECT_EQ(HttpError::per_host_limit("cdn.example").message(),
            "per-host concurrency limit for cdn.example");
}

TEST(RequestBudget, CountsOverAllCopies) {
  const RequestBudget empty(0);
  // consume() answers with an error on refusal and with nullopt on success. A refused call must
  // not take the unsigned count below zero, where it would wrap to a huge number.
  EXPECT_EQ(empty.consume(), HttpError::budget_exhausted());
  EXPECT_EQ(empty.remaining(), 0u);

  const RequestBudget budget(16);
  const RequestBudget copy = budget;
  // Odd rounds draw on the original and even rounds on the copy, eight each, which together empty
  // the 16.
  for (int i = 0; i < 16; ++i) EXPECT_EQ((i % 2 ? budget : copy).consume(), std::nullopt) << i;
  EXPECT_EQ(budget.consume(), HttpError::budget_exhausted());
  EXPECT_EQ(copy.consume(), HttpError::budget_exhausted());
  EXPECT_EQ(budget.remaining(), 0u);
}

TEST(NormalizeHostKey, Table) {
  // White space is trimmed first, then trailing dots, so dots alone give an empty key. The literal
  // before "CDN" is split because C and D are hex digits and would be read as part of the \x80
  // escape.
  const struct {
    const char* host;
    const char* key;
  } cases[] = {
      {"Example.COM", "example.com"},
      {"  example.com.. \t", "example.com"},
      {"\xE3\x80\x80" "CDN.Example.", "cdn.example"},  // ideographic space is White_Space
      {"\xC3\x84PFEL.de", "\xC3\xA4pfel.de"},          // full Unicode lower-casing
      {"", ""},
      {"...", ""},
      {"[::1]", "[::1]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_host_key(c.host), c.key) << c.host;
    // A key must normalize to itself, so passing one back in finds the same count.
    EXPECT_EQ(normalize_host_key(normalize_host_key(c.host)), c.key) << c.host;
  }
}

TEST(PerHostLimiter, LimitsPerKeyAndReleasesOnDrop) {
  const PerHostLimiter limiter(6);
  std::vector<PerHostPermit> permits;
  const char* spellings[] = {"cdn.example", "CDN.example", " cdn.example ", "cdn.example.",
                             "Cdn.Example..", "cdn.EXAMPLE"};
  for (const char* host : spellings) {
    auto r = limiter.try_acquire(host);
    ASSERT_TRUE(std::holds_alternative<PerHostPermit>(r)) << host;
    permits.push_back(std::move(std::get<PerHostPermit>(r)));
  }
  EXPECT_EQ(limiter.in_flight("cdn.example"), 6u);
  const auto refused = limiter.try_acquire("CDN.EXAMPLE.");
  ASSERT_TRUE(std::holds_alternative<HttpError>(refused));
  // The error names the normalized key, not the spelling that was asked for.
  EXPECT_EQ(std::get<HttpError>(refused).message(), "per-host concurrency limit for cdn.example");
  EXPECT_EQ(limiter.in_flight("cdn.example"), 6u);

  // Other hosts are counted apart.
  auto other = limiter.try_acquire("cdn.example.org");
  ASSERT_TRUE(std::holds_alternative<PerHostPermit>(other));
  EXPECT_EQ(limiter.active_keys(), 2u);

  permits.pop_back();
  // One slot came free, so this succeeds. The temporary permit is returned at the end of the
  // statement, leaving five out.
  EXPECT_TRUE(std::holds_alternative<PerHostPermit>(limiter.try_acquire("cdn.example")));
  permits.clear();
  EXPECT_EQ(limiter.in_flight("cdn.example"), 0u);
  other = limiter.try_acquire("x");  // the replaced permit is returned
  EXPECT_EQ(limiter.in_flight("cdn.example.org"), 0u);
  // Only "x" is left: a host whose count falls to zero loses its entry, so the table does not grow
  // with every host ever seen.
  EXPECT_EQ(limiter.active_keys(), 1u);
}

TEST(PerHostLimiter, LimitZeroActsAsOneAndPermitsOutliveTheLimiter) {
  std::optional<PerHostPermit> permit;
  {
    const PerHostLimiter limiter(0);
    // A limit of zero is raised to one; otherwise no request could ever get a permit.
    EXPECT_EQ(limiter.limit(), 1u);
    auto first = limiter.try_acquire("h");
    ASSERT_TRUE(std::holds_alternative<PerHostPermit>(first));
    EXPECT_TRUE(std::holds_alternative<HttpError>(limiter.try_acquire("h")));
    // Moved out of the block so that the permit is still held when the limiter is destroyed.
    permit.emplace(std::move(std::get<PerHostPermit>(first)));
  }
  EXPECT_EQ(permit->key(), "h");
  permit.reset();  // returns its count to state the limiter no longer owns
}

// Many threads over a few hosts written in several spellings: no host ever has more permits
// out than the limit, every unit of a shared budget is spent exactly once, and the counts end
// empty.
TEST(PerHostLimiter, StressWithBudget) {
  constexpr std::size_t kLimit = 3;
  constexpr int kThreads = 16;
  constexpr int kRounds = 4000;
  // 16 threads of 4000 rounds make 64000 attempts, well over 20000, so the budget must run dry and
  // `spent` must equal it exactly.
  constexpr std::size_t kBudget = 20000;
  const PerHostLimiter limiter(kLimit);
  const RequestBudget budget(kBudget);
  const std::array<const char*, 4> hosts = {"a.example", "b.example", "c.example", "d.example"};
  const std::array<const char*, 4> spellings_a = {"a.example", "A.EXAMPLE.", " a.Example", "a.example.."};
  // Indexed by host, not by spelling, so all forms of a.example add to the same counter.
  std::array<std::atomic<int>, 4> holding{};
  std::atomic<int> worst{0};
  std::atomic<std::size_t> spent{0};
  std::atomic<std::size_t> refused{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (!budget.consume()) spent.fetch_add(1);
        const int h = (t + i) % 4;
        const char* host = h == 0 ? spellings_a[i % 4] : hosts[h];
        auto r = limiter.try_acquire(host);
        if (auto* permit = std::get_if<PerHostPermit>(&r)) {
          const int now = holding[h].fetch_add(1) + 1;
          int seen = worst.load();
          // Raises the maximum without a lock: a failed exchange reloads `seen`, and the loop ends
          // once the stored value is at least `now`.
          while (now > seen && !worst.compare_exchange_weak(seen, now)) {}
          // Giving up the processor while holding a permit makes threads overlap, so that the
          // limit is reached.
          if (i % 7 == 0) std::this_thread::yield();
          // Lowered before the permit is returned. The other way round, another thread could take
          // the freed slot first and `worst` would show more than the limit.
          holding[h].fetch_sub(1);
          if (i % 2) {
            PerHostPermit moved = std::move(*permit);  // the moved-from permit returns nothing
            (void)moved;
          }
        } else {
          refused.fetch_add(1);
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_LE(worst.load(), static_cast<int>(kLimit));
  EXPECT_GT(refused.load(), 0u) << "the limit was never reached; the test proves little";
  EXPECT_EQ(spent.load(), kBudget);
  EXPECT_EQ(budget.remaining(), 0u);
  EXPECT_EQ(limiter.active_keys(), 0u);
  for (const char* h : hosts) EXPECT_EQ(limiter.in_flight(h), 0u);
}

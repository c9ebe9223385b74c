// Two shared counters that bound outbound traffic: a request budget per engine call and a
// limit on requests in flight per host. Neither ever waits.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zelvik/http/error.hpp"

namespace zelvik::http {

// How many requests one call may still make. Copies share the count, which only goes down.
class RequestBudget {
 public:
  explicit RequestBudget(std::size_t units);

  // Takes one unit, or BudgetExhausted when none is left.
  std::optional<HttpError> consume() const;
  std::size_t remaining() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The per-host key: surrounding white space removed, full Unicode lower-casing, trailing dots
// removed.
std::string normalize_host_key(std::string_view host);

class PerHostLimiter;

// One in-flight request to one host; destroying it gives the count back. It keeps the limiter's
// counts alive, so it may outlive the limiter.
class PerHostPermit {
 public:
  PerHostPermit(PerHostPermit&& other) noexcept = default;
  PerHostPermit& operator=(PerHostPermit&& other) noexcept;
  PerHostPermit(const PerHostPermit&) = delete;
  PerHostPermit& operator=(const PerHostPermit&) = delete;
  ~PerHostPermit();

  const std::string& key() const noexcept { return key_; }

 private:
  friend class PerHostLimiter;
  struct Inner;
  PerHostPermit(std::shared_ptr<Inner> inner, std::string key)
      : inner_(std::move(inner)), key_(std::move(key)) {}
  void release() noexcept;

  std::shared_ptr<Inner> inner_;
  std::string key_;
};

// Counts requests in flight per host key, up to a limit. Copies share the counts.
class PerHostLimiter {
 public:
  // A limit of 0 counts as 1.
  explicit PerHostLimiter(std::size_t limit);

  // A permit for the host's key, or PerHostLimit with the key when the limit is reached.
  std::variant<PerHostPermit, HttpError> try_acquire(std::string_view host) const;

  std::size_t limit() const noexcept;
  // Permits now out for the host's key.
  std::size_t in_flight(std::string_view host) const;
  // Keys with permits out; a key leaves when its last permit is returned.
  std::size_t active_keys() const;

 private:
  std::shared_ptr<PerHostPermit::Inner> inner_;
};

}  // namespace zelvik::http

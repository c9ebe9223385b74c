/*
 * Bounds requests in two ways: a budget of units that only goes down, and a count of permits in
 * flight per host. Neither waits; a caller over the limit gets an error at once. Each keeps its
 * state behind a shared_ptr and a mutex, and a permit shares the limiter's state, so it can still
 * give its place back after the limiter is gone.
 */
#include "zelvik/http/limits.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "zelvik/support/text.hpp"

namespace zelvik::http {

struct RequestBudget::State {
  std::mutex mutex;
  std::size_t units;
};

RequestBudget::RequestBudget(std::size_t units) : state_(std::make_shared<State>()) {
  state_->units = units;
}

// Test and decrement happen under one lock, so two threads can't both take the last unit.
std::optional<HttpError> RequestBudget::consume() const {
  const std::lock_guard lock(state_->mutex);
  if (state_->units == 0) return HttpError::budget_exhausted();
  --state_->units;
  return std::nullopt;
}

std::size_t RequestBudget::remaining() const {
  const std::lock_guard lock(state_->mutex);
  return state_->units;
}

// Makes spellings of one host share a count: " Example.COM. " becomes "example.com".
std::string normalize_host_key(std::string_view host) {
  std::string key = support::to_lower(support::trim(host));
  while (!key.empty() && key.back() == '.') key.pop_back();
  return key;
}

struct PerHostPermit::Inner {
  explicit Inner(std::size_t max) : limit(std::max<std::size_t>(max, 1)) {}

  const std::size_t limit;
  mutable std::mutex mutex;
  std::unordered_map<std::string, std::size_t> counts;  // only keys above zero
};

PerHostPermit& PerHostPermit::operator=(PerHostPermit&& other) noexcept {
  if (this != &other) {
    // Gives back the permit held so far; overwriting it would leave its host's count raised for
    // good.
    release();
    inner_ = std::move(other.inner_);
    key_ = std::move(other.key_);
  }
  return *this;
}

PerHostPermit::~PerHostPermit() { release(); }

void PerHostPermit::release() noexcept {
  if (!inner_) return;
  {
    const std::lock_guard lock(inner_->mutex);
    const auto it = inner_->counts.find(key_);
    if (it != inner_->counts.end()) {
      if (it->second > 0) --it->second;
      // Dropping keys at zero keeps the map from growing with each host ever contacted, and makes
      // its size the number active_keys reports.
      if (it->second == 0) inner_->counts.erase(it);
    }
  }
  // Marks the permit as released, so a second call does nothing. It stays outside the lock's scope
  // because this may be the last reference, which destroys the mutex.
  inner_.reset();
}

PerHostLimiter::PerHostLimiter(std::size_t limit)
    : inner_(std::make_shared<PerHostPermit::Inner>(limit)) {}

std::variant<PerHostPermit, HttpError> PerHostLimiter::try_acquire(std::string_view host) const {
  std::string key = normalize_host_key(host);
  {
    const std::lock_guard lock(inner_->mutex);
    auto& count = inner_->counts[key];
    if (count >= inner_->limit) {
      // operator[] may just have added the key; the limit is at least 1, so it was there.
      return HttpError::per_host_limit(std::move(key));
    }
    ++count;
  }
  return PerHostPermit(inner_, std::move(key));
}

std::size_t PerHostLimiter::limit() const noexcept { return inner_->limit; }

// Looks up with find, as operator[] would add a zero entry for a host merely asked about.
std::size_t PerHostLimiter::in_flight(std::string_view host) const {
  const std::string key = normalize_host_key(host);
  const std::lock_guard lock(inner_->mutex);
  const auto it = inner_->counts.find(key);
  return it == inner_->counts.end() ? 0 : it->second;
}

std::size_t PerHostLimiter::active_keys() const {
  const std::lock_guard lock(inner_->mutex);
  return inner_->counts.size();
}

}  // namespace zelvik::http

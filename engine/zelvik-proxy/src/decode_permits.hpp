// The proxy-wide limit on guest segment decodings running at once. A permit is taken on the
// request's worker and released on the blocking pool when the decoding ends, so the count is
// shared between threads; a waiter is woken on its own worker.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "runtime.hpp"

namespace zelvik::proxy {

class DecodePermits : public std::enable_shared_from_this<DecodePermits> {
 public:
  // Gives its permit back when dropped.
  class Permit {
   public:
    Permit() = default;
    explicit Permit(std::shared_ptr<DecodePermits> owner) : owner_(std::move(owner)) {}
    Permit(Permit&&) noexcept = default;
    Permit& operator=(Permit&& other) noexcept {
      release();
      owner_ = std::move(other.owner_);
      return *this;
    }
    ~Permit() { release(); }
    explicit operator bool() const noexcept { return owner_ != nullptr; }
    void release() {
      if (auto owner = std::move(owner_)) owner->give_back();
    }

   private:
    std::shared_ptr<DecodePermits> owner_;
  };

  explicit DecodePermits(std::size_t permits) : available_(permits) {}

  // Waits for a permit. When `abort` fires first the wait ends with an empty permit and no
  // permit is taken (one granted in the meantime goes back).
  asio::awaitable<Permit> acquire(std::shared_ptr<Abort> abort);

  // A permit when one is free now, without waiting.
  Permit try_acquire() {
    std::lock_guard lock(mu_);
    if (available_ == 0) return {};
    --available_;
    return Permit(shared_from_this());
  }

  std::size_t available() const {
    std::lock_guard lock(mu_);
    return available_;
  }
  std::size_t waiting() const {
    std::lock_guard lock(mu_);
    return waiters_.size();
  }

 private:
  struct Waiter {
    explicit Waiter(const asio::any_io_executor& ex)
        : ex(ex), timer(ex, std::chrono::steady_clock::time_point::max()) {}
    asio::any_io_executor ex;
    asio::steady_timer timer;  // touched on `ex` only
    bool granted = false;      // under mu_
    bool abandoned = false;    // under mu_
  };

  void give_back();

  mutable std::mutex mu_;
  std::size_t available_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace zelvik::proxy

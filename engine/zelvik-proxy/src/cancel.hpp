// A cancellation token shared between the engine threads that close sessions or stop the
// server and the proxy's request tasks that wait on them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zelvik::proxy {

class CancelToken : public std::enable_shared_from_this<CancelToken> {
 public:
  // Unregisters its callback when destroyed; once the destructor has returned the callback is
  // neither running nor going to run.
  class Registration {
   public:
    Registration() = default;
    Registration(std::shared_ptr<CancelToken> token, std::uint64_t id)
        : token_(std::move(token)), id_(id) {}
    Registration(Registration&& other) noexcept = default;
    Registration& operator=(Registration&& other) noexcept {
      reset();
      token_ = std::move(other.token_);
      id_ = other.id_;
      return *this;
    }
    ~Registration() { reset(); }
    void reset() {
      if (token_) token_->unregister(id_);
      token_.reset();
    }

   private:
    std::shared_ptr<CancelToken> token_;
    std::uint64_t id_ = 0;
  };

  static std::shared_ptr<CancelToken> make() { return std::make_shared<CancelToken>(); }

  // Runs every registered callback once. Callbacks run under the token's lock, so they must
  // only hand work on (post to an executor, stop an io_context) and never block.
  void cancel() {
    std::lock_guard lock(mu_);
    if (cancelled_) return;
    cancelled_ = true;
    for (auto& [id, fn] : callbacks_) fn();
    callbacks_.clear();
  }

  bool cancelled() const {
    std::lock_guard lock(mu_);
    return cancelled_;
  }

  // Calls `fn` when the token is cancelled, at once when it already is.
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (cancelled_) {
      fn();
      return {};
    }
    const std::uint64_t id = ++next_id_;
    callbacks_.emplace(id, std::move(fn));
    return Registration(shared_from_this(), id);
  }

 private:
  void unregister(std::uint64_t id) {
    std::lock_guard lock(mu_);
    callbacks_.erase(id);
  }

  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::function<void()>> callbacks_;
};

}  // namespace zelvik::proxy

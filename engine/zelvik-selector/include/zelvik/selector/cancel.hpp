// The cancellation token of one selection: copies share one state, and cancelling any copy
// cancels them all and runs the callbacks waiting on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zelvik_selector {

class CancellationToken {
  struct State {
    std::mutex mu;
    bool cancelled = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::function<void()>> callbacks;
  };

 public:
  // Removes its callback when destroyed; after that the callback neither runs nor will run.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept
        : state_(std::move(other.state_)), id_(other.id_) {}
    Registration& operator=(Registration&& other) noexcept {
      reset();
      state_ = std::move(other.state_);
      id_ = other.id_;
      return *this;
    }
    ~Registration() { reset(); }
    void reset() {
      if (!state_) return;
      std::lock_guard lock(state_->mu);
      state_->callbacks.erase(id_);
      state_.reset();
    }

   private:
    friend class CancellationToken;
    Registration(std::shared_ptr<State> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    std::shared_ptr<State> state_;
    std::uint64_t id_ = 0;
  };

  CancellationToken() : state_(std::make_shared<State>()) {}

  // Callbacks run under the token's lock: they must only hand work on, never block.
  void cancel() const {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    for (auto& [id, fn] : state_->callbacks) fn();
    state_->callbacks.clear();
  }

  bool is_cancelled() const {
    std::lock_guard lock(state_->mu);
    return state_->cancelled;
  }

  // Calls `fn` once when the token is cancelled; at once when it already is.
  [[nodiscard]] Registration on_cancel(std::function<void()> fn) const {
    std::lock_guard lock(state_->mu);
    if (state_->cancelled) {
      fn();
      return {};
    }
    const std::uint64_t id = ++state_->next_id;
    state_->callbacks.emplace(id, std::move(fn));
    return Registration(state_, id);
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zelvik_selector

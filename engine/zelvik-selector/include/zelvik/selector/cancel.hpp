// The cancellation token of one selection: copies share one flag, and cancelling any copy
// cancels them all.
#pragma once

#include <atomic>
#include <memory>

namespace zelvik_selector {

class CancellationToken {
 public:
  CancellationToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

  void cancel() const noexcept { flag_->store(true); }
  bool is_cancelled() const noexcept { return flag_->load(); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace zelvik_selector

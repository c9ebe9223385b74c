/*
 * Keeps used string buffers so that later bodies can reuse their memory. A buffer leaves through
 * take, is filled by the caller, and goes into share, whose deleter passes it to give_back once
 * the last reader is done. The idle list and its byte count change together under one mutex.
 */
#include "body_pool.hpp"

#include <utility>

namespace zelvik::proxy {

std::string BodyPool::take(std::size_t capacity) {
  std::lock_guard lock(mu_);
  if (idle_.empty()) return {};
  // The smallest buffer that fits, else the largest (it grows the least).
  std::size_t pick = 0;
  bool fits = false;
  for (std::size_t i = 0; i < idle_.size(); ++i) {
    const std::size_t have = idle_[i].capacity();
    const std::size_t best = idle_[pick].capacity();
    if (have >= capacity) {
      // For a request of 100 with idle capacities 50, 300 and 120, pick moves from 50 to 300 and
      // then to 120.
      if (!fits || have < best) pick = i;
      fits = true;
    } else if (!fits && have > best) {
      pick = i;
    }
  }
  std::string buffer = std::move(idle_[pick]);
  idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(pick));
  idle_bytes_ -= buffer.capacity();
  // Growing a buffer that is too small would copy its stale contents.
  if (buffer.capacity() < capacity) buffer.clear();
  return buffer;
}

std::shared_ptr<const std::string> BodyPool::share(std::string body) {
  return std::shared_ptr<const std::string>(
      new std::string(std::move(body)), [pool = shared_from_this()](const std::string* p) {
        std::unique_ptr<std::string> owned(const_cast<std::string*>(p));
        pool->give_back(std::move(*owned));
      });
}

std::size_t BodyPool::idle_buffers() {
  std::lock_guard lock(mu_);
  return idle_.size();
}

void BodyPool::give_back(std::string buffer) {
  const std::size_t size = buffer.capacity();
  std::lock_guard lock(mu_);
  if (idle_.size() >= kMaxBuffers || idle_bytes_ + size > kMaxBytes) return;
  idle_bytes_ += size;
  idle_.push_back(std::move(buffer));
}

}  // namespace zelvik::proxy

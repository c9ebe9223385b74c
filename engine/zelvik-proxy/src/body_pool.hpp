// Recycled buffers for fetched bodies. A body of a few megabytes is a fresh memory mapping when
// allocated anew, and faulting its pages in costs more than decrypting the body; a buffer that
// served an earlier body is already mapped.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zelvik::proxy {

class BodyPool : public std::enable_shared_from_this<BodyPool> {
 public:
  // Idle buffers kept at most, in count and in bytes of capacity together.
  static constexpr std::size_t kMaxBuffers = 8;
  static constexpr std::size_t kMaxBytes = 32 * 1024 * 1024;

  // A buffer whose capacity is at least `capacity` when one is idle, else the largest idle one
  // or a new one. Its size and contents are left as they were: the reader overwrites them.
  std::string take(std::size_t capacity);
  // Shares `body`; its buffer comes back to the pool when the last holder lets go.
  std::shared_ptr<const std::string> share(std::string body);

  std::size_t idle_buffers();

 private:
  void give_back(std::string buffer);

  std::mutex mu_;
  std::vector<std::string> idle_;
  std::size_t idle_bytes_ = 0;
};

}  // namespace zelvik::proxy

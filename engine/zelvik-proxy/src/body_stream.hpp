// A response body that is sent while it arrives: a bounded channel between the task that
// reads upstream and the connection that writes to the player. Both ends live on the
// connection's worker, a single thread, so the channel needs no lock.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "runtime.hpp"

namespace zelvik::proxy {

class BodyChannel {
 public:
  // An upstream read failure: the player's body is aborted at this point.
  struct IoError {
    std::string text;
  };
  using Item = std::variant<std::string, IoError>;

  BodyChannel(const asio::any_io_executor& ex, std::size_t capacity)
      : capacity_(capacity),
        readable_(ex, std::chrono::steady_clock::time_point::max()),
        writable_(ex, std::chrono::steady_clock::time_point::max()) {}

  // Queues an item, waiting while the channel is full. False when the receiving end is gone
  // or the sender was stopped; the item is then dropped.
  asio::awaitable<bool> send(Item item);
  // The sending end is gone: the receiver gets what is queued, then the end of the body.
  void close_sender();
  // Ends a send that waits (the session was closed).
  void stop_sender();

  // Moves the next item into `out`; false at the end of the body.
  asio::awaitable<bool> receive(Item& out);
  // The receiving end is gone (the player left): sends fail from now on.
  void close_receiver();

  std::size_t queued() const noexcept { return items_.size(); }

 private:
  std::size_t capacity_;
  std::deque<Item> items_;
  bool sender_closed_ = false;
  bool sender_stopped_ = false;
  bool receiver_closed_ = false;
  asio::steady_timer readable_;
  asio::steady_timer writable_;
};

// The receiving end as a response holds it; dropping the last copy closes it, so a response
// that is never sent still releases its pump.
struct BodyStream {
  explicit BodyStream(std::shared_ptr<BodyChannel> channel) : channel(std::move(channel)) {}
  ~BodyStream() { channel->close_receiver(); }
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  std::shared_ptr<BodyChannel> channel;
};

}  // namespace zelvik::proxy

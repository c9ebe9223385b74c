// The streamed body: its channel, and the connection side that writes it with Beast.
#include "body_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/http.hpp>
#include <charconv>

#include "stream_write.hpp"

namespace zelvik::proxy {

namespace beast = boost::beast;
namespace bhttp = beast::http;

// Waits in a loop because a wake-up carries no meaning of its own: the timers are set to the far
// end of time, and cancelling one only makes the waiter look at the queue and the flags again.
asio::awaitable<bool> BodyChannel::send(Item item) {
  while (items_.size() >= capacity_ && !receiver_closed_ && !sender_stopped_) {
    boost::system::error_code ec;
    co_await writable_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Tested after the wait as well as in it, so an item is refused after a close or stop even when
  // the queue has room.
  if (receiver_closed_ || sender_stopped_) co_return false;
  items_.push_back(std::move(item));
  readable_.cancel();
  co_return true;
}

void BodyChannel::close_sender() {
  sender_closed_ = true;
  readable_.cancel();
}

void BodyChannel::stop_sender() {
  sender_stopped_ = true;
  writable_.cancel();
}

asio::awaitable<bool> BodyChannel::receive(Item& out) {
  while (items_.empty() && !sender_closed_) {
    boost::system::error_code ec;
    co_await readable_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  // Reached with an empty queue only once the sender has closed; items queued before close_sender
  // are still handed out first.
  if (items_.empty()) co_return false;
  out = std::move(items_.front());
  items_.pop_front();
  // A slot is free now, so a send waiting on a full queue can go on.
  writable_.cancel();
  co_return true;
}

void BodyChannel::close_receiver() {
  if (receiver_closed_) return;
  receiver_closed_ = true;
  // Queued chunks are freed at once, and the cancel below wakes a waiting send, which then returns
  // false.
  items_.clear();
  writable_.cancel();
}

// Sends the header, then one write per chunk, then an empty last write that ends the message. The
// result tells whether the connection can carry another request. The response must hold a stream.
asio::awaitable<bool> write_streamed(beast::tcp_stream& stream, const Response& response,
                                     unsigned version, bool keep_alive) {
  auto& channel = *response.stream->channel;
  auto abort_connection = [&stream] {
    beast::error_code ignored;
    stream.socket().close(ignored);
  };

  bhttp::response<bhttp::buffer_body> res;
  res.version(version);
  res.result(response.status);
  if (bhttp::int_to_status(response.status) == bhttp::status::unknown) res.reason("Unknown");
  if (response.content_type) res.set(bhttp::field::content_type, *response.content_type);
  if (response.content_range) res.set(bhttp::field::content_range, *response.content_range);
  if (response.accept_ranges) res.set(bhttp::field::accept_ranges, *response.accept_ranges);
  if (response.cache_control) res.set(bhttp::field::cache_control, *response.cache_control);
  std::optional<std::uint64_t> announced;
  if (response.stream_length) {
    std::uint64_t n = 0;
    const auto& text = *response.stream_length;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be a number: "120" announces 120 bytes, while "120x" or an overflowing
    // value counts as no length and falls through to the choices below.
    if (ec == std::errc() && end == text.data() + text.size()) announced = n;
  }
  if (announced) {
    res.content_length(*announced);
  } else if (version >= 11) {
    res.chunked(true);
  } else {
    keep_alive = false;  // the end of the connection ends the body
  }
  res.keep_alive(keep_alive);
  res.body().data = nullptr;
  res.body().more = true;

  bhttp::response_serializer<bhttp::buffer_body> sr{res};
  auto [hec, hn] = co_await bhttp::async_write_header(stream, sr, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return false;

  std::uint64_t written = 0;
  enum class End { Done, Abort, Failed } end = End::Done;
  BodyChannel::Item item;
  for (;;) {
    // False means the queue is drained and the sender closed, so end stays Done.
    if (!co_await channel.receive(item)) break;
    if (std::holds_alternative<BodyChannel::IoError>(item)) {
      end = End::Abort;
      break;
    }
    const auto& chunk = std::get<std::string>(item);
    // In chunked coding a chunk of size zero marks the end of the body, so empty items must not be
    // written.
    if (chunk.empty()) continue;
    written += chunk.size();
    // Checked before the write, so the excess never goes out: with 10 announced and two chunks of
    // 6, the second raises written to 12 and aborts after 6 bytes.
    if (announced && written > *announced) {
      end = End::Abort;
      break;
    }
    // Beast takes a plain void pointer and no ownership; item holds the bytes until the write
    // below has completed.
    res.body().data = const_cast<char*>(chunk.data());
    res.body().size = chunk.size();
    res.body().more = true;
    auto [ec, n] = co_await bhttp::async_write(stream, sr, asio::as_tuple(asio::use_awaitable));
    // Beast reports need_buffer when it has used up this chunk and more is still true; that is the
    // normal outcome here.
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) {
      end = End::Failed;
      break;
    }
  }
  // A body that stopped early (session closed, upstream gone) must not look complete.
  if (end == End::Done && announced && written != *announced) end = End::Abort;
  if (end == End::Abort) abort_connection();
  if (end != End::Done) co_return false;
  res.body().data = nullptr;
  res.body().size = 0;
  // With more off, the serializer can finish the message, which in chunked coding includes the
  // final chunk.
  res.body().more = false;
  auto [ec, n] = co_await bhttp::async_write(stream, sr, asio::as_tuple(asio::use_awaitable));
  if (ec == bhttp::error::need_buffer) ec = {};
  co_return !ec && keep_alive;
}

}  // namespace zelvik::proxy

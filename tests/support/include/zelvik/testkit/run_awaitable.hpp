// Runs one coroutine on a test's own io_context until its result is in, and no further: an open
// upstream response keeps its hop timer pending there, which a plain run() would wait out.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <exception>
#include <optional>
#include <utility>

namespace zelvik::testkit {

namespace detail {
template <class T>
boost::asio::awaitable<void> store_result(boost::asio::awaitable<T> work, std::optional<T>* out) {
  out->emplace(co_await std::move(work));
}
}  // namespace detail

// The coroutine's result; an exception it throws comes out here.
template <class T>
T run_awaitable(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  std::optional<T> out;
  boost::asio::co_spawn(io, detail::store_result(std::move(work), &out), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.restart();
  while (!out && io.run_one()) {
  }
  return std::move(*out);
}

}  // namespace zelvik::testkit

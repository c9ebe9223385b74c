// The proxy runtime (two Asio workers and a blocking pool) as the request handlers see it, and
// the race of a wait against a session's cancellation token. Asio only; Beast stays in the files
// that speak HTTP.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "body_pool.hpp"
#include "inner.hpp"

namespace zelvik::http {
struct UpstreamTls;
class UpstreamPool;
}

namespace zelvik::proxy {

namespace asio = boost::asio;

using http::UpstreamTls;  // TLS client settings of upstream hops, made once per runtime

// Two workers, each an event loop of its own thread with a share of the connections: a
// connection's reads then resume on the thread that polled them, with no hand-over between
// threads for each of the many small TLS reads of a body.
struct Runtime {
  Runtime();
  ~Runtime();

  // Declared first so that they outlive the event loops, whose destruction drops the tasks
  // that still use them.
  asio::thread_pool blocking{4};
  std::shared_ptr<UpstreamTls> tls;
  std::shared_ptr<BodyPool> bodies = std::make_shared<BodyPool>();
  // `first` goes before `second`: its acceptor's pending accept holds a socket of `second`.
  asio::io_context second{1};
  asio::io_context first{1};
  std::atomic<bool> second_running{false};
  // Idle upstream connections, kept between a player's segment requests; closed by the
  // destructor while the event loops still exist (requests under way may hold the pool longer).
  std::shared_ptr<http::UpstreamPool> upstream_pool;
};

// What every request handler works with.
struct RequestCtx {
  std::shared_ptr<Inner> inner;
  Runtime* rt = nullptr;
};

// Stops an abandoned piece of work: set on the request's worker, fired there when the session's
// token wins a race, so that the work closes its connection and gives its permit back.
struct Abort {
  bool fired = false;
  std::function<void()> hook;

  void fire() {
    fired = true;
    if (hook) {
      auto h = std::move(hook);
      hook = nullptr;
      h();
    }
  }
};

// Runs `work` beside a wait on `token`: the work's result, or nothing when the token is
// cancelled first (then `abort` is fired and the work's result, if it ever comes, is dropped).
// Must be awaited on a single-threaded worker; the work runs on the same one.
template <class T>
asio::awaitable<std::optional<T>> race_token(std::shared_ptr<CancelToken> token,
                                             std::shared_ptr<Abort> abort,
                                             asio::awaitable<T> work) {
  auto ex = co_await asio::this_coro::executor;
  struct State {
    explicit State(const asio::any_io_executor& ex)
        : timer(ex, std::chrono::steady_clock::time_point::max()) {}
    asio::steady_timer timer;
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    bool cancelled = false;
  };
  auto st = std::make_shared<State>(ex);
  if (token->cancelled()) {
    abort->fire();
    co_return std::nullopt;
  }
  auto reg = token->on_cancel([st, abort, ex] {
    asio::post(ex, [st, abort] {
      if (st->done) return;
      st->done = st->cancelled = true;
      abort->fire();
      st->timer.cancel();
    });
  });
  asio::co_spawn(ex, std::move(work), [st](std::exception_ptr e, T value) {
    if (st->done) return;
    st->done = true;
    if (e) st->error = e;
    else st->result.emplace(std::move(value));
    st->timer.cancel();
  });
  while (!st->done) {
    boost::system::error_code ec;
    co_await st->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  if (st->error) std::rethrow_exception(st->error);
  if (st->cancelled) co_return std::nullopt;
  co_return std::move(st->result);
}

}  // namespace zelvik::proxy

// Start-up, the proxy thread with its runtime, the accept loop and HTTP/1.1 connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <openssl/crypto.h>
#include <system_error>
#include <thread>

#include "body_file.hpp"
#include "handlers.hpp"
#include "stream_write.hpp"
#include "upstream.hpp"

namespace zelvik::proxy {

namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

Runtime::Runtime() : upstream_pool(http::make_upstream_pool()) {}
Runtime::~Runtime() { http::close_upstream_pool(*upstream_pool); }

namespace {

// Exiting the process runs OpenSSL's clean-up, which would pull the library from under a proxy
// thread still freeing its TLS context (a crash at exit). So exit stops every proxy thread and
// waits for it, for a bounded time. Never destroyed: a thread that outlives the wait still leaves.
class ThreadCensus {
 public:
  static ThreadCensus& get() {
    static auto* census = new ThreadCensus;
    return *census;
  }

  std::uint64_t enter(std::shared_ptr<CancelToken> token) {
    std::lock_guard lock(mu_);
    live_.emplace(++next_id_, std::move(token));
    return next_id_;
  }

  void leave(std::uint64_t id) {
    std::lock_guard lock(mu_);
    live_.erase(id);
    if (live_.empty()) all_left_.notify_all();
  }

  void stop_all_and_wait(std::chrono::milliseconds limit) {
    std::vector<std::weak_ptr<CancelToken>> tokens;
    {
      std::lock_guard lock(mu_);
      for (auto& [id, token] : live_) tokens.push_back(token);
    }
    for (auto& weak : tokens) {
      if (auto token = weak.lock()) token->cancel();
    }
    std::unique_lock lock(mu_);
    all_left_.wait_for(lock, limit, [this] { return live_.empty(); });
  }

 private:
  std::mutex mu_;
  std::condition_variable all_left_;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::weak_ptr<CancelToken>> live_;
};

// Made after OpenSSL's first use, so that its destructor runs before OpenSSL's exit handler.
struct WaitForProxyThreadsAtExit {
  ~WaitForProxyThreadsAtExit() { ThreadCensus::get().stop_all_and_wait(std::chrono::seconds(2)); }
};

bhttp::response<bhttp::span_body<const char>> to_beast(const Response& r, unsigned version,
                                                      bool keep_alive) {
  bhttp::response<bhttp::span_body<const char>> res;
  res.version(version);
  res.result(r.status);
  if (r.status == 499) {
    res.reason("Client Closed Request");
  } else if (bhttp::int_to_status(r.status) == bhttp::status::unknown) {
    res.reason("Unknown");
  }
  if (r.content_type) res.set(bhttp::field::content_type, *r.content_type);
  if (r.cache_control) res.set(bhttp::field::cache_control, *r.cache_control);
  if (r.retry_after) res.set(bhttp::field::retry_after, *r.retry_after);
  if (r.content_range) res.set(bhttp::field::content_range, *r.content_range);
  if (r.accept_ranges) res.set(bhttp::field::accept_ranges, *r.accept_ranges);
  res.body() = bhttp::span_body<const char>::value_type(r.body->data(), r.body->size());
  res.content_length(r.file ? r.file->size() : r.body->size());
  res.keep_alive(keep_alive);
  return res;
}

// Waits until the socket takes more; false when the wait fails.
asio::awaitable<bool> writable(tcp::socket& socket) {
  auto [ec] = co_await socket.async_wait(tcp::socket::wait_write,
                                         asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

// After a send, splice or sendfile failed with `error`: true once the socket takes more (or on
// EINTR), false when the connection is done for.
asio::awaitable<bool> resumable(tcp::socket& socket, int error) {
  if (error == EINTR) co_return true;
  if (error == EAGAIN || error == EWOULDBLOCK) co_return co_await writable(socket);
  // A gone peer raises SIGPIPE on splice and sendfile (neither takes MSG_NOSIGNAL); the proxy's
  // threads block it, and this takes it back so that it stays pending nowhere.
  if (error == EPIPE) {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec now{};
    ::sigtimedwait(&pipe, nullptr, &now);
  }
  co_return false;
}

// A connection's pipe, made at its first piped body and as large as it: a hit duplicates the
// body's pipe into it (tee only ever copies from a pipe's start, so the whole body at once) and
// splices it into the socket.
class ConnectionPipe {
 public:
  ConnectionPipe() = default;
  ConnectionPipe(const ConnectionPipe&) = delete;
  ConnectionPipe& operator=(const ConnectionPipe&) = delete;
  ~ConnectionPipe() { drop(); }

  // Whether the pipe is empty and holds `size` bytes; false if the system gives no such pipe.
  bool ready(std::size_t size) {
    if (ends_[0] >= 0 && capacity_ >= size) return true;
    drop();
    if (::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) {
      ends_[0] = ends_[1] = -1;
      return false;
    }
    const int got = ::fcntl(ends_[0], F_SETPIPE_SZ, static_cast<int>(size));
    if (got < 0 || static_cast<std::size_t>(got) < size) {
      drop();
      return false;
    }
    capacity_ = static_cast<std::size_t>(got);
    return true;
  }
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }

 private:
  void drop() {
    for (int& fd : ends_) {
      if (fd >= 0) ::close(fd);
      fd = -1;
    }
    capacity_ = 0;
  }

  int ends_[2] = {-1, -1};
  std::size_t capacity_ = 0;
};

// Holds back partial frames while a head and its body are handed to the socket, so that the head
// leaves with the body's first bytes and the body in full frames; lifted (the rest pushed) at the
// end, also after a failure.
class Cork {
 public:
  explicit Cork(int fd) : fd_(fd) { set(1); }
  ~Cork() { set(0); }
  Cork(const Cork&) = delete;
  Cork& operator=(const Cork&) = delete;

 private:
  void set(int on) const { ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on); }
  int fd_;
};

// A body with a file: the head, then the body without copying it into the socket: from the
// body's pipe where it has one, else (and for what a short tee left) by sendfile.
asio::awaitable<bool> write_with_file(tcp::socket& socket,
                                      bhttp::response<bhttp::span_body<const char>>& res,
                                      const BodyFile& file, ConnectionPipe& pipe) {
  const int fd = socket.native_handle();
  const Cork cork(fd);
  bhttp::response_serializer<bhttp::span_body<const char>> sr{res};
  auto [hec, hn] =
      co_await bhttp::async_write_header(socket, sr, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return false;
  off_t offset = 0;
  if (file.pipe_fd() >= 0 && pipe.ready(file.size())) {
    const ssize_t teed = ::tee(file.pipe_fd(), pipe.write_end(), file.size(), SPLICE_F_NONBLOCK);
    for (std::size_t queued = teed > 0 ? static_cast<std::size_t>(teed) : 0; queued > 0;) {
      const ssize_t n =
          ::splice(pipe.read_end(), nullptr, fd, nullptr, queued, SPLICE_F_NONBLOCK);
      if (n > 0) {
        queued -= static_cast<std::size_t>(n);
      } else if (n == 0 || !co_await resumable(socket, errno)) {
        co_return false;
      }
    }
    if (teed > 0) offset = teed;
  }
  while (static_cast<std::size_t>(offset) < file.size()) {
    const auto left = file.size() - static_cast<std::size_t>(offset);
    const ssize_t n = ::sendfile(fd, file.fd(), &offset, left);
    if (n > 0) continue;
    if (n == 0) co_return false;  // cannot happen with a sealed file; never loop on it
    if (!co_await resumable(socket, errno)) co_return false;
  }
  co_return true;
}

asio::awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<Inner> inner,
                                       Runtime* rt) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  RequestCtx ctx{std::move(inner), rt};
  ConnectionPipe pipe;
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    auto [ec, n] = co_await bhttp::async_read(stream, buffer, parser,
                                              asio::as_tuple(asio::use_awaitable));
    if (ec) break;
    const auto& message = parser.get();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    if (auto it = message.find(bhttp::field::host); it != message.end()) {
      request.host = std::string(it->value());
    }
    if (auto it = message.find(bhttp::field::range); it != message.end()) {
      request.range = std::string(it->value());
    }
    const bool keep_alive = message.keep_alive();
    const unsigned version = message.version();
    Response response = co_await handle_request(ctx, std::move(request));
    if (response.stream) {
      if (!co_await write_streamed(stream, response, version, keep_alive)) break;
      continue;
    }
    auto res = to_beast(response, version, keep_alive);
    if (response.file) {
      if (!co_await write_with_file(stream.socket(), res, *response.file, pipe) || !keep_alive) {
        break;
      }
      continue;
    }
    auto [wec, written] = co_await bhttp::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
    if (wec || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> serve(tcp::acceptor& acceptor, std::weak_ptr<Inner> weak, Runtime* rt) {
  for (bool turn = false;; turn = !turn) {
    auto& worker = turn && rt->second_running ? rt->second : rt->first;
    auto [ec, socket] = co_await acceptor.async_accept(worker,
                                                       asio::as_tuple(asio::use_awaitable));
    if (ec) {
      if (!acceptor.is_open()) co_return;
      continue;
    }
    auto inner = weak.lock();
    if (!inner) co_return;
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto ex = socket.get_executor();
    asio::co_spawn(ex, serve_connection(std::move(socket), std::move(inner), rt), asio::detached);
  }
}

void run_proxy_thread(std::weak_ptr<Inner> weak, std::shared_ptr<CancelToken> token, int fd,
                      std::shared_ptr<std::atomic<bool>> ended, std::shared_ptr<UpstreamTls> tls,
                      std::uint64_t census_id) {
  pthread_setname_np(pthread_self(), "zelvik-media-pr");  // the kernel keeps 15 bytes
  // sendfile or splice to a peer that has gone raises SIGPIPE, which must not end the host
  // program. Blocked here, it stays with this thread and those it starts (its worker and pool).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  struct MarkEnded {
    std::shared_ptr<std::atomic<bool>> flag;
    std::uint64_t census_id;
    ~MarkEnded() {
      *flag = true;
      // Its OpenSSL thread state goes now, not after the census lets the process exit.
      OPENSSL_thread_stop();
      ThreadCensus::get().leave(census_id);
    }
  } mark{std::move(ended), census_id};
  std::unique_ptr<Runtime> rt;
  try {
    rt = std::make_unique<Runtime>();
    rt->tls = std::move(tls);
  } catch (...) {
    ::close(fd);
    return;
  }
  {
    tcp::acceptor acceptor(rt->first);
    beast::error_code ec;
    acceptor.assign(tcp::v4(), fd, ec);
    if (ec) {
      ::close(fd);
      return;
    }
    auto stop = token->on_cancel([first = &rt->first, second = &rt->second] {
      first->stop();
      second->stop();
    });
    auto keep_first = asio::make_work_guard(rt->first);
    auto keep_second = asio::make_work_guard(rt->second);
    asio::co_spawn(rt->first, serve(acceptor, weak, rt.get()), asio::detached);
    std::thread second;
    try {
      second = std::thread([ioc = &rt->second] { ioc->run(); });
      rt->second_running = true;
    } catch (...) {
      // Without it, the first worker serves every connection.
    }
    rt->first.run();
    if (second.joinable()) second.join();
    stop.reset();
    rt->blocking.stop();
    rt->blocking.join();
  }
  // Destroying the runtime drops the unfinished connection tasks.
  rt.reset();
}

}  // namespace

std::variant<LocalMediaProxy, ProxyError> LocalMediaProxy::start(
    std::shared_ptr<const http::ZelvikHttpClient> client, std::shared_ptr<wasm::WasmRuntime> wasm) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return ProxyError::bind_failed(std::strerror(errno));
  auto fail = [fd] {
    const int e = errno;
    ::close(fd);
    return ProxyError::bind_failed(std::strerror(e));
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail();
  if (::listen(fd, SOMAXCONN) != 0) return fail();
  const int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail();
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail();
  const std::uint16_t port = ntohs(addr.sin_port);

  auto token = CancelToken::make();
  auto inner = std::make_shared<Inner>(std::move(client), std::move(wasm), token, port);
  // Loading the trust roots is the slow part of starting. Done here rather than on the detached
  // thread, so that a process exiting right after start never has that thread inside OpenSSL
  // while OpenSSL's exit handlers run.
  std::shared_ptr<UpstreamTls> tls;
  try {
    tls = make_upstream_tls(*inner);
  } catch (const std::exception& e) {
    ::close(fd);
    return ProxyError::spawn_failed(e.what());
  }
  static WaitForProxyThreadsAtExit wait_at_exit;
  const std::uint64_t census_id = ThreadCensus::get().enter(token);
  try {
    std::thread(run_proxy_thread, std::weak_ptr<Inner>(inner), token, fd, inner->thread_ended, std::move(tls),
                census_id)
        .detach();
  } catch (const std::system_error& e) {
    ThreadCensus::get().leave(census_id);
    ::close(fd);
    return ProxyError::spawn_failed(e.what());
  }
  return LocalMediaProxy(std::move(inner));
}

}  // namespace zelvik::proxy

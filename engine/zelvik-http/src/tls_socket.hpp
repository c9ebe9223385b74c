// A TLS client stream on which OpenSSL reads and writes the socket itself. Asio's TLS stream puts
// every byte through a pair of memory buffers (the socket read into one, copied into OpenSSL's
// and copied again into its record buffer) and frees the record buffer after each record; here
// the socket is read straight into a record buffer that stays, reading ahead so that one read
// takes what has arrived. A body then costs one copy in user space after its decryption instead
// of three. Its asynchronous operations wait on the socket only when OpenSSL asks for it; like
// the socket under it, it is used from one thread at a time (a single-threaded executor or a
// strand).
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cerrno>
#include <cstddef>
#include <memory>

namespace zelvik::http {

class TlsSocket {
 public:
  using executor_type = boost::asio::any_io_executor;
  using tcp = boost::asio::ip::tcp;
  using error_code = boost::system::error_code;

  TlsSocket(const executor_type& ex, SSL_CTX* ctx) : socket_(ex), ssl_(SSL_new(ctx)) {
    if (!ssl_) return;
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // The read-ahead buffer stays between reads rather than being freed and made again.
    SSL_clear_mode(ssl_.get(), SSL_MODE_RELEASE_BUFFERS);
    // With the default record buffer: a larger one would hold several records, and OpenSSL moves
    // what is left of it to the front after each record, a copy that grows with the buffer.
    SSL_set_read_ahead(ssl_.get(), 1);
    SSL_set_connect_state(ssl_.get());
  }
  TlsSocket(const TlsSocket&) = delete;
  TlsSocket& operator=(const TlsSocket&) = delete;

  executor_type get_executor() { return socket_.get_executor(); }
  tcp::socket& next_layer() { return socket_; }
  const tcp::socket& next_layer() const { return socket_; }
  // Null when OpenSSL could not make one; the handshake then fails.
  SSL* native_handle() const { return ssl_.get(); }
  // Whether OpenSSL holds bytes not handed out yet, read ahead or decrypted.
  bool has_pending() const { return ssl_ && SSL_has_pending(ssl_.get()) != 0; }

  template <class Token>
  auto async_handshake(Token&& token) {
    return run(
        [this](error_code& ec) -> std::size_t { return step(SSL_do_handshake(ssl_.get()), ec); },
        std::forward<Token>(token));
  }

  // One read without waiting: `would_block` when nothing is there.
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    const auto b = first(buffers);
    ec = {};
    return attempt([&](error_code& e) { return read(b, e); }, ec);
  }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    const auto b = first(buffers);
    return run([this, b](error_code& ec) { return read(b, ec); }, std::forward<Token>(token));
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    const auto b = first(buffers);
    return run([this, b](error_code& ec) { return write(b, ec); }, std::forward<Token>(token));
  }

 private:
  struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };
  enum class Wait { None, Read, Write };

  template <class Buffers>
  static auto first(const Buffers& buffers) {
    using Buffer = std::decay_t<decltype(*boost::asio::buffer_sequence_begin(buffers))>;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      if (Buffer(*it).size() > 0) return Buffer(*it);
    }
    return Buffer();
  }

  std::size_t read(boost::asio::mutable_buffer b, error_code& ec) {
    if (b.size() == 0) return 0;
    std::size_t n = 0;
    return step(SSL_read_ex(ssl_.get(), b.data(), b.size(), &n), ec) ? n : 0;
  }
  std::size_t write(boost::asio::const_buffer b, error_code& ec) {
    if (b.size() == 0) return 0;
    std::size_t n = 0;
    return step(SSL_write_ex(ssl_.get(), b.data(), b.size(), &n), ec) ? n : 0;
  }

  // The outcome of one OpenSSL call: true when it did its work; else `wait_` tells what the
  // call waits for, or `ec` why it failed (the same codes as Asio's TLS stream).
  bool step(int rc, error_code& ec) {
    wait_ = Wait::None;
    if (rc == 1) return true;
    const int error = SSL_get_error(ssl_.get(), rc);
    switch (error) {
      case SSL_ERROR_WANT_READ: wait_ = Wait::Read; return false;
      case SSL_ERROR_WANT_WRITE: wait_ = Wait::Write; return false;
      case SSL_ERROR_ZERO_RETURN: ec = boost::asio::error::eof; return false;
      case SSL_ERROR_SSL:
        // The peer closing without its closing words, as Asio's stream reports it.
        if (const unsigned long e = ERR_peek_error();
            ERR_GET_LIB(e) == ERR_LIB_SSL &&
            ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
          ERR_clear_error();
          ec = boost::asio::ssl::error::stream_truncated;
          return false;
        }
        break;
      case SSL_ERROR_SYSCALL:
        if (const unsigned long e = ERR_get_error()) {
          ec = error_code(static_cast<int>(e), boost::asio::error::get_ssl_category());
        } else if (errno != 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
          ec = error_code(errno, boost::asio::error::get_system_category());
        } else {
          ec = boost::asio::ssl::error::stream_truncated;
        }
        return false;
      default:
        break;
    }
    ec = error_code(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category());
    if (!ec) ec = boost::asio::error::fault;
    return false;
  }

  // Runs `op` once; a closed socket is never handed to OpenSSL, whose BIO still names its old
  // descriptor (which may by now be another file's).
  template <class Op>
  std::size_t attempt(Op&& op, error_code& ec) {
    wait_ = Wait::None;
    if (!ssl_) {
      ec = boost::asio::error::no_memory;
      return 0;
    }
    if (!socket_.is_open()) {
      ec = boost::asio::error::bad_descriptor;
      return 0;
    }
    const int fd = static_cast<int>(socket_.native_handle());
    if (fd != bound_fd_) {
      if (!SSL_set_fd(ssl_.get(), fd)) {
        ec = boost::asio::error::no_memory;
        return 0;
      }
      bound_fd_ = fd;
    }
    ERR_clear_error();
    errno = 0;
    const std::size_t n = op(ec);
    if (!ec && n == 0 && wait_ != Wait::None) ec = boost::asio::error::would_block;
    return n;
  }

  // Tries `op`, waiting on the socket for what OpenSSL asks for until it is done. A result
  // there at once is still handed over from the executor, never from inside the call.
  template <class Op, class Token>
  auto run(Op op, Token&& token) {
    struct State {
      TlsSocket* self;
      Op op;
      bool waited = false;
      bool posted = false;
      error_code ec;
      std::size_t n = 0;
    };
    return boost::asio::async_compose<Token, void(error_code, std::size_t)>(
        [st = State{this, std::move(op), false, false, {}, 0}](
            auto& self, error_code wait_ec = {}) mutable {
          if (st.posted) {
            self.complete(st.ec, st.n);
            return;
          }
          if (wait_ec) {
            self.complete(wait_ec, 0);
            return;
          }
          error_code ec;
          const std::size_t n = st.self->attempt(st.op, ec);
          if (ec == boost::asio::error::would_block) {
            const auto wait = st.self->wait_ == Wait::Write ? tcp::socket::wait_write
                                                            : tcp::socket::wait_read;
            st.waited = true;
            st.self->socket_.async_wait(wait, std::move(self));
            return;
          }
          if (st.waited) {
            self.complete(ec, n);
            return;
          }
          st.posted = true;
          st.ec = ec;
          st.n = n;
          boost::asio::post(st.self->socket_.get_executor(), std::move(self));
        },
        token, socket_);
  }

  tcp::socket socket_;
  std::unique_ptr<SSL, SslFree> ssl_;
  Wait wait_ = Wait::None;
  int bound_fd_ = -1;
};

}  // namespace zelvik::http

/*
 * Runs an HTTP/1.1 server, over TLS when built with a certificate authority, on a free loopback
 * port. One thread accepts connections and each connection gets its own thread, which reads a
 * request, logs it, picks a Reply from a handler or script, and writes it. The Reply's fields
 * shape the sending: ranges, chunks, pauses, an early close or a stall. One mutex guards the
 * routes, the log and the connection list; it is not held while a handler runs or a body is
 * written. The destructor stops the server and joins its threads.
 */
#include "zelvik/testkit/fake_origin.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "zelvik/testkit/test_ca.hpp"

namespace zelvik::testkit {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The four-iterator std::equal also compares lengths, so a mere prefix doesn't match. The cast
// keeps tolower() defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// An empty file gives an empty string, so only a file that can't be opened gives nullopt.
std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The tag depends on the content alone, so a client can revalidate with it until the bytes change.
// The quotes are part of the tag and take part in the If-None-Match comparison.
std::string etag_of(std::string_view content) {
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : content) h = (h ^ c) * 1099511628211ull;
  char buf[48];
  std::snprintf(buf, sizeof buf, "\"%016llx-%zx\"", static_cast<unsigned long long>(h),
                content.size());
  return buf;
}

// One "bytes=a-b", "bytes=a-" or "bytes=-n" range; anything else is ignored (served whole).
// Gives {first, last} or {1, 0} when unsatisfiable.
std::optional<std::pair<std::size_t, std::size_t>> parse_range(std::string_view v,
                                                                 std::size_t size) {
  if (v.substr(0, 6) != "bytes=" || v.find(',') != std::string_view::npos) return std::nullopt;
  v.remove_prefix(6);
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto num = [](std::string_view s) -> std::optional<std::size_t> {
    // Eighteen digits fit a 64-bit size_t, so the sum below can't overflow; longer numbers count
    // as unreadable.
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::size_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
  };
  auto first = num(v.substr(0, dash));
  auto last = num(v.substr(dash + 1));
  if (!first && !last) return std::nullopt;
  if (!first) {  // suffix
    if (*last == 0 || size == 0) return std::pair<std::size_t, std::size_t>{1, 0};
    // For size 10, "bytes=-3" gives {7, 9}. A suffix longer than the content is clamped, so
    // "bytes=-50" gives {0, 9}.
    return std::pair<std::size_t, std::size_t>{size - std::min(*last, size), size - 1};
  }
  // Tells "5-", an open end, from "5-x", whose end is unreadable and makes the header ignored.
  if (dash + 1 < v.size() && !last) return std::nullopt;
  if (*first >= size || (last && *last < *first)) return std::pair<std::size_t, std::size_t>{1, 0};
  // For size 10, "bytes=5-" and "bytes=5-100" both give {5, 9}; both ends are inclusive.
  return std::pair<std::size_t, std::size_t>{*first, last ? std::min(*last, size - 1) : size - 1};
}

// Answers from the handler when there is one, else from the script, with `served` as the position
// in it.
struct Route {
  Handler handler;
  std::vector<Reply> script;
  std::size_t served = 0;
};

// Shared by the connection's thread and by stop(). `fd` may be used only while `done` is false and
// the mutex is held.
struct Connection {
  std::thread thread;
  int fd = -1;
  std::atomic<bool> done{false};
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) out.push_back(v);
  return out;
}

Reply Reply::text(std::string body, unsigned status, std::string content_type) {
  Reply r;
  r.status = status;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.body = std::move(body);
  return r;
}

Reply Reply::redirect(unsigned status, std::string location) {
  Reply r = text("redirecting", status);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// The letters repeat every 26 bytes, so a byte shows its offset modulo 26: offset 27 holds 'b'.
// That lets a received range be checked by position.
Reply Reply::sized(std::size_t size) {
  Reply r;
  r.headers = {{"Content-Type", "application/octet-stream"}};
  r.body.resize(size);
  for (std::size_t i = 0; i < size; ++i) r.body[i] = static_cast<char>('a' + i % 26);
  return r;
}

// The 1 MiB block is sent over and over until a write fails. It has to be chunked, because no
// Content-Length could be declared.
Reply Reply::endless_body(std::string content_type) {
  Reply r = sized(1 << 20);
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.chunked = true;
  r.endless = true;
  return r;
}

// Keeps only the path. respond() reads the file for each request, so a changed file shows at once,
// with a new entity tag.
Reply Reply::file_with_ranges(std::filesystem::path path, std::string content_type) {
  Reply r;
  r.headers = {{"Content-Type", std::move(content_type)}};
  r.file = std::move(path);
  r.ranges = true;
  return r;
}

Reply Reply::challenge_page() {
  return text(
      "<!DOCTYPE html><html><head><title>Just a moment...</title></head><body>"
      "<script src=\"/cdn-cgi/challenge-platform/h/b/orchestrate/chl_page/v1\"></script>"
      "</body></html>",
      403, "text/html; charset=UTF-8");
}

// Here the challenge is told by the header alone; the body gives no hint of it.
Reply Reply::cf_mitigated() {
  Reply r = text("blocked", 403, "text/html");
  r.headers.emplace_back("cf-mitigated", "challenge");
  return r;
}

// `mu` guards the fields from `routes` down. `tls` isn't guarded, so it must be set before start()
// launches the first thread.
struct FakeOrigin::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::optional<asio::ssl::context> tls;
  std::thread accept_thread;

  mutable std::mutex mu;
  // Signalled for each logged request and for stopping; waiters recheck their own condition.
  mutable std::condition_variable logged;
  std::map<std::string, Route, std::less<>> routes;
  Handler fallback;
  std::vector<RecordedRequest> log;
  std::vector<std::string> cut_short;  // paths whose body the client stopped taking
  // A list, because each connection thread holds a reference to its element while others are added
  // and removed.
  std::list<Connection> conns;
  std::size_t accepted = 0;
  bool stopping = false;

  void start() {
    // Port 0 lets the system pick a free port, which port() reads back. The socket listens before
    // the thread starts, so clients can connect as soon as the constructor returns.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(tcp::acceptor::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen(128);
    accept_thread = std::thread([this] { accept_loop(); });
  }

  // Order matters here. Once `stopping` is set under the lock, accept_loop() adds no more
  // connections, and after its join `conns` no longer changes. The connection threads are joined
  // without the lock, because they need it to finish. A thread asleep in a reply's delay ends that
  // sleep first, so the join can take that long.
  void stop() {
    {
      std::lock_guard lock(mu);
      stopping = true;
      for (auto& c : conns)
        if (!c.done) ::shutdown(c.fd, SHUT_RDWR);
    }
    logged.notify_all();  // releases stalled bodies
    ::shutdown(acceptor.native_handle(), SHUT_RDWR);
    accept_thread.join();
    for (auto& c : conns) c.thread.join();
    boost::system::error_code ec;
    acceptor.close(ec);
  }

  void accept_loop() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket sock(ioc);
      acceptor.accept(sock, ec);
      std::lock_guard lock(mu);
      // Checked before `ec`, because stop() makes the pending accept fail and a plain retry would
      // loop.
      if (stopping) return;
      if (ec) continue;
      ++accepted;
      // Reaps finished threads on each accept, so a long run doesn't pile them up. Joining under
      // the lock can't deadlock: `done` is set in the thread's last locked section.
      conns.remove_if([](Connection& c) {
        if (!c.done) return false;
        c.thread.join();
        return true;
      });
      // Sends small pieces at once instead of letting the system merge them, which paced bodies
      // rely on.
      sock.set_option(tcp::no_delay(true), ec);
      Connection& c = conns.emplace_back();
      c.fd = sock.native_handle();
      // The lock is still held, so the new thread can't reach finish() before `c.thread` is
      // assigned.
      c.thread = std::thread([this, &c, s = std::move(sock)]() mutable { serve_connection(c, std::move(s)); });
    }
  }

  // The socket is closed under the lock together with `done`, so that stop() never shuts down a
  // descriptor number that has been reused elsewhere in the process.
  void serve_connection(Connection& c, tcp::socket sock) {
    boost::system::error_code ec;
    auto finish = [&](tcp::socket& s) {
      std::lock_guard lock(mu);
      c.done = true;
      s.close(ec);
    };
    if (tls) {
      asio::ssl::stream<tcp::socket> stream(std::move(sock), *tls);
      stream.handshake(asio::ssl::stream_base::server, ec);
      // After a failed handshake no request is read, but finish() must still run to mark the
      // connection done.
      if (!ec) {
        serve(stream);
        stream.shutdown(ec);
      }
      finish(stream.next_layer());
    } else {
      serve(sock);
      finish(sock);
    }
  }

  template <typename Stream>
  void serve(Stream& stream) {
    // Lives across requests, since a read may take in the start of the next one. The parser
    // handles a single message and is made anew each time.
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(256u << 20);
      parser.header_limit(1u << 20);
      boost::system::error_code ec;
      http::read(stream, buffer, parser, ec);
      if (ec) return;
      auto& req = parser.get();
      RecordedRequest rec;
      rec.method = std::string(req.method_string());
      rec.target = std::string(req.target());
      // Without a '?', find() gives npos and the path is the whole target.
      rec.path = rec.target.substr(0, rec.target.find('?'));
      for (const auto& f : req) rec.headers.emplace_back(f.name_string(), f.value());
      rec.body = req.body();
      Reply reply = answer(rec);
      if (!respond(stream, rec, reply) || !req.keep_alive()) return;
    }
  }

  // Logs the request before choosing the reply, so wait_for_requests() can return before the
  // client has its answer. The handler is copied out and run without the lock, so it may call back
  // into the origin or block without holding up other connections.
  Reply answer(const RecordedRequest& rec) {
    Handler handler;
    std::optional<Reply> scripted;
    {
      std::lock_guard lock(mu);
      log.push_back(rec);
      logged.notify_all();
      auto it = routes.find(rec.path);
      if (it == routes.end() && !fallback) return Reply::text("not found", 404);
      if (it == routes.end()) {
        handler = fallback;
      } else if (Route& r = it->second; r.handler) {
        handler = r.handler;
      } else {
        // The last reply repeats: a script of two gives entries 0, 1, 1 and so on. script() puts
        // in a 404 when given no replies, so size() - 1 doesn't wrap there.
        scripted = r.script[std::min(r.served, r.script.size() - 1)];
        ++r.served;
      }
    }
    return scripted ? std::move(*scripted) : handler(rec);
  }

  template <typename Stream>
  bool respond(Stream& stream, const RecordedRequest& rec, Reply& reply) {
    if (reply.head_delay.count() > 0) std::this_thread::sleep_for(reply.head_delay);
    if (reply.drop) return false;
    std::string content;
    if (reply.file) {
      auto data = read_file(*reply.file);
      // The new reply has no `file`, so the test below takes its text as the content.
      if (!data) reply = Reply::text("file missing", 500);
      else content = std::move(*data);
    }
    if (!reply.file) content = std::move(reply.body);

    http::response<http::empty_body> res;
    res.result(reply.status);
    res.version(11);
    std::string_view body = content;
    std::size_t body_offset = 0;  // of the body in the content, for a range
    if (reply.ranges) {
      std::string etag = etag_of(content);
      res.set(http::field::accept_ranges, "bytes");
      res.set(http::field::etag, etag);
      auto inm = rec.header("If-None-Match");
      auto range = rec.header("Range");
      // A matching tag wins over a Range header, so the answer is 304 rather than 206.
      if (inm && (*inm == etag || *inm == "*")) {
        res.result(304);
        body = {};
      } else if (range) {
        // A header parse_range() ignores leaves the reply's own status and the full body.
        if (auto r = parse_range(*range, content.size())) {
          if (r->first > r->second) {
            res.result(416);
            res.set(http::field::content_range, "bytes */" + std::to_string(content.size()));
            body = {};
          } else {
            res.result(206);
            res.set(http::field::content_range, "bytes " + std::to_string(r->first) + "-" +
                                                     std::to_string(r->second) + "/" +
                                                     std::to_string(content.size()));
            // Range 2-5 of ten bytes gives four bytes, with body_offset 2.
            body = body.substr(r->first, r->second - r->first + 1);
            body_offset = r->first;
          }
        }
      }
    }
    const bool no_body = rec.method == "HEAD" || res.result_int() == 304 ||
                         res.result_int() == 204 || res.result_int() / 100 == 1;
    // A HEAD reply gets the Content-Length of the body it leaves out, even where the GET would be
    // chunked.
    if (reply.chunked && !no_body) res.chunked(true);
    else if (res.result_int() != 304 && res.result_int() != 204)
      res.content_length(body.size());
    // insert() adds a line instead of replacing one, so a name listed twice is sent twice.
    for (const auto& [n, v] : reply.headers) res.insert(n, v);

    boost::system::error_code ec;
    // Only the header goes through the serializer. The body is written by hand below, so that it
    // can be paced, cut or stalled at a chosen byte.
    http::response_serializer<http::empty_body> sr{res};
    http::write_header(stream, sr, ec);
    if (ec || no_body) return !ec && !reply.close_when_sent;

    std::size_t limit = reply.close_after ? std::min(*reply.close_after, body.size()) : body.size();
    // stall_after counts from the start of the content, close_after from the start of the body
    // sent. With stall_after 1000, a range from 400 stalls after 600 bytes, and one from 1200
    // right after the header.
    const std::optional<std::size_t> stall_at =
        reply.stall_after ? std::optional(*reply.stall_after > body_offset ? *reply.stall_after - body_offset : 0)
                          : std::nullopt;
    if (stall_at) limit = std::min(*stall_at, limit);
    std::size_t piece = reply.chunk_size > 0 ? reply.chunk_size : std::max<std::size_t>(limit, 1);
    // Pieces are due on a fixed schedule, so a loaded machine's late wake-ups don't add up and a
    // throttled body keeps its rate; but never closer than half a pause, so a client still sees
    // each piece apart.
    auto due = std::chrono::steady_clock::now();
    do {  // once, or until a write fails for an endless body
      for (std::size_t off = 0; off < limit; off += piece) {
        if (reply.chunk_delay.count() > 0) {
          // With a pause of 100 ms, pieces are due at 100, 200 and 300. If the second goes out at
          // 330, the third is due at 380, not 300, and the fourth at 480.
          due = std::max(due + reply.chunk_delay,
                         std::chrono::steady_clock::now() + reply.chunk_delay / 2);
          std::this_thread::sleep_until(due);
        }
        std::string_view part = body.substr(off, std::min(piece, limit - off));
        // Must outlive the write, as `part` becomes a view of it. A 26-byte piece is framed with
        // the size line "1a".
        std::string framed;
        if (reply.chunked) {
          char size[32];
          std::snprintf(size, sizeof size, "%zx\r\n", part.size());
          framed = std::string(size) + std::string(part) + "\r\n";
          part = framed;
        }
        asio::write(stream, asio::buffer(part.data(), part.size()), ec);
        // Only a failed write counts as cut short. A small body can fit the socket buffers and go
        // out without error though the client never reads it.
        if (ec) {
          std::lock_guard lock(mu);
          cut_short.push_back(rec.path);
          return false;
        }
      }
    } while (reply.endless);
    // Leaves out the rest of the body and the final chunk, so the client sees it truncated. Tested
    // before the stall, so a reply with both settings closes instead of hanging.
    if (reply.close_after && *reply.close_after < body.size()) return false;
    if (stall_at && *stall_at < body.size()) {
      std::unique_lock lock(mu);
      // Holds the connection open and silent until the origin is destroyed, even if the client has
      // gone.
      logged.wait(lock, [this] { return stopping; });
      return false;
    }
    // The zero-size chunk ends a chunked body; without it the client would wait for more.
    if (reply.chunked) asio::write(stream, asio::buffer("0\r\n\r\n", 5), ec);
    return !ec && !reply.close_when_sent;
  }
};

FakeOrigin::FakeOrigin(const TestCa& ca, const std::vector<std::string>& names)
    : impl_(std::make_unique<Impl>()) {
  CertifiedKey leaf = ca.issue(names);
  impl_->tls.emplace(asio::ssl::context::tls_server);
  impl_->tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                          asio::ssl::context::no_sslv3);
  impl_->tls->use_certificate_chain(asio::buffer(leaf.cert_pem));
  impl_->tls->use_private_key(asio::buffer(leaf.key_pem), asio::ssl::context::pem);
  impl_->start();
}

FakeOrigin::FakeOrigin() : impl_(std::make_unique<Impl>()) { impl_->start(); }

FakeOrigin::~FakeOrigin() { impl_->stop(); }

std::uint16_t FakeOrigin::port() const { return impl_->acceptor.local_endpoint().port(); }

bool FakeOrigin::is_tls() const { return impl_->tls.has_value(); }

// Replaces whatever the path had, including a script and its position. The handler runs on
// connection threads, possibly several at once, so it must guard state it shares.
void FakeOrigin::route(std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[std::move(path)] = Route{std::move(handler), {}, 0};
}

void FakeOrigin::fallback(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

void FakeOrigin::route(std::string path, Reply reply) { script(std::move(path), {std::move(reply)}); }

void FakeOrigin::script(std::string path, std::vector<Reply> replies) {
  if (replies.empty()) replies.push_back(Reply::text("not found", 404));
  std::lock_guard lock(impl_->mu);
  impl_->routes[std::move(path)] = Route{nullptr, std::move(replies), 0};
}

// With prefix "/r" and two hops, /r/0 leads to /r/1 and that to /r/2, which answers 200. A
// relative Location is just "1", resolved against the current path; an absolute one reuses the
// request's Host header, keeping the name and port the client used.
void FakeOrigin::redirect_chain(const std::string& prefix, int hops, unsigned status,
                                bool absolute) {
  for (int i = 0; i < hops; ++i) {
    std::string next = std::to_string(i + 1);
    route(prefix + "/" + std::to_string(i), [=, this](const RecordedRequest& rec) {
      if (!absolute) return Reply::redirect(status, next);
      std::string scheme = is_tls() ? "https://" : "http://";
      return Reply::redirect(status, scheme + rec.header("Host").value_or("") + prefix + "/" + next);
    });
  }
  route(prefix + "/" + std::to_string(hops), Reply::text("end of chain"));
}

std::vector<RecordedRequest> FakeOrigin::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}

std::vector<RecordedRequest> FakeOrigin::requests(std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

// Counts what is already in the log, not just new arrivals, so `n` is a total since the last
// clear_log(). Gives false on timeout.
bool FakeOrigin::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout,
                                   std::optional<std::string> path) const {
  std::unique_lock lock(impl_->mu);
  return impl_->logged.wait_for(lock, timeout, [&] {
    if (!path) return impl_->log.size() >= n;
    return static_cast<std::size_t>(std::count_if(impl_->log.begin(), impl_->log.end(),
                                                  [&](const auto& r) { return r.path == *path; })) >= n;
  });
}

std::vector<std::string> FakeOrigin::cut_short_replies() const {
  std::lock_guard lock(impl_->mu);
  return impl_->cut_short;
}

// Script positions, cut_short_replies() and connections() keep their values.
void FakeOrigin::clear_log() {
  std::lock_guard lock(impl_->mu);
  impl_->log.clear();
}

// Counts accepted connections, closed ones and failed TLS handshakes included. Fewer connections
// than requests means the client reused some.
std::size_t FakeOrigin::connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->accepted;
}

}  // namespace zelvik::testkit

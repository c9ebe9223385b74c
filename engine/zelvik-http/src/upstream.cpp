// Upstream hops over Beast, and OpenSSL on the socket (tls_socket.hpp).
#include "zelvik/http/upstream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "tls_socket.hpp"
#include "zelvik/security/guard.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::http {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct UpstreamTls {
  ssl::context ctx{ssl::context::tls_client};
};

std::shared_ptr<UpstreamTls> make_upstream_tls(const NetworkPolicy* policy) {
  auto tls = std::make_shared<UpstreamTls>();
  tls->ctx.set_verify_mode(ssl::verify_peer);
  auto roots = policy ? policy->trusted_roots_pem() : std::nullopt;
  if (roots) {
    tls->ctx.add_certificate_authority(asio::buffer(*roots));
  } else {
    X509_STORE* store = SSL_CTX_get_cert_store(tls->ctx.native_handle());
    X509_STORE_load_file(store, X509_get_default_cert_file());
    X509_STORE_load_path(store, X509_get_default_cert_dir());
  }
  return tls;
}

// One hop's connection, over TLS or plain (to the loopback server, or a plain http hop). Its
// time-out is a single timer over the whole hop, armed once per request, rather than one per
// socket operation: a body arrives in many small reads. The caller giving up and the timer both
// end it by closing the socket. A pooled connection carries several requests one after another;
// what an earlier request left behind (its timer, its caller's stop) is told apart by `use` and
// does nothing.
struct UpstreamResponse::Conn : std::enable_shared_from_this<UpstreamResponse::Conn> {
  Conn(const asio::any_io_executor& ex, ssl::context* tls_ctx)
      : executor(ex), plain(ex), timer(ex) {
    if (tls_ctx) tls.emplace(ex, tls_ctx->native_handle());
    fresh_exchange();
  }
  // Readies the connection for its next request and response.
  void fresh_exchange() {
    parser.emplace();
    parser->header_limit(64 * 1024);
    parser->body_limit(boost::none);
    body_mode_known = false;
    remaining.reset();
  }
  tcp::socket& socket() { return tls ? tls->next_layer() : plain; }
  const tcp::socket& socket() const { return tls ? tls->next_layer() : plain; }
  // Runs `op` on the connection's stream, whichever it is.
  template <class Op>
  auto on_stream(Op&& op) {
    return tls ? op(*tls) : op(plain);
  }
  void arm(std::chrono::steady_clock::time_point deadline) {
    timer.expires_at(deadline);
    timer.async_wait([weak = weak_from_this(), use = use](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->use != use) return;
      self->timed_out = true;
      self->close();
    });
  }
  void close() {
    beast::error_code ignored;
    timer.cancel();
    socket().close(ignored);
  }
  // Closes the connection when the caller gives up; the arrangement lasts as long as the
  // result is kept.
  std::shared_ptr<void> watch(const UpstreamCancel& cancel) {
    if (!cancel.on_give_up) return nullptr;
    return cancel.on_give_up([weak = weak_from_this(), use = use] {
      if (auto self = weak.lock(); self && self->use == use) {
        self->stopped = true;
        self->close();
      }
    });
  }
  bool given_up(const UpstreamCancel* cancel) const {
    return stopped || (cancel && cancel->given_up && cancel->given_up());
  }
  UpstreamError failure(const beast::error_code& ec) const {
    if (stopped) return {UpstreamError::Kind::Cancelled, {}};
    if (timed_out) return {UpstreamError::Kind::TimedOut, {}};
    return {UpstreamError::Kind::Network, ec.message()};
  }
  // Whether the connection can carry another request: the response read to its end and
  // nothing past it, and the server keeping the connection open.
  bool reusable() const {
    if (timed_out || stopped || !socket().is_open() || buffer.size() != 0) return false;
    const bool body_done = remaining ? *remaining == 0 : parser->is_done();
    return body_done && parser->get().keep_alive() && (!tls || !tls->has_pending());
  }

  asio::any_io_executor executor;
  std::optional<TlsSocket> tls;
  tcp::socket plain;  // unused under TLS
  asio::steady_timer timer;
  bool timed_out = false;
  bool stopped = false;
  bool body_mode_known = false;
  std::optional<std::uint64_t> remaining;  // body bytes still to read, when the length is known
  beast::flat_buffer buffer;
  std::optional<bhttp::response_parser<bhttp::buffer_body>> parser;
  std::optional<PerHostPermit> permit;
  std::shared_ptr<void> watching;  // the caller's arrangement to stop the connection
  std::uint64_t use = 0;           // requests carried before the current one
  // What a pooled connection is matched on: it was made with these settings and this policy
  // (held, so that no later ones can take their place in memory), to this checked address, for
  // this host's name.
  std::weak_ptr<UpstreamPool> pool;
  std::shared_ptr<const UpstreamTls> settings;
  std::shared_ptr<const NetworkPolicy> policy;
  std::optional<SocketAddress> address;
  std::string host;
};

class UpstreamPool {
 public:
  using Conn = UpstreamResponse::Conn;
  UpstreamPool(std::size_t max_idle, std::chrono::milliseconds max_age)
      : max_idle_(max_idle), max_age_(max_age) {}

  // The newest idle connection made on `ex` with these settings and policy to one of `checked`
  // (this hop's addresses, all of them checked just now) for `host`; nothing when none is.
  // Idle ones of `ex` found closed or too old on the way are dropped.
  std::shared_ptr<Conn> take(const asio::any_io_executor& ex, const UpstreamTls& settings,
                             const NetworkPolicy& policy, const std::string& host,
                             const std::vector<SocketAddress>& checked) {
    std::vector<std::shared_ptr<Conn>> dropped;  // closed once the lock is let go
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = idle_.size(); i-- > 0;) {
      Conn& conn = *idle_[i].conn;
      if (conn.executor != ex) continue;
      const bool stale = now - idle_[i].since > max_age_ || !still_open(conn);
      const bool match = !stale && conn.settings.get() == &settings &&
                         conn.policy.get() == &policy && conn.host == host &&
                         std::find(checked.begin(), checked.end(), *conn.address) != checked.end();
      if (!stale && !match) continue;
      auto picked = std::move(idle_[i].conn);
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      if (match) return picked;
      dropped.push_back(std::move(picked));
    }
    return nullptr;
  }

  // Keeps a connection whose request is over, dropping the oldest idle one when full.
  void give_back(std::shared_ptr<Conn> conn) {
    conn->timer.cancel();
    ++conn->use;
    conn->permit.reset();
    conn->watching.reset();
    conn->fresh_exchange();
    std::shared_ptr<Conn> dropped;
    std::lock_guard lock(mu_);
    if (max_idle_ == 0 || closed_) return;
    if (idle_.size() >= max_idle_) {
      dropped = std::move(idle_.front().conn);
      idle_.erase(idle_.begin());
    }
    idle_.push_back({std::move(conn), std::chrono::steady_clock::now()});
  }

  void close() {
    std::vector<Idle> dropped;
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(idle_);
  }

 private:
  // An idle connection has nothing to read: bytes there are the server's closing words (a TLS
  // alert) or its end of the connection.
  static bool still_open(const Conn& conn) {
    char byte;
    const auto fd = const_cast<Conn&>(conn).socket().native_handle();
    const auto n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  struct Idle {
    std::shared_ptr<Conn> conn;
    std::chrono::steady_clock::time_point since;
  };
  std::mutex mu_;
  std::vector<Idle> idle_;  // oldest first
  bool closed_ = false;
  const std::size_t max_idle_;
  const std::chrono::milliseconds max_age_;
};

std::shared_ptr<UpstreamPool> make_upstream_pool(std::size_t max_idle,
                                                 std::chrono::milliseconds max_age) {
  return std::make_shared<UpstreamPool>(max_idle, max_age);
}

void close_upstream_pool(UpstreamPool& pool) { pool.close(); }

UpstreamResponse::UpstreamResponse() = default;
UpstreamResponse::UpstreamResponse(std::shared_ptr<Conn> conn) : conn_(std::move(conn)) {}
UpstreamResponse::UpstreamResponse(UpstreamResponse&&) noexcept = default;
UpstreamResponse& UpstreamResponse::operator=(UpstreamResponse&&) noexcept = default;
UpstreamResponse::~UpstreamResponse() {
  if (!conn_) return;
  if (auto pool = conn_->pool.lock(); pool && conn_->reusable()) {
    pool->give_back(std::move(conn_));
  } else {
    conn_->close();
  }
}

std::optional<std::uint64_t> UpstreamResponse::content_length() const {
  if (!conn_) return std::nullopt;
  auto length = conn_->parser->content_length();
  if (!length) return std::nullopt;
  return *length;
}

void UpstreamResponse::set_deadline(std::chrono::steady_clock::time_point deadline) {
  if (conn_ && !conn_->timed_out) conn_->arm(deadline);
}

asio::awaitable<std::variant<std::size_t, UpstreamError>> UpstreamResponse::read_some(
    char* dst, std::size_t size, bool fill, const UpstreamCancel* cancel) {
  Conn& conn = *conn_;
  auto watch = cancel ? conn.watch(*cancel) : nullptr;
  auto& parser = *conn.parser;
  if (!conn.body_mode_known) {
    conn.body_mode_known = true;
    auto length = parser.content_length();
    if (length && !parser.chunked() && !parser.is_done()) conn.remaining = *length;
  }
  if (conn.remaining) {
    // A body of known length is read straight from the stream into the caller's buffer: the
    // parser would add a round through the event loop for every small TLS record.
    auto& remaining = *conn.remaining;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining));
    if (want == 0) co_return std::size_t{0};
    std::size_t got = asio::buffer_copy(asio::buffer(dst, want), conn.buffer.data());
    conn.buffer.consume(got);
    // What the stream holds already is taken without waiting (the socket is non-blocking);
    // only an empty socket is waited for. Without `fill`, the first bytes there are returned.
    while (got < want && (fill || got == 0)) {
      const auto target = asio::buffer(dst + got, want - got);
      beast::error_code ec;
      std::size_t n = conn.on_stream([&](auto& s) { return s.read_some(target, ec); });
      if (ec == asio::error::would_block) {
        std::tie(ec, n) = co_await conn.on_stream([&](auto& s) {
          return s.async_read_some(target, asio::as_tuple(asio::use_awaitable));
        });
      }
      if (conn.given_up(cancel)) co_return UpstreamError{UpstreamError::Kind::Cancelled, {}};
      if (ec) co_return conn.failure(ec);
      got += n;
    }
    remaining -= got;
    co_return got;
  }
  while (!parser.is_done()) {
    parser.get().body().data = dst;
    parser.get().body().size = size;
    auto [ec, n] = co_await conn.on_stream([&](auto& s) {
      return fill ? bhttp::async_read(s, conn.buffer, parser, asio::as_tuple(asio::use_awaitable))
                  : bhttp::async_read_some(s, conn.buffer, parser,
                                           asio::as_tuple(asio::use_awaitable));
    });
    if (conn.given_up(cancel)) co_return UpstreamError{UpstreamError::Kind::Cancelled, {}};
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) co_return conn.failure(ec);
    const std::size_t got = size - parser.get().body().size;
    if (got > 0) co_return got;
  }
  co_return std::size_t{0};
}

asio::awaitable<std::variant<std::string, UpstreamError>> read_body_capped(
    UpstreamResponse& response, std::size_t cap, std::string buffer, const UpstreamCancel* cancel) {
  constexpr std::size_t kReadWindow = 256 * 1024;
  // `used` bytes of `body` are the body; the rest is room whose stale contents are not cleared,
  // as zero-filling it would cost a pass over the whole body.
  std::string body = std::move(buffer);
  std::size_t used = 0;
  std::optional<std::size_t> expected;
  if (auto length = response.content_length(); length && *length <= cap) {
    expected = static_cast<std::size_t>(*length);
    if (body.capacity() < *expected + 1) {
      body.clear();
      body.reserve(*expected + 1);
    }
  }
  for (;;) {
    // Room for one window, and one byte past the cap (or the announced length) so that an
    // oversized body shows itself.
    std::size_t room = std::min(kReadWindow, cap - used + 1);
    if (expected && used <= *expected) room = std::min(room, *expected - used + 1);
    if (body.size() < used + room) body.resize(used + room);
    auto got = co_await response.read_some(body.data() + used, room, true, cancel);
    if (auto* error = std::get_if<UpstreamError>(&got)) co_return std::move(*error);
    const std::size_t n = std::get<std::size_t>(got);
    used += n;
    if (n == 0) {
      body.resize(used);
      co_return body;
    }
    if (used > cap) co_return UpstreamError{UpstreamError::Kind::TooLarge, std::to_string(cap)};
  }
}

namespace {

using Kind = UpstreamError::Kind;

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Header names are tokens; values carry no control bytes but tab, so nothing can be smuggled.
bool valid_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (!is_token_char(c)) return false;
  }
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if ((c < 32 || c > 126) && c != '\t') return false;
  }
  return true;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The credentials that stay with their origin on a redirect.
bool is_credential(std::string_view name) {
  const std::string lower = support::ascii_lower(name);
  return lower == "cookie" || lower == "authorization" || lower == "proxy-authorization";
}

bool same_origin(const support::Url& a, const support::Url& b) {
  return a.scheme() == b.scheme() && a.hostname() == b.hostname() &&
         a.port_or_default() == b.port_or_default();
}

tcp::endpoint to_endpoint(const SocketAddress& address) {
  if (const auto* v4 = std::get_if<support::Ipv4Address>(&address.ip)) {
    return {asio::ip::address_v4(v4->value), address.port};
  }
  const auto& v6 = std::get<support::Ipv6Address>(address.ip);
  asio::ip::address_v6::bytes_type bytes;
  for (int i = 0; i < 8; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(v6.pieces[i] >> 8);
    bytes[2 * i + 1] = static_cast<unsigned char>(v6.pieces[i] & 0xff);
  }
  return {asio::ip::address_v6(bytes), address.port};
}

// The host as a resolver and TLS see it: IPv6 without brackets.
std::string bare_host(const support::Url& url) {
  std::string host = url.hostname();
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return host;
}

using Resolved = std::variant<std::vector<SocketAddress>, std::string>;

asio::awaitable<Resolved> resolve_blocking(std::shared_ptr<const NetworkPolicy> policy,
                                           std::string host, std::uint16_t port) {
  co_return policy->resolve(host, port);
}

// The hop's addresses, each one checked by the guard.
asio::awaitable<std::variant<std::vector<SocketAddress>, UpstreamError>> hop_addresses(
    const UpstreamEnv& env, const support::Url& hop, security::Schemes schemes) {
  auto checked = security::validate_url(hop.href(), schemes);
  if (auto* error = std::get_if<security::SecurityError>(&checked)) {
    co_return UpstreamError{Kind::Blocked, error->message()};
  }
  const support::Url& url = std::get<support::Url>(checked);
  if (!url.has_host() || url.hostname().empty()) co_return UpstreamError{Kind::Blocked, "missing host"};
  const std::uint16_t port = url.port().value_or(url.scheme() == "http" ? 80 : 443);
  const auto& policy = env.client->policy();

  const auto kind = url.host_kind();
  if (kind == support::HostKind::Ipv4 || kind == support::HostKind::Ipv6) {
    const security::IpAddress ip = kind == support::HostKind::Ipv4
                                       ? security::IpAddress(url.ipv4())
                                       : security::IpAddress(url.ipv6());
    if (auto error = policy->validate(ip)) co_return UpstreamError{Kind::Blocked, error->message()};
    co_return std::vector<SocketAddress>{{ip, port}};
  }
  const std::string host = bare_host(url);
  auto resolved = co_await asio::co_spawn(env.blocking, resolve_blocking(policy, host, port),
                                          asio::use_awaitable);
  if (auto* error = std::get_if<std::string>(&resolved)) {
    co_return UpstreamError{Kind::Unresolved, "DNS lookup failed for " + host + ": " + *error};
  }
  auto& list = std::get<std::vector<SocketAddress>>(resolved);
  for (const auto& address : list) {
    if (auto error = policy->validate(address.ip)) co_return UpstreamError{Kind::Blocked, error->message()};
  }
  if (list.empty()) co_return UpstreamError{Kind::Unresolved, "DNS lookup returned no addresses for " + host};
  co_return std::move(list);
}

// Sends `request` and reads the response's head; the connection is open already.
asio::awaitable<std::optional<UpstreamError>> exchange(UpstreamResponse::Conn& conn,
                                                       bhttp::request<bhttp::empty_body>& request,
                                                       const UpstreamCancel& cancel) {
  beast::error_code ec;
  std::size_t n = 0;
  std::tie(ec, n) = co_await conn.on_stream(
      [&](auto& s) { return bhttp::async_write(s, request, asio::as_tuple(asio::use_awaitable)); });
  if (conn.given_up(nullptr)) co_return UpstreamError{Kind::Cancelled, {}};
  if (ec) co_return conn.failure(ec);
  std::tie(ec, n) = co_await conn.on_stream([&](auto& s) {
    return bhttp::async_read_header(s, conn.buffer, *conn.parser,
                                    asio::as_tuple(asio::use_awaitable));
  });
  if (conn.given_up(&cancel)) co_return UpstreamError{Kind::Cancelled, {}};
  if (ec) co_return conn.failure(ec);
  co_return std::nullopt;
}

// A new connection for the hop, to the first of its checked addresses that answers; for https
// with the TLS handshake done and the certificate checked against `host`.
asio::awaitable<std::variant<std::shared_ptr<UpstreamResponse::Conn>, UpstreamError>> connect_hop(
    const UpstreamEnv& env, const asio::any_io_executor& ex, const support::Url& hop, bool secure,
    const std::string& host, const std::vector<SocketAddress>& addresses,
    const UpstreamCancel& cancel) {
  const auto& policy = *env.client->policy();
  auto conn = std::make_shared<UpstreamResponse::Conn>(ex, secure ? &env.tls->ctx : nullptr);
  conn->watching = conn->watch(cancel);
  conn->arm(std::chrono::steady_clock::now() + env.client->options().timeout);
  if (secure) {
    SSL* ssl = conn->tls->native_handle();
    if (!ssl) co_return UpstreamError{Kind::Network, "cannot make a TLS connection"};
    if (hop.host_kind() == support::HostKind::Domain &&
        !SSL_set_tlsext_host_name(ssl, host.c_str())) {
      co_return UpstreamError{Kind::Network, "cannot set TLS server name"};
    }
    // The certificate must name the host (or the IP address of an IP literal).
    if (!SSL_set1_host(ssl, host.c_str())) {
      co_return UpstreamError{Kind::Network, "cannot set TLS host check"};
    }
  }

  beast::error_code ec = asio::error::connection_refused;
  auto& socket = conn->socket();
  for (const auto& address : addresses) {
    auto dial = policy.dial_target(address);
    if (!dial) continue;
    std::tie(ec) = co_await socket.async_connect(to_endpoint(*dial),
                                                 asio::as_tuple(asio::use_awaitable));
    if (conn->given_up(nullptr)) co_return UpstreamError{Kind::Cancelled, {}};
    if (!ec) conn->address = address;
    if (!ec || conn->timed_out) break;
    beast::error_code ignored;
    socket.close(ignored);
  }
  if (ec) co_return conn->failure(ec);
  socket.set_option(tcp::no_delay(true), ec);
  socket.non_blocking(true, ec);

  if (!secure) co_return conn;  // plain connections are never pooled
  std::size_t shaken = 0;
  std::tie(ec, shaken) = co_await conn->tls->async_handshake(asio::as_tuple(asio::use_awaitable));
  if (conn->given_up(nullptr)) co_return UpstreamError{Kind::Cancelled, {}};
  if (ec) co_return conn->failure(ec);
  conn->pool = env.pool;
  conn->settings = env.tls;
  conn->policy = env.client->policy();
  conn->host = host;
  co_return conn;
}

UpstreamResponse response_of(std::shared_ptr<UpstreamResponse::Conn> conn, std::string final_url) {
  const auto& head = conn->parser->get();
  const unsigned status = head.result_int();
  HeaderPairs headers;
  for (const auto& field : head) {
    headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  UpstreamResponse response(std::move(conn));
  response.status = status;
  response.headers = std::move(headers);
  response.final_url = std::move(final_url);
  return response;
}

}  // namespace

asio::awaitable<std::variant<UpstreamResponse, UpstreamError>> open_upstream(
    UpstreamEnv env, UpstreamRequest request, UpstreamCancel cancel) {
  const auto& client = *env.client;
  const auto& options = client.options();
  const auto ex = co_await asio::this_coro::executor;
  support::Url current = request.url;
  std::size_t redirects = 0;
  bool user_agent_due = request.first_hop_user_agent.has_value();
  for (const auto& [name, value] : request.headers) {
    if (support::ascii_lower(name) == "user-agent") user_agent_due = false;
  }

  // Once a hop was https, the rest of the request stays on https.
  bool plain_allowed = request.allow_plain_http;
  for (;;) {
    if (!plain_allowed && redirects > 0 && current.scheme() == "http") {
      co_return UpstreamError{Kind::Blocked, "redirect from https to http"};
    }
    auto pinned = co_await hop_addresses(
        env, current, plain_allowed ? security::Schemes::http_and_https : security::Schemes::https);
    if (auto* error = std::get_if<UpstreamError>(&pinned)) co_return std::move(*error);
    const auto& addresses = std::get<std::vector<SocketAddress>>(pinned);

    auto acquired = client.limiter().try_acquire(support::ascii_lower(current.hostname()));
    if (auto* refused = std::get_if<HttpError>(&acquired)) {
      co_return UpstreamError{Kind::Network, refused->message()};
    }
    std::optional<PerHostPermit> permit(std::move(std::get<PerHostPermit>(acquired)));

    bhttp::request<bhttp::empty_body> head{bhttp::verb::get, current.pathname() + current.search(), 11};
    head.set(bhttp::field::host, current.host());
    const bool same = same_origin(current, request.origin);
    for (const auto& [name, value] : request.headers) {
      if (!same && is_credential(name)) continue;
      if (redirects > 0 && !request.keep_referer_on_redirect &&
          support::ascii_lower(name) == "referer") {
        continue;
      }
      if (!valid_header(name, value)) co_return UpstreamError{Kind::InvalidHeader, name};
      head.insert(name, value);
    }
    if (user_agent_due) {
      head.insert(bhttp::field::user_agent, *request.first_hop_user_agent);
      user_agent_due = false;
    }
    if (request.range) {
      if (!valid_header("Range", *request.range)) co_return UpstreamError{Kind::InvalidHeader, "Range"};
      head.insert(bhttp::field::range, *request.range);
    }

    // A caller that gave up before the send abandons it; the lookup above has still run.
    if (cancel.given_up && cancel.given_up()) co_return UpstreamError{Kind::Cancelled, {}};
    const bool secure = current.scheme() == "https";
    if (secure) plain_allowed = false;
    const std::string host = bare_host(current);
    std::shared_ptr<UpstreamResponse::Conn> conn;
    // Only https connections are pooled: a plain one is never matched against TLS settings.
    if (env.pool && secure) conn = env.pool->take(ex, *env.tls, *client.policy(), host, addresses);
    // A pooled connection the server closed meanwhile fails the exchange; the request then goes
    // once more on a new connection.
    for (bool reused = conn != nullptr;; reused = false) {
      if (reused) {
        conn->watching = conn->watch(cancel);
        conn->arm(std::chrono::steady_clock::now() + options.timeout);
      } else {
        auto made = co_await connect_hop(env, ex, current, secure, host, addresses, cancel);
        if (auto* error = std::get_if<UpstreamError>(&made)) co_return std::move(*error);
        conn = std::move(std::get<std::shared_ptr<UpstreamResponse::Conn>>(made));
      }
      auto error = co_await exchange(*conn, head, cancel);
      if (!error) break;
      if (!reused || error->kind != Kind::Network) co_return std::move(*error);
      conn->close();
    }
    if (!request.hold_permit) permit.reset();

    const auto& response_head = conn->parser->get();
    const unsigned status = response_head.result_int();
    if (is_redirect(status)) {
      auto location = response_head.find(bhttp::field::location);
      const bool usable = location != response_head.end() &&
                          visible_ascii(std::string_view(location->value().data(),
                                                         location->value().size()));
      if (usable || !request.hand_back_unusable_redirect) {
        if (redirects >= options.max_redirects) {
          co_return UpstreamError{Kind::TooManyRedirects, std::to_string(options.max_redirects)};
        }
        if (!usable) co_return UpstreamError{Kind::NoLocation, {}};
        ++redirects;
        auto joined =
            current.join(std::string_view(location->value().data(), location->value().size()));
        if (auto* error = std::get_if<support::UrlError>(&joined)) {
          co_return UpstreamError{Kind::BadLocation, std::string(support::url_error_text(*error))};
        }
        current = std::get<support::Url>(std::move(joined));
        conn->close();
        continue;
      }
    }
    conn->permit = std::move(permit);
    co_return response_of(std::move(conn), current.href());
  }
}

asio::awaitable<std::variant<UpstreamResponse, UpstreamError>> open_loopback(
    support::Url url, UpstreamCancel cancel) {
  if (cancel.given_up && cancel.given_up()) co_return UpstreamError{Kind::Cancelled, {}};
  const auto ex = co_await asio::this_coro::executor;
  auto conn = std::make_shared<UpstreamResponse::Conn>(ex, nullptr);
  conn->watching = conn->watch(cancel);
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"),
                               url.port_or_default().value_or(80));
  auto [ec] = co_await conn->plain.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
  if (conn->given_up(nullptr)) co_return UpstreamError{Kind::Cancelled, {}};
  if (ec) co_return conn->failure(ec);
  conn->plain.non_blocking(true, ec);

  bhttp::request<bhttp::empty_body> head{bhttp::verb::get, url.pathname() + url.search(), 11};
  head.set(bhttp::field::host, url.host());
  if (auto error = co_await exchange(*conn, head, cancel)) co_return std::move(*error);
  co_return response_of(std::move(conn), url.href());
}

}  // namespace zelvik::http

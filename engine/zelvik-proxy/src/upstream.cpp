// One upstream request, hop by hop, over Beast and asio::ssl. Each hop connects only to
// addresses that passed the guard, verifies the certificate against the URL's host, and uses a
// connection of its own.
#include "upstream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "zelvik/http/client.hpp"
#include "zelvik/security/guard.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::proxy {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

struct UpstreamTls {
  ssl::context ctx{ssl::context::tls_client};
};

std::shared_ptr<UpstreamTls> make_upstream_tls(const Inner& inner) {
  auto tls = std::make_shared<UpstreamTls>();
  tls->ctx.set_verify_mode(ssl::verify_peer);
  auto roots = inner.client ? inner.client->policy()->trusted_roots_pem() : std::nullopt;
  if (roots) {
    tls->ctx.add_certificate_authority(asio::buffer(*roots));
  } else {
    // OpenSSL's built-in locations only, as the engine client: SSL_CERT_FILE and SSL_CERT_DIR
    // from the environment do not add trust.
    X509_STORE* store = SSL_CTX_get_cert_store(tls->ctx.native_handle());
    X509_STORE_load_file(store, X509_get_default_cert_file());
    X509_STORE_load_path(store, X509_get_default_cert_dir());
  }
  return tls;
}

// One hop's connection. Its time-out is a single timer over the whole hop, armed once, rather
// than one per socket operation: a body arrives in many small TLS reads.
struct UpstreamResponse::Conn : std::enable_shared_from_this<UpstreamResponse::Conn> {
  Conn(const asio::any_io_executor& ex, ssl::context& ctx) : stream(ex, ctx), timer(ex) {
    parser.header_limit(64 * 1024);
    parser.body_limit(boost::none);
  }
  void arm(std::chrono::steady_clock::time_point deadline) {
    timer.expires_at(deadline);
    timer.async_wait([weak = weak_from_this()](beast::error_code ec) {
      auto self = weak.lock();
      if (ec || !self) return;
      self->timed_out = true;
      self->close();
    });
  }
  void close() {
    beast::error_code ignored;
    timer.cancel();
    stream.next_layer().close(ignored);
  }
  // The error text of a failed operation.
  std::string failure(const beast::error_code& ec) const {
    return timed_out ? std::string("timed out") : ec.message();
  }

  ssl::stream<tcp::socket> stream;
  asio::steady_timer timer;
  bool timed_out = false;
  bool body_mode_known = false;
  std::optional<std::uint64_t> remaining;  // body bytes still to read, when the length is known
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::buffer_body> parser;
};

UpstreamResponse::UpstreamResponse() = default;
UpstreamResponse::UpstreamResponse(UpstreamResponse&&) noexcept = default;
UpstreamResponse& UpstreamResponse::operator=(UpstreamResponse&&) noexcept = default;
UpstreamResponse::~UpstreamResponse() {
  if (conn) conn->close();
}

std::optional<std::uint64_t> UpstreamResponse::content_length() const {
  if (!conn) return std::nullopt;
  auto length = conn->parser.content_length();
  if (!length) return std::nullopt;
  return *length;
}

void UpstreamResponse::set_deadline(std::chrono::steady_clock::time_point deadline) {
  if (conn && !conn->timed_out) conn->arm(deadline);
}

asio::awaitable<std::variant<std::size_t, ProxyError>> UpstreamResponse::read_some(char* dst,
                                                                                  std::size_t size,
                                                                                  bool fill) {
  auto& parser = conn->parser;
  if (!conn->body_mode_known) {
    conn->body_mode_known = true;
    auto length = parser.content_length();
    if (length && !parser.chunked() && !parser.is_done()) conn->remaining = *length;
  }
  if (conn->remaining) {
    // A body of known length is read straight from the TLS stream into the caller's buffer:
    // the parser would add a round through the event loop for every small TLS record.
    auto& remaining = *conn->remaining;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining));
    if (want == 0) co_return std::size_t{0};
    std::size_t got = asio::buffer_copy(asio::buffer(dst, want), conn->buffer.data());
    conn->buffer.consume(got);
    // What the TLS stream holds already is taken without waiting (the socket is non-blocking);
    // only an empty socket is waited for. Waiting for each TLS record of 16 KiB would cost a
    // round through the event loop per record. Without `fill`, the first bytes there are
    // returned at once.
    while (got < want && (fill || got == 0)) {
      beast::error_code ec;
      std::size_t n = conn->stream.read_some(asio::buffer(dst + got, want - got), ec);
      if (ec == asio::error::would_block) {
        std::tie(ec, n) = co_await conn->stream.async_read_some(
            asio::buffer(dst + got, want - got), asio::as_tuple(asio::use_awaitable));
      }
      if (ec) co_return ProxyError::upstream_failed(conn->failure(ec));
      got += n;
    }
    remaining -= got;
    co_return got;
  }
  while (!parser.is_done()) {
    parser.get().body().data = dst;
    parser.get().body().size = size;
    auto [ec, n] = fill ? co_await bhttp::async_read(conn->stream, conn->buffer, parser,
                                                     asio::as_tuple(asio::use_awaitable))
                        : co_await bhttp::async_read_some(conn->stream, conn->buffer, parser,
                                                          asio::as_tuple(asio::use_awaitable));
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) co_return ProxyError::upstream_failed(conn->failure(ec));
    const std::size_t got = size - parser.get().body().size;
    if (got > 0) co_return got;
  }
  co_return std::size_t{0};
}

bool is_sensitive_header(std::string_view name) noexcept {
  const std::string lower = support::ascii_lower(name);
  return lower == "cookie" || lower == "authorization" || lower == "proxy-authorization";
}

bool same_origin(const support::Url& a, const support::Url& b) {
  return a.scheme() == b.scheme() && a.hostname() == b.hostname() &&
         a.port_or_default() == b.port_or_default();
}

std::optional<std::string> header_value(const HeaderPairs& headers, std::string_view name) {
  const std::string lower = support::ascii_lower(name);
  for (const auto& [n, v] : headers) {
    if (support::ascii_lower(n) == lower) return v;
  }
  return std::nullopt;
}

namespace {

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

tcp::endpoint to_endpoint(const http::SocketAddress& address) {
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

using Resolved = std::variant<std::vector<http::SocketAddress>, std::string>;

asio::awaitable<Resolved> resolve_blocking(std::shared_ptr<const http::NetworkPolicy> policy,
                                           std::string host, std::uint16_t port) {
  co_return policy->resolve(host, port);
}

// The hop's addresses, each checked by the guard; nothing when the hop is blocked.
asio::awaitable<std::optional<std::vector<http::SocketAddress>>> hop_addresses(
    RequestCtx& ctx, const support::Url& url, std::uint16_t port) {
  const auto& policy = ctx.inner->client->policy();
  std::vector<http::SocketAddress> addresses;
  const auto kind = url.host_kind();
  if (kind == support::HostKind::Ipv4 || kind == support::HostKind::Ipv6) {
    security::IpAddress ip = kind == support::HostKind::Ipv4 ? security::IpAddress(url.ipv4())
                                                            : security::IpAddress(url.ipv6());
    if (policy->validate(ip)) co_return std::nullopt;
    addresses.push_back({ip, port});
    co_return addresses;
  }
  auto resolved = co_await asio::co_spawn(ctx.rt->blocking,
                                          resolve_blocking(policy, url.hostname(), port),
                                          asio::use_awaitable);
  auto* list = std::get_if<std::vector<http::SocketAddress>>(&resolved);
  if (list == nullptr || list->empty()) co_return std::nullopt;
  for (const auto& address : *list) {
    if (policy->validate(address.ip)) co_return std::nullopt;
  }
  co_return std::move(*list);
}

std::string bare_host(const support::Url& url) {
  std::string host = url.hostname();
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return host;
}

}  // namespace

asio::awaitable<std::variant<UpstreamResponse, ProxyError>> fetch_stream(
    RequestCtx ctx, support::Url url, std::shared_ptr<Session> session,
    std::optional<std::string> range, std::shared_ptr<Abort> abort) {
  const auto& client = *ctx.inner->client;
  const auto& options = client.options();
  const auto ex = co_await asio::this_coro::executor;
  support::Url current = std::move(url);
  std::size_t redirects = 0;

  for (;;) {
    auto checked = security::validate_url(current.href());
    auto* hop = std::get_if<support::Url>(&checked);
    if (hop == nullptr || !hop->has_host()) co_return ProxyError::blocked_upstream();
    const std::uint16_t port = hop->port().value_or(443);
    auto addresses = co_await hop_addresses(ctx, *hop, port);
    if (abort->fired) co_return ProxyError::cancelled();
    if (!addresses) co_return ProxyError::blocked_upstream();

    auto acquired = client.limiter().try_acquire(support::ascii_lower(hop->hostname()));
    if (auto* refused = std::get_if<http::HttpError>(&acquired)) {
      co_return ProxyError::upstream_failed(refused->message());
    }
    std::optional<http::PerHostPermit> permit(std::move(std::get<http::PerHostPermit>(acquired)));

    bhttp::request<bhttp::empty_body> request{bhttp::verb::get,
                                              hop->pathname() + hop->search(), 11};
    request.set(bhttp::field::host, hop->host());
    bool headers_ok = true;
    const bool same = same_origin(*hop, session->upstream_url);
    for (const auto& [name, value] : session->headers) {
      if (!same && is_sensitive_header(name)) continue;
      if (redirects > 0 && !session->keep_referer_on_redirect &&
          support::ascii_lower(name) == "referer") {
        continue;
      }
      if (!valid_header(name, value)) headers_ok = false;
      request.insert(name, value);
    }
    if (range) {
      if (!valid_header("range", *range)) headers_ok = false;
      request.insert("range", *range);
    }
    if (!headers_ok) co_return ProxyError::upstream_failed("invalid header in upstream request");

    auto conn = std::make_shared<UpstreamResponse::Conn>(ex, ctx.rt->tls->ctx);
    abort->hook = [conn] { conn->close(); };
    conn->arm(std::chrono::steady_clock::now() + options.timeout);
    const std::string host = bare_host(*hop);
    if (hop->host_kind() == support::HostKind::Domain &&
        !SSL_set_tlsext_host_name(conn->stream.native_handle(), host.c_str())) {
      co_return ProxyError::upstream_failed("cannot set TLS server name");
    }
    conn->stream.set_verify_callback(ssl::host_name_verification(host));

    beast::error_code ec = asio::error::connection_refused;
    auto& socket = conn->stream.next_layer();
    for (const auto& address : *addresses) {
      auto dial = client.policy()->dial_target(address);
      if (!dial) continue;
      std::tie(ec) = co_await socket.async_connect(to_endpoint(*dial),
                                                   asio::as_tuple(asio::use_awaitable));
      if (abort->fired) co_return ProxyError::cancelled();
      if (!ec || conn->timed_out) break;
      beast::error_code ignored;
      socket.close(ignored);
    }
    if (ec) co_return ProxyError::upstream_failed(conn->failure(ec));
    socket.set_option(tcp::no_delay(true), ec);
    socket.non_blocking(true, ec);

    std::tie(ec) = co_await conn->stream.async_handshake(ssl::stream_base::client,
                                                         asio::as_tuple(asio::use_awaitable));
    if (abort->fired) co_return ProxyError::cancelled();
    if (ec) co_return ProxyError::upstream_failed(conn->failure(ec));

    std::size_t n = 0;
    std::tie(ec, n) = co_await bhttp::async_write(conn->stream, request,
                                                  asio::as_tuple(asio::use_awaitable));
    if (abort->fired) co_return ProxyError::cancelled();
    if (ec) co_return ProxyError::upstream_failed(conn->failure(ec));

    std::tie(ec, n) = co_await bhttp::async_read_header(conn->stream, conn->buffer, conn->parser,
                                                        asio::as_tuple(asio::use_awaitable));
    if (abort->fired) co_return ProxyError::cancelled();
    if (ec) co_return ProxyError::upstream_failed(conn->failure(ec));
    permit.reset();

    const auto& head = conn->parser.get();
    const unsigned status = head.result_int();
    if (is_redirect(status)) {
      if (redirects >= options.max_redirects) co_return ProxyError::too_many_redirects();
      ++redirects;
      auto location = head.find(bhttp::field::location);
      if (location == head.end() || !visible_ascii(location->value())) {
        co_return ProxyError::upstream_failed("redirect without Location");
      }
      auto joined = current.join(std::string_view(location->value().data(), location->value().size()));
      if (!std::holds_alternative<support::Url>(joined)) {
        co_return ProxyError::upstream_failed("invalid redirect Location");
      }
      current = std::get<support::Url>(std::move(joined));
      abort->hook = nullptr;
      conn->close();
      continue;
    }

    UpstreamResponse response;
    response.status = status;
    for (const auto& field : head) {
      response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    response.final_url = current.href();
    response.conn = std::move(conn);
    co_return response;
  }
}

}  // namespace zelvik::proxy

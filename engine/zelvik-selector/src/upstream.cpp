// Probe requests over Beast and asio::ssl. Each hop is a connection of its own, to addresses that
// passed the guard, with the certificate checked against the URL's host.
#include "upstream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>

#include "zelvik/security/guard.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik_selector {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
namespace zhttp = zelvik::http;
namespace support = zelvik::support;
namespace security = zelvik::security;
using tcp = asio::ip::tcp;

struct ProbeTls {
  ssl::context ctx{ssl::context::tls_client};
};

namespace {

std::shared_ptr<ProbeTls> make_tls(const zhttp::ZelvikHttpClient& client) {
  auto tls = std::make_shared<ProbeTls>();
  tls->ctx.set_verify_mode(ssl::verify_peer);
  if (auto roots = client.policy()->trusted_roots_pem()) {
    tls->ctx.add_certificate_authority(asio::buffer(*roots));
  } else {
    // OpenSSL's built-in locations only, as the engine client does.
    X509_STORE* store = SSL_CTX_get_cert_store(tls->ctx.native_handle());
    X509_STORE_load_file(store, X509_get_default_cert_file());
    X509_STORE_load_path(store, X509_get_default_cert_dir());
  }
  return tls;
}

}  // namespace

UpstreamContext::UpstreamContext(std::shared_ptr<const zhttp::ZelvikHttpClient> client,
                                 asio::any_io_executor blocking_executor)
    : http_client(std::move(client)),
      tls(make_tls(*http_client)),
      blocking(std::move(blocking_executor)) {}

// One hop's connection. A single timer bounds the whole hop, from connecting until the body has
// been read; cancellation and the timer both end it by closing the socket.
struct UpstreamStream::Conn : std::enable_shared_from_this<UpstreamStream::Conn> {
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
  // Closes the connection on the connection's executor when the token fires.
  CancellationToken::Registration watch(const CancellationToken& token) {
    return token.on_cancel([weak = weak_from_this(), ex = timer.get_executor()] {
      asio::post(ex, [weak] {
        if (auto self = weak.lock()) {
          self->cancelled = true;
          self->close();
        }
      });
    });
  }
  std::string failure(const beast::error_code& ec) const {
    return timed_out ? std::string("operation timed out") : ec.message();
  }

  ssl::stream<tcp::socket> stream;
  asio::steady_timer timer;
  bool timed_out = false;
  bool cancelled = false;
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::buffer_body> parser;
};

UpstreamStream::UpstreamStream(std::uint16_t status_code, zhttp::HeaderPairs response_headers,
                               std::string url, zhttp::PerHostPermit host_permit,
                               std::shared_ptr<Conn> conn)
    : status(status_code),
      headers(std::move(response_headers)),
      final_url(std::move(url)),
      permit(std::move(host_permit)),
      conn_(std::move(conn)) {}
UpstreamStream::UpstreamStream(UpstreamStream&&) noexcept = default;
UpstreamStream& UpstreamStream::operator=(UpstreamStream&&) noexcept = default;
UpstreamStream::~UpstreamStream() {
  if (conn_) conn_->close();
}

asio::awaitable<std::variant<std::size_t, ProbeError>> UpstreamStream::read_some(
    char* dst, std::size_t size, const CancellationToken& token) {
  auto& parser = conn_->parser;
  auto watch = conn_->watch(token);
  while (!parser.is_done()) {
    parser.get().body().data = dst;
    parser.get().body().size = size;
    auto [ec, n] = co_await bhttp::async_read_some(conn_->stream, conn_->buffer, parser,
                                                   asio::as_tuple(asio::use_awaitable));
    if (conn_->cancelled || token.is_cancelled()) co_return ProbeError::cancelled();
    if (ec == bhttp::error::need_buffer) ec = {};
    if (ec) co_return ProbeError::network(conn_->failure(ec));
    const std::size_t got = size - parser.get().body().size;
    if (got > 0) co_return got;
  }
  co_return std::size_t{0};
}

namespace {

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Names are tokens; values carry no control bytes but tab, so nothing can be smuggled.
bool valid_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!is_token_char(c)) return false;
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 32 || c > 126) && c != '\t') return false;
  return true;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_sensitive(std::string_view name) {
  const std::string lower = support::ascii_lower(name);
  return lower == "cookie" || lower == "authorization" || lower == "proxy-authorization";
}

bool same_origin(const support::Url& a, const support::Url& b) {
  return a.scheme() == b.scheme() && a.hostname() == b.hostname() &&
         a.port_or_default() == b.port_or_default();
}

tcp::endpoint to_endpoint(const zhttp::SocketAddress& address) {
  if (const auto* v4 = std::get_if<support::Ipv4Address>(&address.ip))
    return {asio::ip::address_v4(v4->value), address.port};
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

using Resolved = std::variant<std::vector<zhttp::SocketAddress>, std::string>;

asio::awaitable<Resolved> resolve_blocking(std::shared_ptr<const zhttp::NetworkPolicy> policy,
                                           std::string host, std::uint16_t port) {
  co_return policy->resolve(host, port);
}

}  // namespace

asio::awaitable<std::variant<std::vector<zhttp::SocketAddress>, ProbeError>> validate_and_pin(
    const UpstreamContext& ctx, const support::Url& hop_url) {
  auto checked = security::validate_url(hop_url.href());
  if (auto* error = std::get_if<security::SecurityError>(&checked))
    co_return ProbeError::blocked(error->message());
  const support::Url& url = std::get<support::Url>(checked);
  if (!url.has_host() || url.hostname().empty()) co_return ProbeError::blocked("missing host");
  const std::uint16_t port = url.port().value_or(443);
  const auto& policy = ctx.http_client->policy();

  const auto kind = url.host_kind();
  if (kind == support::HostKind::Ipv4 || kind == support::HostKind::Ipv6) {
    const security::IpAddress ip = kind == support::HostKind::Ipv4
                                       ? security::IpAddress(url.ipv4())
                                       : security::IpAddress(url.ipv6());
    if (auto error = policy->validate(ip)) co_return ProbeError::blocked(error->message());
    co_return std::vector<zhttp::SocketAddress>{{ip, port}};
  }
  const std::string host = bare_host(url);
  auto resolved = co_await asio::co_spawn(ctx.blocking, resolve_blocking(policy, host, port),
                                          asio::use_awaitable);
  if (auto* error = std::get_if<std::string>(&resolved))
    co_return ProbeError::network("DNS lookup failed for " + host + ": " + *error);
  auto& list = std::get<std::vector<zhttp::SocketAddress>>(resolved);
  for (const auto& address : list)
    if (auto error = policy->validate(address.ip)) co_return ProbeError::blocked(error->message());
  if (list.empty()) co_return ProbeError::network("DNS lookup returned no addresses for " + host);
  co_return std::move(list);
}

asio::awaitable<std::variant<UpstreamStream, ProbeError>> open_upstream(
    const UpstreamContext& ctx, std::string url_text, HeaderPairs headers,
    std::optional<std::string> range, CancellationToken token) {
  auto parsed = support::Url::parse(url_text);
  if (auto* error = std::get_if<support::UrlError>(&parsed))
    co_return ProbeError::blocked(std::string(support::url_error_text(*error)));
  const support::Url requested = std::get<support::Url>(parsed);
  support::Url current = requested;

  bool user_agent_done = false;
  for (const auto& [name, value] : headers)
    if (support::ascii_lower(name) == "user-agent") user_agent_done = true;

  const auto& client = *ctx.http_client;
  const auto& options = client.options();
  const auto ex = co_await asio::this_coro::executor;
  std::size_t redirects = 0;

  for (;;) {
    auto pinned = co_await validate_and_pin(ctx, current);
    if (auto* error = std::get_if<ProbeError>(&pinned)) co_return std::move(*error);
    const auto& addresses = std::get<std::vector<zhttp::SocketAddress>>(pinned);

    auto acquired = client.limiter().try_acquire(support::ascii_lower(current.hostname()));
    if (auto* refused = std::get_if<zhttp::HttpError>(&acquired))
      co_return ProbeError::network(refused->message());
    zhttp::PerHostPermit permit = std::get<zhttp::PerHostPermit>(std::move(acquired));

    bhttp::request<bhttp::empty_body> request{bhttp::verb::get,
                                              current.pathname() + current.search(), 11};
    request.set(bhttp::field::host, current.host());
    const bool same = same_origin(current, requested);
    for (const auto& [name, value] : headers) {
      if (support::ascii_lower(name) == "range") continue;
      if (!same && is_sensitive(name)) continue;
      if (!valid_header(name, value))
        co_return ProbeError::network("invalid request header " + support::quoted(name));
      request.insert(name, value);
    }
    if (!user_agent_done) {
      request.insert(bhttp::field::user_agent, kDefaultUserAgent);
      user_agent_done = true;
    }
    if (range) {
      if (!valid_header("Range", *range))
        co_return ProbeError::network("invalid request header \"Range\"");
      request.insert(bhttp::field::range, *range);
    }

    // A token that fired before the send abandons it; the lookup above has still run.
    if (token.is_cancelled()) co_return ProbeError::cancelled();
    auto conn = std::make_shared<UpstreamStream::Conn>(ex, ctx.tls->ctx);
    auto watch = conn->watch(token);
    conn->arm(std::chrono::steady_clock::now() + options.timeout);
    const std::string host = bare_host(current);
    if (current.host_kind() == support::HostKind::Domain &&
        !SSL_set_tlsext_host_name(conn->stream.native_handle(), host.c_str()))
      co_return ProbeError::network("cannot set TLS server name");
    conn->stream.set_verify_callback(ssl::host_name_verification(host));

    beast::error_code ec = asio::error::connection_refused;
    auto& socket = conn->stream.next_layer();
    for (const auto& address : addresses) {
      auto dial = client.policy()->dial_target(address);
      if (!dial) continue;
      std::tie(ec) = co_await socket.async_connect(to_endpoint(*dial),
                                                   asio::as_tuple(asio::use_awaitable));
      if (conn->cancelled) co_return ProbeError::cancelled();
      if (!ec || conn->timed_out) break;
      beast::error_code ignored;
      socket.close(ignored);
    }
    if (ec) co_return ProbeError::network(conn->failure(ec));
    socket.set_option(tcp::no_delay(true), ec);

    std::tie(ec) = co_await conn->stream.async_handshake(ssl::stream_base::client,
                                                         asio::as_tuple(asio::use_awaitable));
    if (conn->cancelled) co_return ProbeError::cancelled();
    if (ec) co_return ProbeError::network(conn->failure(ec));

    std::size_t n = 0;
    std::tie(ec, n) = co_await bhttp::async_write(conn->stream, request,
                                                  asio::as_tuple(asio::use_awaitable));
    if (conn->cancelled) co_return ProbeError::cancelled();
    if (ec) co_return ProbeError::network(conn->failure(ec));

    std::tie(ec, n) = co_await bhttp::async_read_header(conn->stream, conn->buffer, conn->parser,
                                                        asio::as_tuple(asio::use_awaitable));
    if (conn->cancelled || token.is_cancelled()) co_return ProbeError::cancelled();
    if (ec) co_return ProbeError::network(conn->failure(ec));
    watch.reset();

    const auto& head = conn->parser.get();
    const unsigned status = head.result_int();
    auto location = head.find(bhttp::field::location);
    const bool follow = is_redirect(status) && location != head.end() &&
                        visible_ascii(std::string_view(location->value().data(),
                                                       location->value().size()));
    if (!follow) {
      zhttp::HeaderPairs response_headers;
      for (const auto& field : head)
        response_headers.emplace_back(std::string(field.name_string()),
                                      std::string(field.value()));
      co_return UpstreamStream(static_cast<std::uint16_t>(status), std::move(response_headers),
                               current.href(), std::move(permit), std::move(conn));
    }
    if (redirects >= options.max_redirects)
      co_return ProbeError::network("too many redirects (max " +
                                    std::to_string(options.max_redirects) + ")");
    ++redirects;
    auto joined =
        current.join(std::string_view(location->value().data(), location->value().size()));
    if (auto* error = std::get_if<support::UrlError>(&joined))
      co_return ProbeError::blocked(std::string(support::url_error_text(*error)));
    current = std::get<support::Url>(std::move(joined));
    conn->close();
  }
}

asio::awaitable<std::variant<FetchedBytes, ProbeError>> fetch_upstream_bytes(
    const UpstreamContext& ctx, std::string url, HeaderPairs headers, CancellationToken token) {
  auto opened = co_await open_upstream(ctx, std::move(url), std::move(headers), std::nullopt, token);
  if (auto* error = std::get_if<ProbeError>(&opened)) co_return std::move(*error);
  auto& stream = std::get<UpstreamStream>(opened);
  const std::size_t cap = ctx.http_client->options().max_response_bytes;
  std::string body;
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    auto got = co_await stream.read_some(chunk.data(), chunk.size(), token);
    if (auto* error = std::get_if<ProbeError>(&got)) co_return std::move(*error);
    const std::size_t n = std::get<std::size_t>(got);
    if (n == 0) break;
    if (body.size() + n > cap) co_return ProbeError::too_large(cap);
    body.append(chunk.data(), n);
  }
  co_return FetchedBytes{stream.status, stream.final_url, std::move(body)};
}

namespace {

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

asio::awaitable<std::variant<std::string, ProbeError>> resolve_probe_target_direct(
    const UpstreamContext& ctx, std::string url, HeaderPairs headers,
    std::optional<std::uint32_t> declared_height, CancellationToken token, Prefetch& prefetch,
    unsigned depth) {
  const std::string lower = support::ascii_lower(url);
  const bool is_mpd = contains(lower, ".mpd");
  if (!is_mpd && !contains(lower, ".m3u8")) co_return url;

  auto fetched = co_await fetch_upstream_bytes(ctx, url, headers, token);
  if (auto* error = std::get_if<ProbeError>(&fetched)) {
    if (error->kind() == ProbeError::Kind::Cancelled) co_return std::move(*error);
    co_return url;
  }
  auto& got = std::get<FetchedBytes>(fetched);
  if (got.status < 200 || got.status > 299) co_return url;
  std::string text = support::utf8_lossy(got.body);
  const std::string& base = got.final_url;

  if (is_mpd) {
    auto media = parse_mpd_media_target(text);
    if (!media) co_return url;
    co_return resolve_against(base, *media);
  }

  std::optional<std::string> next;
  if (contains(text, "#EXT-X-STREAM-INF")) {
    next = choose_rendition_uri(text, declared_height);
    prefetch.master_upstream_url = base;
    prefetch.master_playlist = std::move(text);
  } else {
    next = first_media_uri(text);
    prefetch.media_upstream_url = base;
    prefetch.media_playlist = std::move(text);
  }
  if (!next) co_return url;
  std::string resolved = resolve_against(base, *next);
  // Nested levels: at most three documents per target, and a nested manifest is not followed.
  if (depth >= 2 || !contains(support::ascii_lower(resolved), ".m3u8")) co_return resolved;
  co_return co_await resolve_probe_target_direct(ctx, std::move(resolved), std::move(headers),
                                                 declared_height, std::move(token), prefetch,
                                                 depth + 1);
}

}  // namespace zelvik_selector

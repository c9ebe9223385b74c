/*
 * Hands out the per-host permits and the proxy sessions that the probes of one run share, and
 * reads the proxy's own URLs. A proxied probe takes its host's lock, then its session, then reads
 * through local_get once assert_proxy_origin has accepted the URL. Separate mutexes guard the
 * session map, the lock map and each HostLock. A cancelling token calls into HostLock while
 * holding its own lock, so code here must not take a token's lock while holding a HostLock's
 * mutex.
 */
#include "context.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "zelvik/support/base64.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik_selector {

namespace support = zelvik::support;
namespace zproxy = zelvik::proxy;

// ---- HostLock

struct HostLock::Waiter {
  // Room for one message lets the wake-up arrive before the receive has started; otherwise
  // try_send would fail and the waiter would sleep on.
  explicit Waiter(const asio::any_io_executor& ex) : wake(ex, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
  bool done = false;     // granted or given up, under the lock's mutex
  bool granted = false;
};

asio::awaitable<std::optional<HostLock::Guard>> HostLock::acquire(const CancellationToken& token) {
  if (token.is_cancelled()) co_return std::nullopt;
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  {
    std::lock_guard lock(mu_);
    if (!held_) {
      held_ = true;
      co_return Guard(shared_from_this());
    }
    queue_.push_back(waiter);
  }
  // Registered with mu_ released: on an already cancelled token the callback runs inside on_cancel
  // and locks mu_ itself, which would deadlock if it were still held.
  auto registration = token.on_cancel([self = shared_from_this(), waiter] {
    std::lock_guard lock(self->mu_);
    // A permit granted before the token fired stands, and acquire returns it although the token is
    // now cancelled.
    if (waiter->done) return;
    waiter->done = true;
    waiter->wake.try_send(asio::error::operation_aborted);
  });
  co_await waiter->wake.async_receive(asio::as_tuple(asio::use_awaitable));
  // Declared after the registration, this lock is dropped first, so the registration's destructor
  // takes the token's lock without holding mu_. The reverse could deadlock against a running
  // cancel().
  std::lock_guard lock(mu_);
  if (waiter->granted) co_return Guard(shared_from_this());
  co_return std::nullopt;
}

// Passes the permit straight to the longest waiting live waiter and leaves held_ true, so a
// newcomer cannot slip in between. With A cancelled and B behind it, A is dropped and B is woken;
// held_ turns false only when no live waiter is left.
void HostLock::release() {
  std::lock_guard lock(mu_);
  while (!queue_.empty()) {
    auto next = std::move(queue_.front());
    queue_.pop_front();
    if (next->done) continue;  // its token fired
    next->done = true;
    next->granted = true;
    next->wake.try_send(boost::system::error_code{});
    return;
  }
  held_ = false;
}

// ---- ProbeContext

namespace {

support::Url parse_origin(const std::string& base) {
  auto parsed = support::Url::parse(base);
  // The proxy's base URL is always "http://127.0.0.1:" and a port.
  return std::get<support::Url>(std::move(parsed));
}

bool same_origin(const support::Url& a, const support::Url& b) {
  return a.scheme() == b.scheme() && a.host_kind() == b.host_kind() &&
         a.hostname() == b.hostname() && a.port_or_default() == b.port_or_default();
}

}  // namespace

// Members initialise in declaration order, proxy_origin_ before proxy_, so the base URL is read
// before the proxy is moved away.
ProbeContext::ProbeContext(std::shared_ptr<const zelvik::http::ZelvikHttpClient> client,
                           zproxy::LocalMediaProxy proxy, asio::any_io_executor blocking_executor)
    : UpstreamContext(std::move(client), std::move(blocking_executor)),
      proxy_origin_(parse_origin(proxy.base_url())),
      proxy_(std::move(proxy)) {}

std::variant<support::Url, ProbeError> ProbeContext::assert_proxy_origin(
    std::string_view url) const {
  auto parsed = support::Url::parse(url);
  if (auto* error = std::get_if<support::UrlError>(&parsed))
    return ProbeError::blocked(std::string(support::url_error_text(*error)));
  auto& u = std::get<support::Url>(parsed);
  if (!same_origin(u, proxy_origin_))
    return ProbeError::blocked("rewritten URI origin is not the local proxy");
  return std::move(u);
}

// Entries stay for the life of the context, so equal keys share one lock. locks_mu_ covers the map
// only and is not held while a probe waits for its permit.
std::shared_ptr<HostLock> ProbeContext::host_lock(const std::string& key) {
  std::lock_guard lock(locks_mu_);
  auto& slot = host_locks_[key];
  if (!slot) slot = std::make_shared<HostLock>();
  return slot;
}

// The map is unlocked during registration, so two simultaneous first calls for one URL would
// register two sessions and the map would lose one; measure_proxied prevents that by holding the
// host lock. The URL alone is the key: a known one returns its session without a look at the
// variant's headers or proxy spec.
std::variant<zproxy::SessionInfo, ProbeError> ProbeContext::ensure_session(
    const StreamVariant& variant) {
  {
    std::lock_guard lock(sessions_mu_);
    if (auto it = sessions_.find(variant.url); it != sessions_.end()) return it->second;
  }
  if (!variant.proxy) return ProbeError::network("proxied variant without proxy spec");
  zproxy::SessionConfig config(variant.proxy->kind, variant.url);
  config.headers = variant.headers;
  config.decoder_params = variant.proxy->params;
  config.decoder_id = variant.proxy->decoder_id;
  auto registered = proxy_.register_session(std::move(config));
  if (auto* error = std::get_if<zproxy::ProxyError>(&registered))
    return ProbeError::network(error->message());
  auto& info = std::get<zproxy::SessionInfo>(registered);
  std::lock_guard lock(sessions_mu_);
  sessions_.insert_or_assign(variant.url, info);
  return info;
}

std::optional<zproxy::SessionInfo> ProbeContext::session_for_url(const std::string& url) {
  std::lock_guard lock(sessions_mu_);
  if (auto it = sessions_.find(url); it != sessions_.end()) return it->second;
  return std::nullopt;
}

// The argument is a variant URL, not a session id; without one, every session is closed.
void ProbeContext::close_sessions_except(const std::optional<std::string>& keep) {
  std::lock_guard lock(sessions_mu_);
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (keep && it->first == *keep) {
      ++it;
      continue;
    }
    proxy_.close_session(it->second.session_id);
    it = sessions_.erase(it);
  }
}

asio::awaitable<std::variant<LocalResponse, ProbeError>> ProbeContext::local_get(
    const support::Url& url, const CancellationToken& token) const {
  const auto ex = co_await asio::this_coro::executor;
  auto cancel = upstream_cancel(token, ex);
  auto opened = co_await zelvik::http::open_loopback(url, std::move(cancel));
  if (auto* error = std::get_if<zelvik::http::UpstreamError>(&opened)) co_return to_probe_error(*error);
  co_return LocalResponse(std::get<zelvik::http::UpstreamResponse>(std::move(opened)));
}

// ---- local URL keys

std::optional<std::string> proxy_path_key(std::string_view url) {
  auto parsed = support::Url::parse(url);
  const auto* u = std::get_if<support::Url>(&parsed);
  if (!u) return std::nullopt;
  if (u->query()) return u->pathname() + "?" + *u->query();
  return u->pathname();
}

std::optional<std::string> upstream_from_proxy_url(std::string_view url) {
  const auto q = url.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(q + 1);
  std::optional<std::string_view> value;
  // Takes the first part named exactly u: in a=1&u=XYZ&b=2 it passes over a=1 and stops with XYZ.
  // A bare u without an equals sign is passed over too.
  while (!value) {
    const auto amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    const auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == "u") value = part.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!value) return std::nullopt;
  auto decoded = support::base64_decode(*value, support::Base64Alphabet::UrlSafe,
                                        support::Base64Padding::None);
  if (!std::holds_alternative<std::string>(decoded))
    decoded = support::base64_decode(*value, support::Base64Alphabet::UrlSafe,
                                     support::Base64Padding::Canonical);
  const auto* text = std::get_if<std::string>(&decoded);
  if (!text || !support::is_valid_utf8(*text)) return std::nullopt;
  return canonical_url(*text);
}

}  // namespace zelvik_selector

// What the probes of one selection run share: the proxy and its origin, the engine client, the
// proxy sessions the probes opened (one per variant URL) and a one-permit lock per upstream host
// for proxied probes. Also the loopback client that reads the proxy's own routes.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "upstream.hpp"
#include "zelvik/proxy/proxy.hpp"
#include "zelvik/support/url.hpp"

namespace zelvik_selector {

// One permit, waited for asynchronously; the wait races a cancellation token.
class HostLock : public std::enable_shared_from_this<HostLock> {
 public:
  class Guard {
   public:
    explicit Guard(std::shared_ptr<HostLock> lock) : lock_(std::move(lock)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (lock_) lock_->release();
    }

   private:
    std::shared_ptr<HostLock> lock_;
  };

  // The permit, or nothing when the token fired first.
  asio::awaitable<std::optional<Guard>> acquire(const CancellationToken& token);

 private:
  struct Waiter;
  void release();

  std::mutex mu_;
  bool held_ = false;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

// A response of the proxy with its body unread. Dropping it closes the connection.
using LocalResponse = UpstreamStream;

class ProbeContext : public UpstreamContext {
 public:
  ProbeContext(std::shared_ptr<const zelvik::http::ZelvikHttpClient> client,
               zelvik::proxy::LocalMediaProxy proxy, asio::any_io_executor blocking_executor);

  const zelvik::support::Url& proxy_origin() const noexcept { return proxy_origin_; }
  const zelvik::proxy::LocalMediaProxy& media_proxy() const noexcept { return proxy_; }

  // The parsed URL when it is on the proxy's origin; Blocked otherwise.
  std::variant<zelvik::support::Url, ProbeError> assert_proxy_origin(std::string_view url) const;
  std::shared_ptr<HostLock> host_lock(const std::string& key);
  // The run's session for the variant URL, registered with the proxy on first use.
  std::variant<zelvik::proxy::SessionInfo, ProbeError> ensure_session(const StreamVariant& variant);
  std::optional<zelvik::proxy::SessionInfo> session_for_url(const std::string& url);
  // Closes every session of the run but the one of `keep`.
  void close_sessions_except(const std::optional<std::string>& keep);

  // GET to the proxy: no headers of its own, no redirects, no time-out. The URL is not checked
  // here; callers pass what assert_proxy_origin returned.
  asio::awaitable<std::variant<LocalResponse, ProbeError>> local_get(
      const zelvik::support::Url& url, const CancellationToken& token) const;

 private:
  zelvik::support::Url proxy_origin_;
  zelvik::proxy::LocalMediaProxy proxy_;
  std::mutex sessions_mu_;
  std::map<std::string, zelvik::proxy::SessionInfo> sessions_;
  std::mutex locks_mu_;
  std::map<std::string, std::shared_ptr<HostLock>> host_locks_;
};

// The path and query of a URL as the proxy keys its warm cache; nothing when it does not parse.
std::optional<std::string> proxy_path_key(std::string_view url);
// The upstream URL carried in the "u" query value of a local proxy URL, in canonical form.
std::optional<std::string> upstream_from_proxy_url(std::string_view url);

}  // namespace zelvik_selector

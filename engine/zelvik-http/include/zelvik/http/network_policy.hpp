// Where outbound connections go and whom they trust. Both HTTP clients take a policy by
// constructor; production uses system_network_policy(). Tests substitute name resolution, the
// dial target and the trust roots, never the address check: every resolved or literal address
// still goes through the guard.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zelvik/security/error.hpp"
#include "zelvik/security/guard.hpp"

namespace zelvik::http {

struct SocketAddress {
  security::IpAddress ip;
  std::uint16_t port = 0;

  friend bool operator==(const SocketAddress&, const SocketAddress&) = default;
};

// "1.2.3.4:443", "[2001:db9::1]:443".
std::string to_string(const SocketAddress& address);
// The address alone, IPv6 without brackets.
std::string ip_to_string(const security::IpAddress& ip);

class NetworkPolicy {
 public:
  virtual ~NetworkPolicy() = default;

  // The addresses of `host` for `port`, in the resolver's order, or the resolver's error text.
  virtual std::variant<std::vector<SocketAddress>, std::string> resolve(const std::string& host,
                                                                        std::uint16_t port) const = 0;

  // Where a connection meant for an already validated address is really made; nothing means
  // that the connection is refused.
  virtual std::optional<SocketAddress> dial_target(const SocketAddress& validated) const = 0;

  // PEM certificates that replace the system's trust roots; nothing means the system's.
  virtual std::optional<std::string> trusted_roots_pem() const = 0;

  // The address check. Deliberately not overridable: no policy can let a non-public address
  // through.
  std::optional<security::SecurityError> validate(const security::IpAddress& ip) const {
    return security::validate_ip_public(ip);
  }
};

// getaddrinfo, connections to exactly the resolved addresses, the system's trust roots.
std::shared_ptr<const NetworkPolicy> system_network_policy();

}  // namespace zelvik::http

/*
 * Formats addresses as text and supplies the system's network policy. That policy resolves names
 * with getaddrinfo, turns the results into SocketAddress values in the order given, and leaves
 * dial target and trust roots as they are. It holds no state, so one instance serves all callers.
 */
#include "zelvik/http/network_policy.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

namespace zelvik::http {

std::string ip_to_string(const security::IpAddress& ip) {
  return std::visit([](const auto& a) { return support::to_string(a); }, ip);
}

std::string to_string(const SocketAddress& address) {
  const std::string ip = ip_to_string(address.ip);
  const std::string port = std::to_string(address.port);
  if (std::holds_alternative<support::Ipv6Address>(address.ip)) return "[" + ip + "]:" + port;
  return ip + ":" + port;
}

namespace {

class SystemPolicy final : public NetworkPolicy {
 public:
  std::variant<std::vector<SocketAddress>, std::string> resolve(const std::string& host,
                                                                std::uint16_t port) const override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0) {
      // For EAI_SYSTEM the real reason is in errno; other codes have their text in gai_strerror.
      return std::string(rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc));
    }
    std::vector<SocketAddress> out;
    for (const addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
      // Entries of other families are skipped, so the list can be empty without an error;
      // resolve_and_validate reports that case itself.
      if (ai->ai_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        out.push_back({support::Ipv4Address{ntohl(sin->sin_addr.s_addr)}, port});
      } else if (ai->ai_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
        std::uint8_t octets[16];
        std::memcpy(octets, sin6->sin6_addr.s6_addr, 16);
        out.push_back({support::Ipv6Address::from_octets(octets), port});
      }
    }
    ::freeaddrinfo(res);
    return out;
  }

  std::optional<SocketAddress> dial_target(const SocketAddress& validated) const override {
    return validated;
  }

  std::optional<std::string> trusted_roots_pem() const override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<const NetworkPolicy> system_network_policy() {
  // Made on the first call; C++ makes this initialisation safe when threads race to it.
  static const auto policy = std::make_shared<const SystemPolicy>();
  return policy;
}

}  // namespace zelvik::http

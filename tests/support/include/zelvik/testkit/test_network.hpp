// The test network: reserved test names resolve to public-looking addresses, which pass the
// address guard's production checks, and connections to those addresses are dialled to loopback
// ports of fake origins. Anything not routed is refused, so a test can never reach a real host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zelvik/http/network_policy.hpp"

namespace zelvik::testkit {

class TestCa;

class TestNetwork {
 public:
  // Public-looking addresses of the standard names.
  static constexpr const char* kOriginIp = "11.1.1.1";
  static constexpr const char* kOtherIp = "11.1.1.2";
  static constexpr const char* kOriginIpv6 = "2001:db9::1";

  // Trusts `ca` in place of the system roots; no names, no routes.
  explicit TestNetwork(const TestCa& ca);
  // Also: "origin.test" -> kOriginIp, "other.test" -> kOtherIp, "v6.test" -> kOriginIpv6,
  // "private.test" -> 10.0.0.7, "mixed.test" -> kOriginIp then 192.168.1.20,
  // "loopback.test" -> 127.0.0.1; the three public addresses dial `origin_port`.
  TestNetwork(const TestCa& ca, std::uint16_t origin_port);
  ~TestNetwork();

  // Names resolve to these addresses (IPv4 or IPv6 text), in this order; unknown names fail
  // the way an unknown name fails a real resolver.
  void add_host(const std::string& name, const std::vector<std::string>& addresses);
  // Connections to `address` (any port) go to 127.0.0.1:`loopback_port`.
  void route(const std::string& address, std::uint16_t loopback_port);

  std::shared_ptr<const http::NetworkPolicy> policy() const;

  // What the policy was asked, in order: the names looked up, and the addresses dialled
  // ("11.1.1.1:443", "[2001:db9::1]:443").
  std::vector<std::string> lookups() const;
  std::vector<std::string> dials() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zelvik::testkit

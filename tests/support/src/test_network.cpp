#include "zelvik/testkit/test_network.hpp"

#include <map>
#include <mutex>
#include <stdexcept>

#include "zelvik/testkit/test_ca.hpp"

namespace zelvik::testkit {
namespace {

security::IpAddress parse_ip(const std::string& text) {
  if (auto v4 = support::parse_ipv4_text(text)) return *v4;
  if (auto v6 = support::parse_ipv6_text(text)) return *v6;
  throw std::invalid_argument("test network: not an IP address: " + text);
}

}  // namespace

struct TestNetwork::State final : http::NetworkPolicy {
  std::string roots;
  mutable std::mutex mu;
  std::map<std::string, std::vector<security::IpAddress>> hosts;
  std::map<std::string, std::uint16_t> routes;  // by address text
  mutable std::vector<std::string> lookup_log;
  mutable std::vector<std::string> dial_log;

  std::variant<std::vector<http::SocketAddress>, std::string> resolve(
      const std::string& host, std::uint16_t port) const override {
    std::lock_guard lock(mu);
    lookup_log.push_back(host);
    // Like DNS: a trailing dot names the same (absolute) name.
    std::string name = host;
    // One dot is removed for the lookup only: "origin.test." is logged with its dot but finds
    // "origin.test".
    if (!name.empty() && name.back() == '.') name.pop_back();
    auto it = hosts.find(name);
    if (it == hosts.end()) return std::string("Name or service not known");
    std::vector<http::SocketAddress> out;
    for (const auto& ip : it->second) out.push_back({ip, port});
    return out;
  }

  std::optional<http::SocketAddress> dial_target(const http::SocketAddress& validated) const override {
    std::lock_guard lock(mu);
    dial_log.push_back(http::to_string(validated));
    auto it = routes.find(http::ip_to_string(validated.ip));
    if (it == routes.end()) return std::nullopt;
    // 0x7F000001 is 127.0.0.1. The validated port plays no part, so ports 80 and 443 of one
    // address reach the same loopback port.
    return http::SocketAddress{support::Ipv4Address{0x7F000001}, it->second};
  }

  std::optional<std::string> trusted_roots_pem() const override { return roots; }
};

TestNetwork::TestNetwork(const TestCa& ca) : state_(std::make_shared<State>()) {
  state_->roots = ca.cert_pem();
}

TestNetwork::TestNetwork(const TestCa& ca, std::uint16_t origin_port) : TestNetwork(ca) {
  add_host("origin.test", {kOriginIp});
  add_host("other.test", {kOtherIp});
  add_host("v6.test", {kOriginIpv6});
  add_host("private.test", {"10.0.0.7"});
  add_host("mixed.test", {kOriginIp, "192.168.1.20"});
  add_host("loopback.test", {"127.0.0.1"});
  for (const char* ip : {kOriginIp, kOtherIp, kOriginIpv6}) route(ip, origin_port);
}

TestNetwork::~TestNetwork() = default;

void TestNetwork::add_host(const std::string& name, const std::vector<std::string>& addresses) {
  std::vector<security::IpAddress> ips;
  // Parsing comes before the assignment, so a bad address throws and leaves the table as it was.
  for (const auto& a : addresses) ips.push_back(parse_ip(a));
  std::lock_guard lock(state_->mu);
  state_->hosts[name] = std::move(ips);
}

void TestNetwork::route(const std::string& address, std::uint16_t loopback_port) {
  // Parsing and formatting again gives the spelling dial_target looks up; two ways of writing one
  // IPv6 address would otherwise miss each other.
  const std::string key = http::ip_to_string(parse_ip(address));
  std::lock_guard lock(state_->mu);
  state_->routes[key] = loopback_port;
}

std::shared_ptr<const http::NetworkPolicy> TestNetwork::policy() const { return state_; }

std::vector<std::string> TestNetwork::lookups() const {
  std::lock_guard lock(state_->mu);
  return state_->lookup_log;
}

std::vector<std::string> TestNetwork::dials() const {
  std::lock_guard lock(state_->mu);
  return state_->dial_log;
}

}  // namespace zelvik::testkit

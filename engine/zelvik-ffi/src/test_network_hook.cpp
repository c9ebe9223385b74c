/*
 * Builds an engine environment from a JSON description of a fake network and starts an engine in
 * it. read_environment turns the text into a TestNetworkPolicy, which answers name lookups from a
 * map and redirects dials to loopback ports, plus optional pinned keys. The text comes in one of
 * two ways: set_pending_test_network parses it and parks the result in g_pending, or the init
 * finds it in a file beside the library. init_on_pending_test_network takes the parked result
 * first, then tries the file, and with neither returns none, which tells the caller that no test
 * network applied.
 */
#include "test_network_hook.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/engine_slot.hpp"
#include "test_process_network.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/support/json.hpp"
#include "zelvik/support/url.hpp"

namespace zelvik::ffi {
namespace {

// None when neither parser accepts the text; read_environment then refuses the whole
// configuration.
std::optional<security::IpAddress> parse_ip(const std::string& text) {
  if (auto v4 = support::parse_ipv4_text(text)) return security::IpAddress{*v4};
  if (auto v6 = support::parse_ipv6_text(text)) return security::IpAddress{*v6};
  return std::nullopt;
}

// Names resolve to the listed addresses and connections to them go to loopback ports; the guard
// still judges every address, so only public-looking ones get through.
class TestNetworkPolicy final : public http::NetworkPolicy {
 public:
  std::string roots_pem;
  std::map<std::string, std::vector<security::IpAddress>> hosts;
  // Keys are written by ip_to_string both when stored and when looked up, so two spellings of one
  // IPv6 address meet at the same entry.
  std::map<std::string, std::uint16_t> routes;  // by address text

  std::variant<std::vector<http::SocketAddress>, std::string> resolve(const std::string& host,
                                                                      std::uint16_t port) const override {
    std::string name = host;
    // One trailing dot is dropped, so "a.example." finds "a.example". Case is kept, so the lookup
    // is case-sensitive.
    if (!name.empty() && name.back() == '.') name.pop_back();
    const auto it = hosts.find(name);
    if (it == hosts.end()) return std::string("Name or service not known");
    std::vector<http::SocketAddress> out;
    for (const auto& ip : it->second) out.push_back({ip, port});
    return out;
  }

  std::optional<http::SocketAddress> dial_target(const http::SocketAddress& validated) const override {
    // The route is chosen by address alone: ports 80 and 443 of one address land on the same
    // loopback port.
    const auto it = routes.find(http::ip_to_string(validated.ip));
    if (it == routes.end()) return std::nullopt;
    return http::SocketAddress{support::Ipv4Address{0x7F000001}, it->second};
  }

  std::optional<std::string> trusted_roots_pem() const override { return roots_pem; }
};

std::mutex g_pending_mutex;
// A second entry call before an init replaces the network left by the first.
std::optional<EngineEnvironment> g_pending;

// {"rootsPem": text, "hosts": {name: [address, ...]}, "routes": {address: port},
//  "keyId": text?, "publicKey": base64 of 32 bytes?}
// With `process`, the IPv4 part of the network is also given for the rest of the process.
std::optional<EngineEnvironment> read_environment(const char* config_json, ProcessNetwork* process = nullptr) {
  if (config_json == nullptr) return std::nullopt;
  auto json = support::parse_json(config_json);
  if (!json || !json->is_object()) return std::nullopt;
  auto policy = std::make_shared<TestNetworkPolicy>();
  const auto roots = json->find("rootsPem");
  // The roots are mandatory, while hosts and routes may be absent.
  if (roots == json->end() || !roots->is_string() || roots->get_ref<const std::string&>().empty()) return std::nullopt;
  policy->roots_pem = roots->get<std::string>();
  if (const auto hosts = json->find("hosts"); hosts != json->end()) {
    if (!hosts->is_object()) return std::nullopt;
    for (const auto& [name, list] : hosts->items()) {
      if (!list.is_array()) return std::nullopt;
      for (const auto& address : list) {
        auto ip = address.is_string() ? parse_ip(address.get<std::string>()) : std::nullopt;
        if (!ip) return std::nullopt;
        // The entry is created by its first address, so a name with an empty list stays unknown to
        // resolve.
        policy->hosts[name].push_back(*ip);
      }
    }
  }
  if (const auto routes = json->find("routes"); routes != json->end()) {
    if (!routes->is_object()) return std::nullopt;
    for (const auto& [address, port] : routes->items()) {
      const auto ip = parse_ip(address);
      // The range is checked on the 64-bit value because the cast below would turn 65536 into port
      // 0.
      if (!ip || !port.is_number_integer() || port.get<std::int64_t>() < 1 || port.get<std::int64_t>() > 65535) {
        return std::nullopt;
      }
      policy->routes[http::ip_to_string(*ip)] = static_cast<std::uint16_t>(port.get<std::int64_t>());
    }
  }
  // ProcessNetwork holds IPv4 only, so a name with nothing but IPv6 addresses gets no entry there.
  // This copy must be made before policy is moved away below.
  if (process != nullptr) {
    process->roots_pem = policy->roots_pem;
    for (const auto& [name, addresses] : policy->hosts)
      for (const auto& ip : addresses)
        if (const auto* v4 = std::get_if<support::Ipv4Address>(&ip)) process->hosts[name].push_back(http::ip_to_string(*v4));
    for (const auto& [address, port] : policy->routes)
      if (const auto v4 = support::parse_ipv4_text(address)) process->routes[v4->value] = port;
  }
  EngineEnvironment environment;
  environment.network_policy = std::move(policy);
  const auto key_id = json->find("keyId");
  const auto key = json->find("publicKey");
  // Key id and key come as a pair: with neither, pinned_keys keeps its default; one alone is
  // refused.
  if (key_id != json->end() || key != json->end()) {
    if (key_id == json->end() || key == json->end() || !key_id->is_string() || !key->is_string()) return std::nullopt;
    auto decoded = support::base64_decode(key->get<std::string>(), support::Base64Alphabet::Standard,
                                          support::Base64Padding::Canonical);
    const auto* bytes = std::get_if<std::string>(&decoded);
    // An Ed25519 public key is 32 bytes, which is 44 base64 characters including one "=".
    if (bytes == nullptr || bytes->size() != 32) return std::nullopt;
    ota::Ed25519PublicKey raw{};
    std::copy(bytes->begin(), bytes->end(), raw.begin());
    environment.pinned_keys = ota::PinnedKeys::from_raw_bytes({{key_id->get<std::string>(), raw}});
  }
  return environment;
}

}  // namespace

int32_t set_pending_test_network(const char* config_json) {
  auto environment = read_environment(config_json);
  // A refused text leaves an earlier pending network in place.
  if (!environment) return -1;
  std::lock_guard lock(g_pending_mutex);
  g_pending = std::move(environment);
  return 0;
}

namespace {

// A test copy of the program cannot call the entry above: its network is the file kTestNetworkFile
// beside this library, read at every init where no entry call left one.
std::optional<EngineEnvironment> environment_beside_library() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&set_pending_test_network), &info) == 0 || info.dli_fname == nullptr) {
    return std::nullopt;
  }
  const auto path = std::filesystem::path(info.dli_fname).parent_path() / kTestNetworkFile;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  ProcessNetwork process;
  // Installed below once the environment has proved usable, so a bad file changes nothing in the
  // process.
  auto environment = read_environment(text.str().c_str(), &process);
  // The program fetches some addresses itself (its address check and requests, direct streams).
  if (environment) install_process_network(std::move(process));
  return environment;
}

}  // namespace

std::optional<int32_t> init_on_pending_test_network(const char* config_json) {
  std::optional<EngineEnvironment> environment;
  {
    std::lock_guard lock(g_pending_mutex);
    // Emptying the slot under the lock keeps two concurrent inits from taking the same network. It
    // is used up even when the build below fails.
    environment = std::exchange(g_pending, std::nullopt);
  }
  if (!environment) environment = environment_beside_library();
  if (!environment) return std::nullopt;
  auto built = build_engine(config_json, *environment);
  // On a failed build the status is returned before install_engine is reached.
  if (const int* status = std::get_if<int>(&built)) return *status;
  install_engine(std::move(std::get<std::shared_ptr<EngineInner>>(built)));
  return 0;
}

}  // namespace zelvik::ffi

// Test builds only: a test copy of the whole program fetches some addresses outside the engine
// (the app's address check and its own requests, the player's direct streams). Once installed,
// every other object of the process resolves the test network's names to their public-looking
// addresses and connects to those addresses on the fake origins' loopback ports, and Qt trusts
// the test CA. The app's address guard still judges every address it is given.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zelvik::ffi {

struct ProcessNetwork {
  std::map<std::string, std::vector<std::string>> hosts;  // name -> IPv4 address texts
  std::map<std::uint32_t, std::uint16_t> routes;          // IPv4 address (host order) -> loopback port
  std::string roots_pem;
};

// Installs `network` for the whole process (the last call wins). Objects loaded later keep the
// system's resolver and connections.
void install_process_network(ProcessNetwork network);

// Adds the PEM roots to Qt's default TLS configuration, beside the system's (when built with Qt).
void trust_roots_in_qt(const std::string& roots_pem);

}  // namespace zelvik::ffi

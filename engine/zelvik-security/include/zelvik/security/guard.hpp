// The address guard: outbound URLs must be https (or, where a caller allows it, plain http),
// carry no credentials and name a public host; every address a name resolves to must be public.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "zelvik/security/error.hpp"
#include "zelvik/support/url.hpp"

namespace zelvik::security {

using IpAddress = std::variant<support::Ipv4Address, support::Ipv6Address>;

// The schemes a URL may have.
enum class Schemes : std::uint8_t {
  https,           // the engine's own fetches
  http_and_https,  // outside streams that the player would otherwise fetch itself
};

// Parses `text` as an absolute URL and checks it. The returned URL is the one to fetch: callers
// use its host, port and serialisation rather than the text. Host names are not resolved here.
std::variant<support::Url, SecurityError> validate_url(std::string_view text,
                                                       Schemes schemes = Schemes::https);

// NonPublicIp when the address is not a public unicast address. IPv4-mapped and
// IPv4-compatible IPv6 addresses are judged as their IPv4 address; so are the IPv4 addresses
// embedded in 6to4 (2002::/16) and well-known-prefix NAT64 (64:ff9b::/96) addresses.
std::optional<SecurityError> validate_ip_public(const IpAddress& address);
std::optional<SecurityError> validate_ipv4_public(support::Ipv4Address address);

}  // namespace zelvik::security

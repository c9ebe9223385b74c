#include "zelvik/security/guard.hpp"

#include <cstdint>
#include <string>

#include "zelvik/support/text.hpp"

namespace zelvik::security {

using support::Ipv4Address;
using support::Ipv6Address;

namespace {

// Answered by the instance metadata services of the big clouds; also caught by ".internal".
constexpr std::string_view kMetadataHost = "metadata.google.internal";

bool in_v4(std::uint32_t a, std::uint32_t net, int bits) {
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return (a & mask) == net;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<SecurityError> validate_ipv4_public(Ipv4Address address) {
  struct Range {
    std::uint32_t net;
    int bits;
  };
  static constexpr Range kRefused[] = {
      {0x00000000, 32},  // unspecified (the rest of 0/8 passes)
      {0xFFFFFFFF, 32},  // limited broadcast
      {0x0A000000, 8},   // private
      {0x7F000000, 8},   // loopback
      {0xAC100000, 12},  // private
      {0xC0A80000, 16},  // private
      {0xA9FE0000, 16},  // link-local
      {0xE0000000, 4},   // multicast
      {0x64400000, 10},  // shared address space
      {0xC0000000, 24},  // protocol assignments
      {0xC0000200, 24},  // documentation
      {0xC6120000, 15},  // benchmarking
      {0xC6336400, 24},  // documentation
      {0xCB007100, 24},  // documentation
      {0xF0000000, 4},   // reserved
  };
  for (const auto& r : kRefused)
    if (in_v4(address.value, r.net, r.bits))
      return SecurityError::non_public_ip(support::to_string(address));
  return std::nullopt;
}

std::optional<SecurityError> validate_ip_public(const IpAddress& address) {
  if (const auto* v4 = std::get_if<Ipv4Address>(&address)) return validate_ipv4_public(*v4);
  const auto& p = std::get<Ipv6Address>(address).pieces;
  const auto low32 = [&](int i) { return Ipv4Address{(std::uint32_t{p[i]} << 16) | p[i + 1]}; };
  const auto refuse = [&] { return SecurityError::non_public_ip(support::to_string(Ipv6Address{p})); };

  const bool first5_zero = p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0 && p[4] == 0;
  if (first5_zero && p[5] == 0xFFFF) return validate_ipv4_public(low32(6));  // IPv4-mapped
  if (first5_zero && p[5] == 0) {
    const bool unspecified = p[6] == 0 && p[7] == 0;
    const bool loopback = p[6] == 0 && p[7] == 1;
    if (unspecified || loopback) return refuse();
    return validate_ipv4_public(low32(6));  // IPv4-compatible
  }
  if ((p[0] & 0xFF00) == 0xFF00) return refuse();                 // ff00::/8 multicast
  if ((p[0] & 0xFE00) == 0xFC00) return refuse();                 // fc00::/7 unique local
  if ((p[0] & 0xFFC0) == 0xFE80) return refuse();                 // fe80::/10 link-local
  if (p[0] == 0x2001 && p[1] == 0x0DB8) return refuse();          // 2001:db8::/32 documentation
  if (p[0] == 0x0100 && p[1] == 0 && p[2] == 0 && p[3] == 0) return refuse();  // 100::/64 discard

  // Translation and tunnel prefixes reach the IPv4 address they embed, so that address decides.
  // 6to4 carries it in bits 16-47, the well-known NAT64 prefix in the last 32 bits. The
  // local-use NAT64 prefix (64:ff9b:1::/48) is never global, and where it embeds the address
  // depends on a local choice of prefix length, so all of it is refused.
  if (p[0] == 0x2002) {
    if (validate_ipv4_public(low32(1))) return refuse();
  } else if (p[0] == 0x0064 && p[1] == 0xFF9B) {
    if (p[2] == 0x0001) return refuse();
    if (p[2] == 0 && p[3] == 0 && p[4] == 0 && p[5] == 0 && validate_ipv4_public(low32(6)))
      return refuse();
  }
  return std::nullopt;
}

std::variant<support::Url, SecurityError> validate_url(std::string_view text, Schemes schemes) {
  auto parsed = support::Url::parse(text);
  if (const auto* e = std::get_if<support::UrlError>(&parsed))
    return SecurityError::invalid_url(std::string(support::url_error_text(*e)));
  auto& url = std::get<support::Url>(parsed);

  if (schemes == Schemes::http_and_https) {
    if (url.scheme() != "https" && url.scheme() != "http")
      return SecurityError::insecure_scheme("scheme " + support::quoted(url.scheme()) + " in " +
                                            support::quoted(text) + "; only http and https are allowed");
  } else if (url.scheme() != "https") {
    return SecurityError::insecure_scheme("scheme " + support::quoted(url.scheme()) + " in " +
                                          support::quoted(text) + "; only https is allowed");
  }
  if (url.has_credentials())
    return SecurityError::blocked_host("credentials in URL " + support::quoted(text));

  const auto kind = url.host_kind();
  if (!kind) return SecurityError::invalid_url("missing host in " + support::quoted(text));
  if (*kind == support::HostKind::Ipv4) {
    if (auto e = validate_ipv4_public(url.ipv4())) return *std::move(e);
    return url;
  }
  if (*kind == support::HostKind::Ipv6) {
    if (auto e = validate_ip_public(url.ipv6())) return *std::move(e);
    return url;
  }

  std::string_view name = url.hostname();
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  const std::string lower = support::ascii_lower(name);
  if (lower.empty() || lower == "localhost" || ends_with(lower, ".localhost") ||
      ends_with(lower, ".local") || ends_with(lower, ".internal") || lower == kMetadataHost)
    return SecurityError::blocked_host(lower);
  if (const auto v4 = support::parse_ipv4_text(lower)) {
    if (auto e = validate_ipv4_public(*v4)) return *std::move(e);
  } else if (const auto v6 = support::parse_ipv6_text(lower)) {
    if (auto e = validate_ip_public(*v6)) return *std::move(e);
  }
  return url;
}

}  // namespace zelvik::security

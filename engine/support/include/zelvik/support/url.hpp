// The engine's one URL layer: a WHATWG URL parser and serialiser. What the address guard checks
// is exactly what the HTTP clients fetch, because both read the same parsed value.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelvik::support {

// Why a text is not a URL. url_error_text gives the fixed display texts.
enum class UrlError : std::uint8_t {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};

std::string_view url_error_text(UrlError error) noexcept;

// 127.0.0.1 is 0x7f000001.
struct Ipv4Address {
  std::uint32_t value = 0;

  static Ipv4Address from_octets(const std::uint8_t (&octets)[4]) noexcept;
  std::array<std::uint8_t, 4> octets() const noexcept;
  friend bool operator==(const Ipv4Address&, const Ipv4Address&) = default;
};

// Eight 16-bit pieces, most significant first.
struct Ipv6Address {
  std::array<std::uint16_t, 8> pieces{};

  static Ipv6Address from_octets(const std::uint8_t (&octets)[16]) noexcept;
  friend bool operator==(const Ipv6Address&, const Ipv6Address&) = default;
};

// Dotted decimal.
std::string to_string(Ipv4Address address);
// Lower-case hex with the first longest run of two or more zero pieces written "::" (RFC 5952),
// without brackets.
std::string to_string(const Ipv6Address& address);

// Strict textual forms: four decimal parts without leading zeros, and the RFC 4291 IPv6 text
// (with an optional dotted IPv4 tail). Not the lenient host forms of URLs.
std::optional<Ipv4Address> parse_ipv4_text(std::string_view text) noexcept;
std::optional<Ipv6Address> parse_ipv6_text(std::string_view text) noexcept;

enum class HostKind : std::uint8_t {
  Domain,  // ASCII, lower-cased, after IDNA
  Ipv4,
  Ipv6,
  Opaque,  // host of a non-special scheme, percent-encoded as given
  Empty,   // "file:///", "sc://"
};

class Url;
using UrlResult = std::variant<Url, UrlError>;

class Url {
 public:
  // Parses `input` (UTF-8; ill-formed bytes are read as U+FFFD), resolving it against `base`
  // when one is given.
  static UrlResult parse(std::string_view input, const Url* base = nullptr);

  // parse(input, this).
  UrlResult join(std::string_view input) const { return parse(input, this); }

  // The serialisation.
  std::string href() const;
  std::string href_without_fragment() const;
  // ASCII serialisation of the origin; "null" for an opaque one.
  std::string origin() const;

  const std::string& scheme() const noexcept { return scheme_; }
  bool is_special() const noexcept;

  const std::string& username() const noexcept { return username_; }
  const std::string& password() const noexcept { return password_; }
  bool has_credentials() const noexcept { return !username_.empty() || !password_.empty(); }

  bool has_host() const noexcept { return host_kind_.has_value(); }
  std::optional<HostKind> host_kind() const noexcept { return host_kind_; }
  // Serialised host (IPv6 in brackets), empty without one.
  const std::string& hostname() const noexcept { return host_; }
  // Only meaningful for the matching host_kind.
  Ipv4Address ipv4() const noexcept { return ipv4_; }
  const Ipv6Address& ipv6() const noexcept { return ipv6_; }

  // Null when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const noexcept { return port_; }
  std::optional<std::uint16_t> port_or_default() const noexcept;

  bool has_opaque_path() const noexcept { return opaque_path_; }
  // The serialised path: the opaque path, or "/" before each segment.
  const std::string& pathname() const noexcept { return path_; }

  const std::optional<std::string>& query() const noexcept { return query_; }
  const std::optional<std::string>& fragment() const noexcept { return fragment_; }

  // The component getters of the URL API.
  std::string protocol() const { return scheme_ + ':'; }
  std::string host() const;  // host and port
  std::string port_string() const;
  std::string search() const;
  std::string hash() const;

  friend bool operator==(const Url&, const Url&) = default;

 private:
  friend class UrlParser;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<HostKind> host_kind_;
  std::string host_;
  Ipv4Address ipv4_;
  Ipv6Address ipv6_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// The scheme's default port: ftp 21, http and ws 80, https and wss 443.
std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

// Host "domain to ASCII" with UTS 46 (non-transitional, CheckBidi, CheckJoiners, no STD3 rules,
// no DNS length checks), as URL parsing applies it to special hosts. Gives the ASCII form or
// IdnaError / InvalidDomainCharacter.
std::variant<std::string, UrlError> domain_to_ascii(std::string_view domain);

}  // namespace zelvik::support

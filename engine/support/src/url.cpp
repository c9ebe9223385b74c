// WHATWG URL parsing, one state machine over the UTF-8 bytes of the input. Every byte of a
// non-ASCII character is percent-encoded by all encode sets, so encoding byte by byte gives the
// same result as encoding code points.
#include "zelvik/support/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>

#include "zelvik/support/text.hpp"

namespace zelvik::support {

std::string_view url_error_text(UrlError error) noexcept {
  switch (error) {
    case UrlError::EmptyHost: return "empty host";
    case UrlError::IdnaError: return "invalid international domain name";
    case UrlError::InvalidPort: return "invalid port number";
    case UrlError::InvalidIpv4Address: return "invalid IPv4 address";
    case UrlError::InvalidIpv6Address: return "invalid IPv6 address";
    case UrlError::InvalidDomainCharacter: return "invalid domain character";
    case UrlError::RelativeUrlWithoutBase: return "relative URL without a base";
    case UrlError::RelativeUrlWithCannotBeABaseBase:
      return "relative URL with a cannot-be-a-base base";
    case UrlError::SetHostOnCannotBeABaseUrl:
      return "a cannot-be-a-base URL doesn\u2019t have a host to set";
    case UrlError::Overflow: return "URLs more than 4 GB are not supported";
  }
  return "invalid URL";
}

namespace {

// ---------------------------------------------------------------------------------------------
// Character classes and percent-encode sets, as 256-entry tables.

enum : std::uint8_t {
  // These eight flags fill the uint8_t, so one more class would need a wider type in the table, in
  // in_set and in the encoders.
  kC0Set = 1 << 0,        // C0 control percent-encode set
  kFragmentSet = 1 << 1,
  kQuerySet = 1 << 2,
  kSpecialQuerySet = 1 << 3,
  kPathSet = 1 << 4,
  kUserinfoSet = 1 << 5,
  kForbiddenHost = 1 << 6,
  kForbiddenDomain = 1 << 7,
};

// Built at compile time, with one byte of flags for each byte value. The query set lies within the
// path set, and the path set within the userinfo set. The fragment set stands apart: it has the
// backtick, which the query set lacks, but not '#'. No encode set contains '%', so escapes already
// present in the input are not encoded a second time.
struct CharTable {
  std::uint8_t bits[256]{};

  constexpr CharTable() {
    for (int c = 0; c < 256; ++c) {
      std::uint8_t b = 0;
      // The upper range takes in DEL and each byte of a non-ASCII character.
      const bool c0 = c < 0x20 || c > 0x7E;
      if (c0) b |= kC0Set;
      const bool fragment = c0 || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
      if (fragment) b |= kFragmentSet;
      const bool query = c0 || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
      if (query) b |= kQuerySet;
      if (query || c == '\'') b |= kSpecialQuerySet;
      const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
      if (path) b |= kPathSet;
      if (path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
          (c >= '[' && c <= '^') || c == '|')
        b |= kUserinfoSet;
      const bool forbidden_host = c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' ||
                                  c == '#' || c == '/' || c == ':' || c == '<' || c == '>' ||
                                  c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' ||
                                  c == '^' || c == '|';
      if (forbidden_host) b |= kForbiddenHost;
      // A domain is checked after percent-decoding, so a '%' still left in it is refused, whereas
      // an opaque host may keep one.
      if (forbidden_host || c < 0x20 || c == '%' || c == 0x7F) b |= kForbiddenDomain;
      bits[c] = b;
    }
  }
};

constexpr CharTable kChars;

inline bool in_set(unsigned char c, std::uint8_t set) noexcept { return kChars.bits[c] & set; }

constexpr char kHexUpper[] = "0123456789ABCDEF";

inline void percent_encode_byte(std::string& out, unsigned char c, std::uint8_t set) {
  if (in_set(c, set)) {
    const char enc[3] = {'%', kHexUpper[c >> 4], kHexUpper[c & 0xF]};
    out.append(enc, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Copies unencoded stretches whole. Everything before run has already been written: for "a b" with
// the path set, "a" is appended, then "%20", run moves to 2, and the last append writes "b".
void percent_encode(std::string& out, std::string_view text, std::uint8_t set) {
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (in_set(c, set)) {
      out.append(text.data() + run, i - run);
      percent_encode_byte(out, c, set);
      run = i + 1;
    }
  }
  out.append(text.data() + run, text.size() - run);
}

// Setting bit 0x20 folds upper case to lower. The end marker -1 stays -1, so it matches none of
// these classes and the parsers can pass it in unchecked.
inline bool is_alpha(int c) noexcept { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
inline bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_hex(int c) noexcept { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }
// Meaningful only when is_hex(c) holds; any other input gives an arbitrary number.
inline int hex_value(int c) noexcept { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }
inline char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }

// Decodes in one pass, so "%2541" becomes "%41" and not "A". A '%' without two hex digits after it
// is kept as it stands. The output may be ill-formed UTF-8, which domain_to_ascii repairs.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// An empty port marks a special scheme that has no default port, which is the case for "file".
struct SpecialScheme {
  std::string_view name;
  std::optional<std::uint16_t> port;
};

constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// The comparison is exact, so the scheme must already be in lower case, as the parser stores it.
bool is_special_scheme(std::string_view scheme) noexcept {
  for (const auto& s : kSpecialSchemes)
    if (s.name == scheme) return true;
  return false;
}

// Two code points: an ASCII letter, then ":" or "|" (or only ":" when normalized).
bool is_windows_drive_letter(std::string_view s, bool normalized = false) noexcept {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

// The pair must end the input or be followed by a delimiter: "C:" and "C:/x" qualify, "C:x" does
// not.
bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The escaped dot counts as a dot, in either letter case, because the path encoder leaves '%'
// alone and "%2e" reaches this check unchanged.
bool is_single_dot(std::string_view s) noexcept {
  return s == "." || (s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e');
}

bool is_double_dot(std::string_view s) noexcept {
  switch (s.size()) {
    case 2: return s == "..";
    case 4:
      return (s[0] == '.' && s[1] == '%' && s[2] == '2' && (s[3] | 0x20) == 'e') ||
             (s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e' && s[3] == '.');
    case 6:
      return s[0] == '%' && s[1] == '2' && (s[2] | 0x20) == 'e' && s[3] == '%' && s[4] == '2' &&
             (s[5] | 0x20) == 'e';
    default: return false;
  }
}

// ---------------------------------------------------------------------------------------------
// IPv4 and IPv6 hosts.

// Saturates at 2^32, which every caller refuses anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s, bool& nondecimal) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] | 0x20) == 'x') {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  nondecimal = radix != 10;
  // Reached by a bare "0x", which counts as zero. A lone "0" stays decimal, and an octal number
  // has at least one digit left after its prefix.
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : s) {
    int digit;
    if (radix == 16 && is_hex(c)) digit = hex_value(c);
    else if (radix == 10 && is_digit(c)) digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    else return std::nullopt;
    // Capping at each digit keeps the 64-bit product from overflowing however long the number is.
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 32);
  }
  return value;
}

// Decides whether parse_host treats a domain as IPv4. Once this returns true, a failed IPv4 parse
// is an error and not a fallback to a plain domain name.
bool ends_in_a_number(std::string_view s) {
  if (!s.empty() && s.back() == '.') {
    s.remove_suffix(1);
    if (s.empty()) return false;
  }
  const auto dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  // All-digit labels count even when they are not valid numbers: "09" fails as octal, yet a host
  // ending in it must be refused as a bad IPv4 address.
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  bool nondecimal = false;
  return parse_ipv4_number(last, nondecimal).has_value();
}

std::optional<Ipv4Address> parse_ipv4_host(std::string_view s) {
  if (!s.empty() && s.back() == '.' && s.size() > 1) s.remove_suffix(1);
  std::uint64_t numbers[4];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Tested before the store, so a fifth part is refused instead of being written past the end of
    // numbers.
    if (count == 4) return std::nullopt;
    bool nondecimal = false;
    const auto n = parse_ipv4_number(part, nondecimal);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last part fills all the bytes that the earlier parts leave over. With two parts it may use
  // 24 bits, so "1.2" gives 0x01000002. With one part the limit is 2^32, which also refuses a
  // saturated number.
  if (numbers[count - 1] >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = numbers[count - 1];
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return Ipv4Address{static_cast<std::uint32_t>(ipv4)};
}

// Takes the text without brackets. It relies on a new Ipv6Address starting with zero pieces,
// because the pieces covered by "::" are not written and IPv4 octets are accumulated in place.
std::optional<Ipv6Address> parse_ipv6_host(std::string_view s) {
  Ipv6Address address;
  auto& pieces = address.pieces;
  int piece_index = 0;
  // Index of the first piece after "::", or -1 while none has been seen. The "::" itself takes up
  // one index, so it stands for at least one zero piece.
  int compress = -1;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    // The colon that ends a piece is consumed with that piece, so a colon at this point is the
    // second one of "::". A further "::" would make the length of the gap ambiguous.
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are the first decimal octet, so they are given back and read
      // again.
      p -= length;
      // An embedded IPv4 address takes two pieces, so it can start at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) ++p;
          else return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int number = at(p) - '0';
          // An octet that already holds 0 takes no more digits, which refuses leading zeros such
          // as "01".
          if (ipv4_piece == -1) ipv4_piece = number;
          else if (ipv4_piece == 0) return std::nullopt;
          else ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two octets share a piece: 192 then 168 gives 192 * 256 + 168, or 0xC0A8. The index moves
        // on after the second and the fourth octet.
        pieces[piece_index] = static_cast<std::uint16_t>(pieces[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end has no piece after it. A closing "::" does not get here, because
      // its second colon is handled at the top of the loop.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    pieces[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Moves the pieces read after "::" to the end, last one first. For "1::2" the 2 was stored at
    // index 2 and compress is 2, so one swap exchanges pieces 7 and 2 and leaves zeros between.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(pieces[piece_index], pieces[compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::" all eight pieces must have been given.
    return std::nullopt;
  }
  return address;
}

// ---------------------------------------------------------------------------------------------
// IDNA through ICU's UTS 46 implementation.

constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

struct UidnaCloser {
  void operator()(UIDNA* p) const noexcept { uidna_close(p); }
};

// The UTS 46 object is immutable and safe to share between threads.
const UIDNA* uts46() {
  // Opened once, on first use. If opening fails the null pointer is kept, so later calls get null
  // too and domain_to_ascii reports an IDNA error.
  static const std::unique_ptr<UIDNA, UidnaCloser> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return std::unique_ptr<UIDNA, UidnaCloser>(U_SUCCESS(status) ? p : nullptr);
  }();
  return instance.get();
}

// A false result lets domain_to_ascii skip ICU and just lower-case the text.
bool needs_idna(std::string_view domain) noexcept {
  for (const char c : domain)
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  // A label that starts with the ACE prefix must be checked as Punycode.
  std::size_t start = 0;
  // start may equal the size after a trailing dot; the length test then fails before any byte is
  // read.
  while (start <= domain.size()) {
    if (domain.size() - start >= 4 && (domain[start] | 0x20) == 'x' &&
        (domain[start + 1] | 0x20) == 'n' && domain[start + 2] == '-' && domain[start + 3] == '-')
      return true;
    const auto dot = domain.find('.', start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return false;
}

}  // namespace

// Returns the lower-case ASCII form of a domain, or an error. It expects text that is already
// percent-decoded, and leaves it to the caller to decide whether the result is really an IPv4
// address.
std::variant<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  std::string result;
  if (!needs_idna(domain)) {
    // UTS 46 maps ASCII only by lower-casing when the STD3 rules are off.
    result.resize(domain.size());
    std::transform(domain.begin(), domain.end(), result.begin(), lower);
  } else {
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX / 4))
      return UrlError::IdnaError;
    // Stays empty when the domain is already well formed, which avoids a copy. input may view this
    // string, so it has to live until the last ICU call.
    const std::string valid = is_valid_utf8(domain) ? std::string() : utf8_lossy(domain);
    const std::string_view input = valid.empty() ? domain : std::string_view(valid);
    result.resize(input.size() * 4 + 64);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()),
                               result.data(), static_cast<int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      result.resize(static_cast<std::size_t>(length));
      // ICU functions return at once when the status passed in is already a failure, so it must be
      // cleared before the retry.
      status = U_ZERO_ERROR;
      info = UIDNA_INFO_INITIALIZER;
      length = uidna_nameToASCII_UTF8(idna, input.data(), static_cast<int32_t>(input.size()),
                                      result.data(), static_cast<int32_t>(result.size()), &info,
                                      &status);
    }
    // Errors about empty or overlong labels, total length and hyphen placement are tolerated; any
    // other IDNA error refuses the domain.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return UrlError::IdnaError;
    result.resize(static_cast<std::size_t>(length));
  }
  // An empty domain ends here, and so does one that mapping reduces to nothing, such as a lone
  // soft hyphen.
  if (result.empty()) return UrlError::IdnaError;
  // The check has to come after decoding and mapping, since both can produce delimiters: "a%2Fb"
  // arrives as "a/b" and is refused here.
  for (const char c : result)
    if (in_set(static_cast<unsigned char>(c), kForbiddenDomain)) return UrlError::InvalidDomainCharacter;
  return result;
}

// ---------------------------------------------------------------------------------------------

Ipv4Address Ipv4Address::from_octets(const std::uint8_t (&o)[4]) noexcept {
  // The first octet becomes the highest byte, so 1, 2, 3, 4 gives 0x01020304.
  return Ipv4Address{(std::uint32_t{o[0]} << 24) | (std::uint32_t{o[1]} << 16) |
                     (std::uint32_t{o[2]} << 8) | o[3]};
}

std::array<std::uint8_t, 4> Ipv4Address::octets() const noexcept {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Ipv6Address Ipv6Address::from_octets(const std::uint8_t (&o)[16]) noexcept {
  Ipv6Address a;
  for (int i = 0; i < 8; ++i)
    a.pieces[i] = static_cast<std::uint16_t>((o[2 * i] << 8) | o[2 * i + 1]);
  return a;
}

std::string to_string(Ipv4Address address) {
  std::string out;
  const auto o = address.octets();
  for (int i = 0; i < 4; ++i) {
    if (i) out.push_back('.');
    out += std::to_string(o[i]);
  }
  return out;
}

std::string to_string(const Ipv6Address& address) {
  const auto& p = address.pieces;
  // Starting at length 1 means a single zero piece is never shortened. The strict comparison below
  // keeps the first of several equally long runs.
  int best_start = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (p[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && p[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  static constexpr char kHexLower[] = "0123456789abcdef";
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // After an earlier piece one colon has already been written, so one more completes "::". At
      // the start both are needed. Seven zeros and a 1 give "::1".
      out += i == 0 ? "::" : ":";
      // One less than the run length, because the loop increment adds the last step.
      i += best_len - 1;
      continue;
    }
    char buf[4];
    int n = 0;
    std::uint16_t v = p[i];
    // The loop body runs at least once so that a zero piece prints as "0". Digits are gathered
    // lowest first and then written in reverse.
    do {
      buf[n++] = kHexLower[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (n) out.push_back(buf[--n]);
    if (i != 7) out.push_back(':');
  }
  return out;
}

// Accepts just four decimal octets separated by dots. Unlike parse_ipv4_host it refuses short
// forms, hex, octal and a trailing dot.
std::optional<Ipv4Address> parse_ipv4_text(std::string_view text) noexcept {
  std::uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    if (parts > 0) {
      if (i >= text.size() || text[i] != '.') return std::nullopt;
      ++i;
    }
    const std::size_t start = i;
    unsigned octet = 0;
    while (i < text.size() && is_digit(text[i]) && i - start < 3) octet = octet * 10 + (text[i++] - '0');
    const std::size_t len = i - start;
    // A lone "0" is fine but "01" is not. A fourth digit is left unread by the loop above, so it
    // fails the next dot test or the final length test.
    if (len == 0 || octet > 255 || (len > 1 && text[start] == '0')) return std::nullopt;
    value = (value << 8) | octet;
    ++parts;
  }
  if (i != text.size()) return std::nullopt;
  return Ipv4Address{value};
}

std::optional<Ipv6Address> parse_ipv6_text(std::string_view text) noexcept {
  // The URL host grammar for IPv6 is the RFC 4291 text form; only the characters need checking.
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (!is_hex(c) && c != ':' && c != '.') return std::nullopt;
  return parse_ipv6_host(text);
}

// ---------------------------------------------------------------------------------------------

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  // Both an unknown scheme and "file" give no port, so the result alone cannot tell them apart.
  for (const auto& s : kSpecialSchemes)
    if (s.name == scheme) return s.port;
  return std::nullopt;
}

bool Url::is_special() const noexcept { return is_special_scheme(scheme_); }

// The parser drops a port equal to the scheme's default, so an unset port_ often just means that
// default.
std::optional<std::uint16_t> Url::port_or_default() const noexcept {
  return port_ ? port_ : default_port(scheme_);
}

std::string Url::host() const {
  if (!host_kind_) return {};
  if (!port_) return host_;
  return host_ + ':' + std::to_string(*port_);
}

std::string Url::port_string() const { return port_ ? std::to_string(*port_) : std::string(); }

// A query that is present but empty gives an empty string here, although href still writes its
// '?'. hash treats an empty fragment in the same way.
std::string Url::search() const {
  return query_ && !query_->empty() ? '?' + *query_ : std::string();
}

std::string Url::hash() const {
  return fragment_ && !fragment_->empty() ? '#' + *fragment_ : std::string();
}

std::string Url::href_without_fragment() const {
  std::string out;
  out.reserve(scheme_.size() + username_.size() + password_.size() + host_.size() +
              path_.size() + (query_ ? query_->size() : 0) + 16);
  out += scheme_;
  out += ':';
  // Tests that a host exists, not that it has text: a file URL with an empty host still gets its
  // "//", followed directly by the path.
  if (host_kind_) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.size() > 1 && path_[0] == '/' && path_[1] == '/') {
    // Keeps a path that starts with an empty segment from reading as an authority.
    out += "/.";
  }
  out += path_;
  if (query_) {
    out += '?';
    out += *query_;
  }
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

std::string Url::origin() const {
  // A blob URL takes the origin of the URL held in its path, and just for http and https. The
  // nested call therefore cannot come back to this branch.
  if (scheme_ == "blob") {
    const auto inner = parse(path_);
    if (const Url* u = std::get_if<Url>(&inner);
        u != nullptr && (u->scheme_ == "http" || u->scheme_ == "https"))
      return u->origin();
    return "null";
  }
  if (scheme_ == "ftp" || scheme_ == "http" || scheme_ == "https" || scheme_ == "ws" ||
      scheme_ == "wss") {
    std::string out = scheme_ + "://" + host_;
    // Default ports were dropped while parsing, so URLs that differ just by an explicit default
    // port share one origin.
    if (port_) out += ':' + std::to_string(*port_);
    return out;
  }
  return "null";
}

// ---------------------------------------------------------------------------------------------
// The basic URL parser (without state override).

class UrlParser {
 public:
  // base may be null; input without a scheme then fails. The states that read base are entered
  // only when it is set, or test it themselves.
  static UrlResult run(std::string_view input, const Url* base);

 private:
  // Each round of the loop hands one byte, or the end marker, to the current state. A state that
  // does not consume its byte steps p back, so that the increment presents the same byte to the
  // next state.
  enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
    RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host,
    Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
  };

  static std::optional<UrlError> parse_host(Url& url, std::string_view input, bool special);
  static void shorten_path(Url& url);
  static void pop_path(std::string& path);
};

// Removes the last segment with its slash: "/a/b" becomes "/a", and "/a" becomes empty. An empty
// path stays empty.
void UrlParser::pop_path(std::string& path) {
  const auto slash = path.rfind('/');
  path.resize(slash == std::string::npos ? 0 : slash);
}

// A file path that is just a drive, such as "/C:", is left as it is, so ".." cannot climb above
// the drive.
void UrlParser::shorten_path(Url& url) {
  auto& path = url.path_;
  if (url.scheme_ == "file" && path.size() == 3 && path[0] == '/' &&
      is_windows_drive_letter(std::string_view(path).substr(1), true))
    return;
  pop_path(path);
}

// An empty return value means success, with the host fields set; a value is the error. special
// selects domain and IPv4 handling; bracketed IPv6 is accepted either way.
std::optional<UrlError> UrlParser::parse_host(Url& url, std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return UrlError::InvalidIpv6Address;
    const auto v6 = parse_ipv6_host(input.substr(1, input.size() - 2));
    if (!v6) return UrlError::InvalidIpv6Address;
    url.host_kind_ = HostKind::Ipv6;
    url.ipv6_ = *v6;
    // The host text is rebuilt from the parsed pieces, so different spellings of one address
    // compare equal.
    url.host_ = '[' + to_string(*v6) + ']';
    return std::nullopt;
  }
  // Hosts of other schemes are opaque: they are not lower-cased, decoded or read as IPv4, and just
  // controls and non-ASCII bytes are encoded.
  if (!special) {
    for (const char c : input)
      if (in_set(static_cast<unsigned char>(c), kForbiddenHost))
        return UrlError::InvalidDomainCharacter;
    url.host_.clear();
    percent_encode(url.host_, input, kC0Set);
    url.host_kind_ = url.host_.empty() ? HostKind::Empty : HostKind::Opaque;
    return std::nullopt;
  }
  const bool has_percent = input.find('%') != std::string_view::npos;
  // The decoded string is a temporary that lives until the end of this statement. Keeping the view
  // in a variable for a later call would leave it dangling.
  auto ascii = domain_to_ascii(has_percent ? std::string_view(percent_decode(input)) : input);
  if (auto* e = std::get_if<UrlError>(&ascii)) return *e;
  auto& domain = std::get<std::string>(ascii);
  // Tested on the mapped domain, so hex digits are in lower case and escaped digits are already
  // decoded when the number check runs.
  if (ends_in_a_number(domain)) {
    const auto v4 = parse_ipv4_host(domain);
    if (!v4) return UrlError::InvalidIpv4Address;
    url.host_kind_ = HostKind::Ipv4;
    url.ipv4_ = *v4;
    url.host_ = to_string(*v4);
    return std::nullopt;
  }
  url.host_kind_ = HostKind::Domain;
  url.host_ = std::move(domain);
  return std::nullopt;
}

UrlResult UrlParser::run(std::string_view raw, const Url* base) {
  // Measured on the raw input, before anything is trimmed.
  if (raw.size() > std::numeric_limits<std::uint32_t>::max()) return UrlError::Overflow;

  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string cleaned;
  std::string_view input = raw;
  bool has_tab_or_newline = false, ascii = true;
  for (const char ch : raw) {
    has_tab_or_newline |= ch == '\t' || ch == '\n' || ch == '\r';
    ascii &= static_cast<unsigned char>(ch) < 0x80;
  }
  // The input is copied just when it must change; otherwise input keeps viewing the caller's
  // bytes. Tabs and newlines go before the UTF-8 repair, because removing them can join the bytes
  // of a split character into a valid one.
  if (has_tab_or_newline || (!ascii && !is_valid_utf8(raw))) {
    cleaned.reserve(raw.size());
    for (const char c : raw)
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    if (!is_valid_utf8(cleaned)) cleaned = utf8_lossy(cleaned);
    input = cleaned;
  }

  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // Signed, because states step p backwards and one of them sets it to -1 to start again.
  const auto n = static_cast<std::ptrdiff_t>(input.size());
  constexpr int kEof = -1;
  const auto at = [&](std::ptrdiff_t i) -> int {
    return i < n ? static_cast<unsigned char>(input[i]) : kEof;
  };
  // Follows the scheme and is set whenever one becomes known. It makes a backslash act as a slash
  // and selects the host and query rules.
  bool special = false;

  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::SchemeStart:
        if (is_alpha(c)) {
          buffer.push_back(lower(static_cast<char>(c)));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (c != kEof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(lower(static_cast<char>(c)));
        } else if (c == ':') {
          url.scheme_ = std::move(buffer);
          // A moved-from string has an unspecified value, so it is cleared before the next state
          // appends to it.
          buffer.clear();
          special = is_special_scheme(url.scheme_);
          if (url.scheme_ == "file") {
            state = State::File;
          } else if (special && base != nullptr && base->scheme_ == url.scheme_) {
            // With a base of the same special scheme, a missing "//" makes the rest a relative
            // reference rather than a host.
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            // Skips the first slash, so PathOrAuthority sees the second one, or the first byte of
            // the path.
            ++p;
          } else {
            url.opaque_path_ = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // The text so far was not a scheme, so reading starts over from the first byte; "a/b"
          // must be seen again as a relative path.
          p = -1;
        }
        break;

      case State::NoScheme:
        if (base == nullptr) return UrlError::RelativeUrlWithoutBase;
        // A base with an opaque path has no segments to resolve against, so just a fragment can be
        // applied to it.
        if (base->opaque_path_ && c != '#') return UrlError::RelativeUrlWithCannotBeABaseBase;
        if (base->opaque_path_) {
          url.scheme_ = base->scheme_;
          url.opaque_path_ = true;
          url.path_ = base->path_;
          url.query_ = base->query_;
          url.fragment_.emplace();
          state = State::Fragment;
        } else {
          state = base->scheme_ != "file" ? State::Relative : State::File;
          --p;
        }
        // The input had no scheme of its own, so the base decides whether the special rules apply.
        special = is_special_scheme(base->scheme_);
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme_ = base->scheme_;
        if (c == '/' || (special && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Everything but the fragment is taken from the base first. A '?' then replaces the
          // query, a '#' keeps path and query, and empty input keeps both as well.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_kind_ = base->host_kind_;
          url.host_ = base->host_;
          url.ipv4_ = base->ipv4_;
          url.ipv6_ = base->ipv6_;
          url.port_ = base->port_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            // A new path drops the base's query and last segment: "c" against "/a/b" leaves "/a",
            // and the Path state then appends "/c".
            url.query_.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A path that starts with one slash keeps the base's authority but neither its path nor
          // its query.
          url.username_ = base->username_;
          url.password_ = base->password_;
          url.host_kind_ = base->host_kind_;
          url.host_ = base->host_;
          url.ipv4_ = base->ipv4_;
          url.ipv6_ = base->ipv6_;
          url.port_ = base->port_;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        // For special schemes the number of slashes before the host does not matter; the next
        // state skips any that remain, and none at all is accepted too.
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p + 1) == '/') ++p;
        else --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turns out to belong to the credentials, so it goes back in escaped:
          // "a@b@h" gives the user name "a%40b" and the host "h".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (const char bc : buffer) {
            // The first colon alone splits name from password. Later ones are encoded, so
            // "u:p:q@h" has the password "p%3Aq".
            if (bc == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_byte(password_token_seen ? url.password_ : url.username_,
                                static_cast<unsigned char>(bc), kUserinfoSet);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // Credentials must be followed by a host.
          if (at_sign_seen && buffer.empty()) return UrlError::EmptyHost;
          // Goes back to just before the buffered bytes, so the increment lands on the first byte
          // of the host and the Host state reads it again. This works because buffer holds
          // unencoded input here, one byte for each byte read.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          std::ptrdiff_t q = p;
          while (q < n) {
            const auto b = static_cast<unsigned char>(input[q]);
            if (b == '@' || b == '/' || b == '?' || b == '#' || (special && b == '\\')) break;
            ++q;
          }
          buffer.append(input.substr(p, q - p));
          // One before the delimiter, so the loop increment lands on it and this state handles it
          // in the next round.
          p = q - 1;
        }
        break;

      case State::Host:
        if (c == ':' && !inside_brackets) {
          // A port needs a host before it, for non-special schemes too.
          if (buffer.empty()) return UrlError::EmptyHost;
          if (auto e = parse_host(url, buffer, special)) return *e;
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          --p;
          if (special && buffer.empty()) return UrlError::EmptyHost;
          if (auto e = parse_host(url, buffer, special)) return *e;
          buffer.clear();
          state = State::PathStart;
        } else {
          std::ptrdiff_t q = p;
          while (q < n) {
            const auto b = static_cast<unsigned char>(input[q]);
            if ((b == ':' && !inside_brackets) || b == '/' || b == '?' || b == '#' ||
                (special && b == '\\'))
              break;
            // Colons between brackets belong to an IPv6 address and must not start the port.
            if (b == '[') inside_brackets = true;
            if (b == ']') inside_brackets = false;
            ++q;
          }
          buffer.append(input.substr(p, q - p));
          p = q - 1;
        }
        break;

      case State::Port:
        if (is_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // A colon with no digits after it is allowed and leaves the port unset.
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer) {
              port = port * 10 + (d - '0');
              // Checked after each digit, so port cannot overflow on a long string, while leading
              // zeros remain acceptable.
              if (port > 65535) return UrlError::InvalidPort;
            }
            const auto def = default_port(url.scheme_);
            // The default port is not stored, which gives one form to URLs with and without it;
            // host, href and origin depend on this.
            if (def && *def == port) url.port_.reset();
            else url.port_ = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return UrlError::InvalidPort;
        }
        break;

      case State::File:
        // Also reached from NoScheme with a file base, where no scheme has been stored yet.
        url.scheme_ = "file";
        special = true;
        // The host exists but is empty, which makes href write "//" before the path.
        url.host_kind_ = HostKind::Empty;
        url.host_.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme_ == "file") {
          url.host_kind_ = base->host_kind_;
          url.host_ = base->host_;
          url.ipv4_ = base->ipv4_;
          url.ipv6_ = base->ipv6_;
          url.path_ = base->path_;
          url.query_ = base->query_;
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query_.reset();
            // A drive letter starts a fresh path and is not resolved below the base: "C|/x"
            // against a base path "/D:/a" gives "/C:/x".
            if (!starts_with_windows_drive_letter(input.substr(p))) shorten_path(url);
            else url.path_.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme_ == "file") {
            url.host_kind_ = base->host_kind_;
            url.host_ = base->host_;
            url.ipv4_ = base->ipv4_;
            url.ipv6_ = base->ipv6_;
            const std::string_view bp = base->path_;
            // A path from the root stays on the base's drive: "/x" against "/C:/a" gives "/C:/x".
            // If the input names its own drive, nothing is carried over.
            if (!starts_with_windows_drive_letter(input.substr(std::min(p, n))) && bp.size() >= 3 &&
                bp[0] == '/' && is_windows_drive_letter(bp.substr(1, 2), true) &&
                (bp.size() == 3 || bp[3] == '/'))
              url.path_.append(bp.substr(0, 3));
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          // A drive letter in host position is really a path. buffer is deliberately not cleared
          // here, and the step back lets the Path state end the segment at the delimiter.
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host_kind_ = HostKind::Empty;
            url.host_.clear();
            state = State::PathStart;
          } else {
            if (auto e = parse_host(url, buffer, true)) return *e;
            // For file URLs "localhost" means the same as no host, so both forms end up with an
            // empty one.
            if (url.host_ == "localhost") {
              url.host_kind_ = HostKind::Empty;
              url.host_.clear();
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::PathStart:
        // Special URLs go through Path even at the end of input, which gives them at least "/".
        // Other schemes can keep an empty path.
        if (special) {
          state = State::Path;
          // The slash is consumed here because the Path state writes its own slash before each
          // segment.
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query_.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment_.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // ".." removes the segment before it. When it comes last a slash is added, so "/a/b/.."
          // gives "/a/", while "/a/../b" gives "/b".
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path_.push_back('/');
          } else if (is_single_dot(buffer)) {
            // A single dot adds no segment, but a last one keeps the directory form: "/a/." gives
            // "/a/".
            if (!slash) url.path_.push_back('/');
          } else {
            // A drive letter counts just as the first segment. Its '|' becomes ':' so that
            // shorten_path and later uses as a base recognize it.
            if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path_.push_back('/');
            url.path_ += buffer;
          }
          buffer.clear();
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else if (c == '#') {
            url.fragment_.emplace();
            state = State::Fragment;
          }
        } else {
          // Copy the run of bytes up to the next delimiter in one go.
          std::ptrdiff_t q = p;
          while (q < n) {
            const auto b = static_cast<unsigned char>(input[q]);
            if (b == '/' || b == '?' || b == '#' || (special && b == '\\')) break;
            ++q;
          }
          // The segment is encoded as it enters buffer, so it must not be encoded again when it is
          // added to the path.
          percent_encode(buffer, input.substr(p, q - p), kPathSet);
          p = q - 1;
        }
        break;

      case State::OpaquePath:
        if (c == '?' || c == '#') {
          // Trailing spaces of an opaque path are dropped when a query or fragment follows.
          while (!url.path_.empty() && url.path_.back() == ' ') url.path_.pop_back();
          if (c == '?') {
            url.query_.emplace();
            state = State::Query;
          } else {
            url.fragment_.emplace();
            state = State::Fragment;
          }
        } else if (c != kEof) {
          std::ptrdiff_t q = p;
          while (q < n && input[q] != '?' && input[q] != '#') ++q;
          // An opaque path has no segments or dot handling. Just controls and non-ASCII bytes are
          // encoded, so inner spaces survive.
          percent_encode(url.path_, input.substr(p, q - p), kC0Set);
          p = q - 1;
        }
        break;

      case State::Query: {
        const auto hash = c == kEof ? std::string_view::npos : input.find('#', p);
        const auto q = hash == std::string_view::npos ? n : static_cast<std::ptrdiff_t>(hash);
        // Takes the whole query up to '#' in one step. Entering states must already have created
        // query_. For special schemes the apostrophe is encoded as well.
        percent_encode(*url.query_, input.substr(std::min(p, n), q - std::min(p, n)),
                       special ? kSpecialQuerySet : kQuerySet);
        if (q < n) {
          url.fragment_.emplace();
          state = State::Fragment;
        }
        // Lands on the '#', which the increment then skips, or on the end of input, which stops
        // the loop.
        p = q;
        break;
      }

      case State::Fragment:
        if (c != kEof) {
          // Takes all the remaining input. A further '#' is not in the fragment set, so "b#c"
          // stays as it is.
          percent_encode(*url.fragment_, input.substr(p), kFragmentSet);
          p = n - 1;
        }
        break;
    }
    // Tested before the increment. A state that saw the end marker and stepped back leaves p at n
    // - 1, so the loop runs again and the next state sees the end too; that is how an open host or
    // path gets finished.
    if (p >= n) break;
  }
  return url;
}

UrlResult Url::parse(std::string_view input, const Url* base) { return UrlParser::run(input, base); }

}  // namespace zelvik::support

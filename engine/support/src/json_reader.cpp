/*
 * Reads JSON strictly by moving a pointer through the caller's text, and words the errors that go
 * with it. A value starts with a step that passes the colon owed by the last key, then white
 * space; scalar readers, container calls and the recursive value walker build on it. Containers
 * need a fixed order: begin, next until it gives false with each value read in between, then end.
 * A depth counter and one flag per level track nesting and commas. Faults leave as a thrown
 * JsonReadError with line and column. The record reader on top maps members or array positions to
 * field indexes.
 */
#include "zelvik/support/json_reader.hpp"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include "zelvik/support/json.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::support {
namespace {

// Lies outside 0 to 255, the range in which skip_white_space() returns real bytes, so no byte can
// pass for the end.
constexpr int kEnd = -1;

// enter() writes first_[++depth_], so the highest index in use is kJsonMaxDepth itself.
static_assert(kJsonMaxDepth < 128, "JsonReader keeps one flag per open container");

// Takes an int so that kEnd and negative char values can be passed in and give false.
bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// Takes both letter cases. parse_hex4() relies on the negative result to notice a byte that is no
// hex digit.
int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the well-formed UTF-8 sequence starting with a non-ASCII byte at p, or 0.
std::size_t utf8_sequence(const char* p, const char* end) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  const unsigned c = s[0];
  unsigned lo = 0x80;
  unsigned hi = 0xBF;
  std::size_t n;
  // 0xC0 and 0xC1 could only start overlong forms of ASCII, so they fall through to the 0, as do
  // stray continuation bytes.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // A smaller second byte would spell a character that fits in two bytes, so E0 80 AF is
    // refused. The 0x90 after F0 does the same for four-byte forms.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The length test must come first, so that s[1] is read only when it lies inside the text.
  if (static_cast<std::size_t>(end - p) < n || s[1] < lo || s[1] > hi) return 0;
  for (std::size_t i = 2; i < n; ++i)
    if ((s[i] & 0xC0) != 0x80) return 0;
  return n;
}

std::string unexpected_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string unexpected_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string unexpected_float(double v) {
  std::string s = "floating point `";
  append_json_double(s, v);
  s += '`';
  return s;
}
std::string unexpected_string(std::string_view s) { return "string " + quoted(s); }

// For a literal that does not fit a double: whether it is too large rather than too small,
// from the decimal exponent of its first significant digit.
bool too_large(std::string_view lit) {
  // parse_number() has already checked the grammar, so lit is not empty. Example: in 0.001e400 two
  // zeros follow the point, giving -3; adding 400 gives 397, so it is too large. 1e-400 gives
  // -400, so it is too small.
  std::size_t i = lit.front() == '-' ? 1 : 0;
  long long exponent = 0;
  bool significant = false;
  const std::size_t int_begin = i;
  while (i < lit.size() && is_digit(lit[i])) ++i;
  std::size_t k = int_begin;
  while (k < i && lit[k] == '0') ++k;
  // The power of ten of the first non-zero integer digit: 123 gives 2, and leading zeros do not
  // count.
  if (k < i) {
    exponent = static_cast<long long>(i - k) - 1;
    significant = true;
  }
  if (i < lit.size() && lit[i] == '.') {
    ++i;
    long long zeros = 0;
    while (i < lit.size() && lit[i] == '0') ++zeros, ++i;
    if (!significant) exponent = -(zeros + 1);
    while (i < lit.size() && is_digit(lit[i])) ++i;
  }
  if (i < lit.size() && (lit[i] == 'e' || lit[i] == 'E')) {
    ++i;
    const bool negative = i < lit.size() && lit[i] == '-';
    if (i < lit.size() && (lit[i] == '-' || lit[i] == '+')) ++i;
    long long e = 0;
    // The cap keeps e from overflowing, however many digits the exponent has.
    for (; i < lit.size(); ++i) e = std::min(e * 10 + (lit[i] - '0'), 1'000'000'000'000LL);
    exponent += negative ? -e : e;
  }
  // Only literals outside the range of a double get here, so they are far from 1 and the sign of
  // the exponent is enough.
  return exponent > 0;
}

}  // namespace

// message_size_ is taken from text_ before the position is appended, so it marks where the bare
// message ends. Members are initialised in declaration order, so text_ must be declared before
// message_size_.
JsonReadError::JsonReadError(std::string message, std::size_t line, std::size_t column)
    : text_(std::move(message)), message_size_(text_.size()), line_(line), column_(column) {
  text_ += " at line ";
  text_ += std::to_string(line);
  text_ += " column ";
  text_ += std::to_string(column);
}

std::string json_invalid_type(std::string_view unexpected, std::string_view expected) {
  std::string s = "invalid type: ";
  s.append(unexpected).append(", expected ").append(expected);
  return s;
}

std::string json_invalid_value(std::string_view unexpected, std::string_view expected) {
  std::string s = "invalid value: ";
  s.append(unexpected).append(", expected ").append(expected);
  return s;
}

std::string json_invalid_length(std::size_t length, std::string_view expected) {
  std::string s = "invalid length " + std::to_string(length) + ", expected ";
  s.append(expected);
  return s;
}

// The wording depends on the count: one variant gives "expected `a`", two give "expected `a` or
// `b`", three give "expected one of `a`, `b`, `c`".
std::string json_unknown_variant(std::string_view variant, std::span<const std::string_view> expected) {
  std::string s = "unknown variant `";
  s.append(variant).append("`, ");
  if (expected.empty()) return s + "there are no variants";
  s += "expected ";
  if (expected.size() == 2) return s.append("`").append(expected[0]).append("` or `").append(expected[1]).append("`");
  if (expected.size() > 2) s += "one of ";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (i > 0) s += ", ";
    s.append("`").append(expected[i]).append("`");
  }
  return s;
}

std::string json_duplicate_field(std::string_view name) {
  std::string s = "duplicate field `";
  return s.append(name).append("`");
}

std::string json_missing_field(std::string_view name) {
  std::string s = "missing field `";
  return s.append(name).append("`");
}

// Describes a value already in a Json with the same words that JsonReader::invalid_type() uses for
// one still in the text.
std::string json_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer: return unexpected_signed(value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return unexpected_unsigned(value.get<std::uint64_t>());
    case Json::value_t::number_float: return unexpected_float(value.get<double>());
    case Json::value_t::string: return unexpected_string(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::null:
    case Json::value_t::discarded: break;
  }
  return "null";
}

// The reader keeps pointers into text, so the characters must outlive it.
JsonReader::JsonReader(std::string_view text) noexcept
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

void JsonReader::fail_at(std::size_t offset, std::string message) const {
  std::size_t line = 1;
  const char* line_start = begin_;
  const char* stop = begin_ + offset;
  while (line_start < stop) {
    const void* nl = std::memchr(line_start, '\n', static_cast<std::size_t>(stop - line_start));
    if (nl == nullptr) break;
    ++line;
    line_start = static_cast<const char*>(nl) + 1;
  }
  throw JsonReadError(std::move(message), line, static_cast<std::size_t>(stop - line_start));
}

// Reports at p_ as it stands, which suits callers that have consumed the bad byte; fail_peek()
// serves those that have not.
void JsonReader::fail(std::string message) const { fail_at(offset(), std::move(message)); }

// A fault on the byte just looked at: that byte counts as consumed.
void JsonReader::fail_peek(std::string message) const {
  // At the end of the text there is no byte to count, so the offset is held at the text's length.
  fail_at(std::min(offset() + 1, static_cast<std::size_t>(end_ - begin_)), std::move(message));
}

// Leaves p_ on the byte it returns, so a repeated call gives the same answer. Without the unsigned
// cast a byte 0xFF could come out as -1 and look like kEnd.
int JsonReader::skip_white_space() noexcept {
  for (; p_ != end_; ++p_) {
    const char c = *p_;
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
  }
  return kEnd;
}

// Passes the ':' owed by a key just read, then white space; gives the value's first byte.
int JsonReader::start_value() {
  // The colon is checked only now, so that a fault about the key itself can be raised first.
  // Clearing the flag makes a second call harmless, which is why a read method may follow peek().
  if (pending_colon_) {
    pending_colon_ = false;
    const int c = skip_white_space();
    if (c == ':') {
      ++p_;
    } else if (c == kEnd) {
      fail_peek("EOF while parsing an object");
    } else {
      fail_peek("expected `:`");
    }
  }
  const int c = skip_white_space();
  if (c == kEnd) fail_peek("EOF while parsing a value");
  return c;
}

// Judges by the first byte and consumes none of the value, so the rest may still turn out to be
// malformed. It does pass the colon, after which next_key() no longer skips the value by itself.
JsonToken JsonReader::peek() {
  const int c = start_value();
  switch (c) {
    case 'n': return JsonToken::Null;
    case 't':
    case 'f': return JsonToken::Boolean;
    case '"': return JsonToken::String;
    case '[': return JsonToken::Array;
    case '{': return JsonToken::Object;
    default: break;
  }
  if (c == '-' || is_digit(c)) return JsonToken::Number;
  fail_peek("expected value");
}

// rest is the word without its first letter, which the caller has passed. What follows the word is
// not looked at: in nullx the x is left for the next call to refuse.
void JsonReader::expect_ident(std::string_view rest) {
  for (char expected : rest) {
    if (p_ == end_) fail("EOF while parsing a value");
    if (*p_++ != expected) fail("expected ident");
  }
}

// Expects p_ on a '-' or a digit. It walks the grammar by hand and sums up the integer on the way;
// a fraction, an exponent or too large an integer sends the same stretch of text through
// from_chars instead.
JsonReader::Number JsonReader::parse_number() {
  const char* start = p_;
  const bool negative = *p_ == '-';
  if (negative) ++p_;
  if (p_ == end_) fail("EOF while parsing a value");
  const char first = *p_++;
  std::uint64_t significand = 0;
  bool is_float = false;  // also set by an integer past the 64-bit range
  if (first == '0') {
    // JSON allows no leading zeros, so 01 is refused at the 1.
    if (p_ != end_ && is_digit(*p_)) fail_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    for (; p_ != end_ && is_digit(*p_); ++p_) {
      const auto digit = static_cast<std::uint64_t>(*p_ - '0');
      // Tests before multiplying, so the sum cannot wrap. After 1844674407370955161 a 5 still fits
      // and gives the largest uint64, but a 6 lowers the limit to 1844674407370955160 and makes
      // the number a float. The loop still runs on, because from_chars needs p_ behind the last
      // digit.
      if (significand > (UINT64_MAX - digit) / 10) is_float = true;
      if (!is_float) significand = significand * 10 + digit;
    }
  } else {
    fail("invalid number");
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    const char* digits = p_;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    if (p_ == digits) fail_peek(p_ == end_ ? "EOF while parsing a value" : "invalid number");
    is_float = true;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) fail("EOF while parsing a value");
    if (!is_digit(*p_++)) fail("invalid number");
    while (p_ != end_ && is_digit(*p_)) ++p_;
    is_float = true;
  }
  Number n{};
  if (!is_float) {
    if (!negative) {
      n.kind = Number::Unsigned;
      n.u = significand;
      return n;
    }
    // Magnitudes past the signed range become doubles; -0 is the integer 0.
    if (significand <= (std::uint64_t{1} << 63)) {
      n.kind = Number::Signed;
      // Negating as unsigned lets 2^63 become the lowest int64 without signed overflow.
      n.i = static_cast<std::int64_t>(0 - significand);
      return n;
    }
    n.kind = Number::Float;
    n.f = -static_cast<double>(significand);
    return n;
  }
  n.kind = Number::Float;
  // The text has passed the grammar check above, so only its range can be at fault.
  const auto [ptr, ec] = std::from_chars(start, p_, n.f);
  if (ec == std::errc::result_out_of_range) {
    if (too_large(std::string_view(start, static_cast<std::size_t>(p_ - start)))) fail("number out of range");
    // from_chars leaves n.f unchanged when the result is out of range, so the zero is set here;
    // -1e-400 becomes -0.0.
    n.f = negative ? -0.0 : 0.0;
  }
  return n;
}

char32_t JsonReader::parse_hex4() {
  if (end_ - p_ < 4) {
    // Moving to the end makes the error point at where the text stops, not at the start of the
    // escape.
    p_ = end_;
    fail("EOF while parsing a string");
  }
  char32_t v = 0;
  bool ok = true;
  for (int i = 0; i < 4; ++i) {
    const int h = hex_value(p_[i]);
    ok = ok && h >= 0;
    // A bad digit is -1, and the mask keeps the sum in range; the value is dropped because ok is
    // false.
    v = v * 16 + static_cast<char32_t>(h & 0xF);
  }
  // All four bytes are consumed before the verdict, so a bad escape is reported just past its
  // fourth byte.
  p_ += 4;
  if (!ok) fail("invalid escape");
  return v;
}

// Reads a string whose opening quote was consumed, into `out` when given. Ill-formed UTF-8 is
// reported once the string has ended, so that its syntax faults come first.
void JsonReader::parse_string(std::string* out) {
  bool ill_formed = false;
  // Start of the bytes not yet copied to out. Plain runs are appended in one piece when an escape
  // or the closing quote ends them.
  const char* chunk = p_;
  for (;;) {
    while (p_ != end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++p_;
    }
    if (p_ == end_) fail("EOF while parsing a string");
    const auto c = static_cast<unsigned char>(*p_);
    // These bytes stay in the current run and are copied unchanged. An ill-formed one is passed
    // singly, so the scan can pick up again and still find the closing quote.
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(p_, end_);
      ill_formed = ill_formed || n == 0;
      p_ += n == 0 ? 1 : n;
      continue;
    }
    if (c == '"') {
      if (out) out->append(chunk, p_);
      ++p_;
      if (ill_formed) fail("invalid unicode code point");
      return;
    }
    if (c != '\\') {
      ++p_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (out) out->append(chunk, p_);
    ++p_;
    if (p_ == end_) fail("EOF while parsing a string");
    const char e = *p_++;
    char decoded;
    switch (e) {
      case '"':
      case '\\':
      case '/': decoded = e; break;
      case 'b': decoded = '\b'; break;
      case 'f': decoded = '\f'; break;
      case 'n': decoded = '\n'; break;
      case 'r': decoded = '\r'; break;
      case 't': decoded = '\t'; break;
      case 'u': {
        char32_t cp = parse_hex4();
        // A value from DC00 to DFFF can only be the second half of a pair, so it cannot stand
        // first.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (char expected : {'\\', 'u'}) {
            if (p_ == end_) fail("EOF while parsing a string");
            if (*p_++ != expected) fail("unexpected end of hex escape");
          }
          const char32_t low = parse_hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail("lone leading surrogate in hex escape");
          // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out) append_utf8(*out, cp);
        chunk = p_;
        // decoded is not set in this case, so the shared push_back below must be skipped.
        continue;
      }
      default: fail("invalid escape");
    }
    if (out) out->push_back(decoded);
    chunk = p_;
  }
}

// Reads the value that was found, then throws. Scalars are read whole so that the message can show
// them, so a syntax fault inside one is reported in place of the type error. Arrays and objects
// are named without being entered.
void JsonReader::invalid_type(std::string_view expected) {
  const int c = start_value();
  std::string found;
  switch (c) {
    case 'n':
      ++p_;
      expect_ident("ull");
      found = "null";
      break;
    case 't':
      ++p_;
      expect_ident("rue");
      found = "boolean `true`";
      break;
    case 'f':
      ++p_;
      expect_ident("alse");
      found = "boolean `false`";
      break;
    case '"': {
      ++p_;
      std::string s;
      parse_string(&s);
      found = unexpected_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (c != '-' && !is_digit(c)) fail_peek("expected value");
      const Number n = parse_number();
      found = n.kind == Number::Unsigned ? unexpected_unsigned(n.u)
              : n.kind == Number::Signed ? unexpected_signed(n.i)
                                         : unexpected_float(n.f);
    }
  }
  fail(json_invalid_type(found, expected));
}

std::string JsonReader::read_string(std::string_view expected) {
  if (start_value() != '"') invalid_type(expected);
  ++p_;
  std::string s;
  parse_string(&s);
  return s;
}

bool JsonReader::read_bool(std::string_view expected) {
  const int c = start_value();
  if (c == 't') {
    ++p_;
    expect_ident("rue");
    return true;
  }
  if (c == 'f') {
    ++p_;
    expect_ident("alse");
    return false;
  }
  invalid_type(expected);
}

// On false only a pending colon and white space have been passed, so the value can still be read,
// as read_optional_string() does.
bool JsonReader::read_null() {
  if (start_value() != 'n') return false;
  ++p_;
  expect_ident("ull");
  return true;
}

std::optional<std::string> JsonReader::read_optional_string(std::string_view expected) {
  if (read_null()) return std::nullopt;
  return read_string(expected);
}

// Accepts 0 to max. 1.0, 1e2 and integers past 64 bits all arrive as Float and are reported as a
// wrong type, while a negative or too large integer is a wrong value.
std::uint64_t JsonReader::read_unsigned(std::uint64_t max, std::string_view expected) {
  const int c = start_value();
  if (c != '-' && !is_digit(c)) invalid_type(expected);
  const Number n = parse_number();
  if (n.kind == Number::Float) fail(json_invalid_type(unexpected_float(n.f), expected));
  if (n.kind == Number::Signed) {
    if (n.i < 0) fail(json_invalid_value(unexpected_signed(n.i), expected));
    return 0;  // -0
  }
  if (n.u > max) fail(json_invalid_value(unexpected_unsigned(n.u), expected));
  return n.u;
}

// Expects min <= 0 <= max: literals without a minus sign are compared only with max, and those
// with one only with min.
std::int64_t JsonReader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
  const int c = start_value();
  if (c != '-' && !is_digit(c)) invalid_type(expected);
  const Number n = parse_number();
  if (n.kind == Number::Float) fail(json_invalid_type(unexpected_float(n.f), expected));
  if (n.kind == Number::Unsigned) {
    if (n.u > static_cast<std::uint64_t>(max)) fail(json_invalid_value(unexpected_unsigned(n.u), expected));
    return static_cast<std::int64_t>(n.u);
  }
  if (n.i < min) fail(json_invalid_value(unexpected_signed(n.i), expected));
  return n.i;
}

// Takes integers too; beyond 2^53 they may be rounded. The integer -0 reads as plain 0.0, while
// -0.0 keeps its sign.
double JsonReader::read_double(std::string_view expected) {
  const int c = start_value();
  if (c != '-' && !is_digit(c)) invalid_type(expected);
  const Number n = parse_number();
  switch (n.kind) {
    case Number::Unsigned: return static_cast<double>(n.u);
    case Number::Signed: return static_cast<double>(n.i);
    case Number::Float: break;
  }
  return n.f;
}

// Returns the position of the exact match in variants, so reordering that list changes the meaning
// of the result.
std::size_t JsonReader::read_variant(std::span<const std::string_view> variants, std::string_view expected) {
  if (start_value() != '"') invalid_type(expected);
  ++p_;
  std::string s;
  parse_string(&s);
  const auto it = std::find(variants.begin(), variants.end(), s);
  if (it == variants.end()) fail(json_unknown_variant(s, variants));
  return static_cast<std::size_t>(it - variants.begin());
}

std::vector<std::string> JsonReader::read_string_array() {
  std::vector<std::string> items;
  begin_array();
  while (next_element()) items.push_back(read_string());
  end_array();
  return items;
}

// A repeated key keeps its last value, as in value(), whereas JsonRecordReader refuses repeated
// fields.
std::map<std::string, std::string> JsonReader::read_string_map() {
  std::map<std::string, std::string> items;
  std::string key;
  begin_object();
  while (next_key(key)) items.insert_or_assign(key, read_string());
  end_object();
  return items;
}

void JsonReader::enter() {
  // Checked before the bracket is passed and the depth raised, so exactly kJsonMaxDepth open
  // containers are allowed.
  if (depth_ == kJsonMaxDepth) fail_peek("recursion limit exceeded");
  ++p_;
  // Later containers at the same depth reuse this slot, so it must be set anew each time.
  first_[++depth_] = true;
}

void JsonReader::begin_object(std::string_view expected) {
  if (start_value() != '{') invalid_type(expected);
  enter();
}

bool JsonReader::next_key(std::string& key) {
  // A colon still pending means the caller ignored the last value, so it is passed over here. Once
  // peek() has taken the colon, the caller must read or skip the value itself.
  if (pending_colon_) skip_value();
  int c = skip_white_space();
  // The '}' is left in place for end_object(), which also lowers the depth.
  if (c == '}') return false;
  bool& first = first_[depth_];
  // A comma before the first key is not taken as a separator; it runs down to the last line and
  // fails as a key that is not a string.
  if (c == ',' && !first) {
    ++p_;
    c = skip_white_space();
  } else if (c == kEnd) {
    fail_peek("EOF while parsing an object");
  } else if (!first) {
    fail_peek("expected `,` or `}`");
  }
  first = false;
  if (c == '"') {
    ++p_;
    key.clear();
    parse_string(&key);
    // White space up to the ':' belongs to the key, so that a fault about the key itself
    // (a duplicate) points past it.
    skip_white_space();
    pending_colon_ = true;
    return true;
  }
  if (c == '}') fail_peek("trailing comma");
  if (c == kEnd) fail_peek("EOF while parsing a value");
  fail_peek("key must be a string");
}

void JsonReader::end_object() {
  // Lets a caller leave the last member's value unread.
  if (pending_colon_) skip_value();
  const int c = skip_white_space();
  if (c == '}') {
    ++p_;
    --depth_;
    return;
  }
  if (c == ',') fail_peek("trailing comma");
  if (c == kEnd) fail_peek("EOF while parsing an object");
  fail_peek("trailing characters");
}

void JsonReader::begin_array(std::string_view expected) {
  if (start_value() != '[') invalid_type(expected);
  enter();
}

// Unlike next_key(), this does not skip an unread element, so each one announced must be read or
// skipped before the next call. In "[,1]" it returns true and the stray comma fails when the
// element is read.
bool JsonReader::next_element() {
  int c = skip_white_space();
  if (c == ']') return false;
  bool& first = first_[depth_];
  if (c == ',' && !first) {
    ++p_;
    c = skip_white_space();
  } else if (c == kEnd) {
    fail_peek("EOF while parsing a list");
  } else if (!first) {
    fail_peek("expected `,` or `]`");
  }
  first = false;
  if (c == ']') fail_peek("trailing comma");
  if (c == kEnd) fail_peek("EOF while parsing a value");
  return true;
}

void JsonReader::end_array() {
  int c = skip_white_space();
  if (c == ']') {
    ++p_;
    --depth_;
    return;
  }
  if (c == ',') {
    // Looks past the comma to tell "[1,]" from an array that holds more elements than the caller
    // took.
    ++p_;
    c = skip_white_space();
    fail_peek(c == ']' ? "trailing comma" : "trailing characters");
  }
  if (c == kEnd) fail_peek("EOF while parsing a list");
  fail_peek("trailing characters");
}

// Meant for the end of the top-level value: only white space may remain.
void JsonReader::finish() {
  if (skip_white_space() != kEnd) fail_peek("trailing characters");
}

// Reads or passes over one value; recursion is bounded by the nesting limit.
void JsonReader::value(Json* out) {
  // With a null out the same syntax and depth checks run but nothing is stored, which is how
  // skip_value() works.
  const int c = start_value();
  switch (c) {
    case 'n':
      ++p_;
      expect_ident("ull");
      if (out) *out = nullptr;
      return;
    case 't':
      ++p_;
      expect_ident("rue");
      if (out) *out = true;
      return;
    case 'f':
      ++p_;
      expect_ident("alse");
      if (out) *out = false;
      return;
    case '"':
      ++p_;
      if (out) {
        std::string s;
        parse_string(&s);
        *out = std::move(s);
      } else {
        parse_string(nullptr);
      }
      return;
    case '[':
      enter();
      if (out) *out = Json::array();
      while (next_element()) {
        if (out) {
          // The slot is added first and then filled in place. The reference stays valid because
          // this array does not grow again until the nested call has returned.
          out->push_back(nullptr);
          value(&out->back());
        } else {
          value(nullptr);
        }
      }
      end_array();
      return;
    case '{': {
      enter();
      if (out) *out = Json::object();
      std::string key;
      while (next_key(key)) {
        if (out) {
          Json& slot = (*out)[key];
          slot = nullptr;  // a repeated name keeps its last value
          value(&slot);
        } else {
          value(nullptr);
        }
      }
      end_object();
      return;
    }
    default: break;
  }
  if (c != '-' && !is_digit(c)) fail_peek("expected value");
  const Number n = parse_number();
  if (!out) return;
  // The kind carries over to the Json: 3 is stored as unsigned, -3 as signed and 3.0 as a double.
  switch (n.kind) {
    case Number::Unsigned: *out = n.u; break;
    case Number::Signed: *out = n.i; break;
    case Number::Float: *out = n.f; break;
  }
}

Json JsonReader::read_value() {
  Json v;
  value(&v);
  return v;
}

void JsonReader::skip_value() { value(nullptr); }

// Opens the record in either of two forms: an object with named members, or an array whose
// positions follow the order of fields.
JsonRecordReader::JsonRecordReader(JsonReader& reader, std::string_view name, std::span<const JsonField> fields)
    : reader_(reader), name_(name), fields_(fields) {
  // seen_ is marked by shifting a 64-bit one, so each field needs an index below 64.
  assert(fields.size() <= 64);
  switch (reader.peek()) {
    case JsonToken::Object: reader.begin_object(); break;
    case JsonToken::Array:
      reader.begin_array();
      array_ = true;
      break;
    default: reader.invalid_type("struct " + std::string(name));
  }
}

std::optional<std::size_t> JsonRecordReader::next() {
  if (array_) {
    // The size test comes first, so surplus elements stay unread and finish() fails on them in
    // end_array(). A short array just ends the loop.
    if (index_ == fields_.size() || !reader_.next_element()) return std::nullopt;
    seen_ |= std::uint64_t{1} << index_;
    return index_++;
  }
  while (reader_.next_key(key_)) {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const JsonField& f = fields_[i];
      // The empty check keeps a member with an empty key from matching a field that has no alias.
      if (key_ != f.name && (f.alias.empty() || key_ != f.alias)) continue;
      // Name and alias share one index, so using both in an object counts as a duplicate; the
      // message gives the main name either way.
      if (has(i)) reader_.fail(json_duplicate_field(f.name));
      seen_ |= std::uint64_t{1} << i;
      return i;
    }
    // Unknown members are allowed, but their values must still be well-formed JSON.
    reader_.skip_value();
  }
  return std::nullopt;
}

// Call once next() has given no index. The container is closed first, so a syntax fault is
// reported before a missing field.
void JsonRecordReader::finish() {
  if (array_) {
    reader_.end_array();
  } else {
    reader_.end_object();
  }
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (!fields_[i].required || has(i)) continue;
    if (!array_) reader_.fail(json_missing_field(fields_[i].name));
    // An array has no names to report, so the index of the first required field left unfilled
    // serves as the length: one element for three required fields gives "invalid length 1" and an
    // expected count of 3.
    reader_.fail(json_invalid_length(
        i, "struct " + std::string(name_) + " with " + std::to_string(fields_.size()) + " elements"));
  }
}

}  // namespace zelvik::support

/*
 * Turns JSON text into a Json value and a Json value back into compact text. Parsing checks the
 * UTF-8 first, hands texts that nlohmann would misread to the strict reader for an error message,
 * and feeds the rest to a SAX builder that fills the result and enforces the depth limit. Writing
 * walks the value recursively and appends to one string, with strings passing through an escaper
 * and doubles through a shortest-digits formatter. A failed parse gives an empty optional, with
 * the reason stored if the caller passed an error string.
 */
#include "zelvik/support/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "zelvik/support/json_reader.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::support {
namespace {

// Builds the DOM through nlohmann's own SAX builder while counting nesting, so that a hostile
// document is refused at the limit instead of being built.
class DepthLimitedBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  // The false turns off exceptions in nlohmann's builder. It fills root in place, so root must
  // outlive this object.
  explicit DepthLimitedBuilder(Json& root) : dom_(root, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(number_float_t v, const string_t& s) { return dom_.number_float(v, s); }
  bool string(string_t& v) { return dom_.string(v); }
  bool binary(binary_t& v) { return dom_.binary(v); }
  // enter() runs first, so a container past the limit never reaches the DOM. Returning false from
  // a handler makes sax_parse stop and return false.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  bool key(string_t& v) { return dom_.key(v); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // Keeps nlohmann's message for parse_json(). A refusal by enter() does not come through here, so
  // the text it stored stays.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    error_ = ex.what();
    return false;
  }

  bool depth_exceeded() const { return depth_exceeded_; }
  const std::string& error() const { return error_; }

 private:
  bool enter() {
    // Counts before comparing: kJsonMaxDepth nested containers pass and the next one is refused,
    // the same limit as in JsonReader::enter().
    if (++depth_ > kJsonMaxDepth) {
      depth_exceeded_ = true;
      error_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  int depth_ = 0;
  bool depth_exceeded_ = false;
  std::string error_;
};

void write_string(std::string_view s, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // char may be signed. Without the cast a byte such as 0xC3 would be negative, fall under the c
    // < 0x20 test and not be copied.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          // Two hex digits are enough below 0x20: 0x1F gives kHex[1] and kHex[15], that is 1f
          // after the two zeros.
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void write_value(const Json& v, std::string& out) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<Json::number_integer_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<Json::number_unsigned_t>());
      break;
    case Json::value_t::number_float:
      append_json_double(out, v.get<double>());
      break;
    case Json::value_t::string: {
      const auto& s = v.get_ref<const Json::string_t&>();
      // Parsed strings have passed a UTF-8 check, but a Json built in code can hold other bytes,
      // so those go through utf8_lossy first.
      if (is_valid_utf8(s)) {
        write_string(s, out);
      } else {
        write_string(utf8_lossy(s), out);
      }
      break;
    }
    case Json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        write_value(item, out);
      }
      out.push_back(']');
      break;
    }
    case Json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : v.get_ref<const Json::object_t&>()) {
        if (!first) out.push_back(',');
        first = false;
        if (is_valid_utf8(key)) {
          write_string(key, out);
        } else {
          write_string(utf8_lossy(key), out);
        }
        out.push_back(':');
        write_value(item, out);
      }
      out.push_back('}');
      break;
    }
    // JSON has no byte type, so bytes become an array of numbers: 0x01 0xFF is written as [1,255].
    case Json::value_t::binary: {
      out.push_back('[');
      bool first = true;
      for (auto b : v.get_binary()) {
        if (!first) out.push_back(',');
        first = false;
        out += std::to_string(static_cast<unsigned>(b));
      }
      out.push_back(']');
      break;
    }
  }
}

}  // namespace

std::optional<Json> parse_json(std::string_view text, std::string* error) {
  if (!is_valid_utf8(text)) {
    if (error) *error = "invalid UTF-8";
    return std::nullopt;
  }
  // nlohmann's lexer skips a leading byte order mark and takes a NUL byte for the end of the
  // input, so it would accept a part of such a text. Neither is JSON (a NUL must be escaped, a
  // mark is not white space): the strict reader tells where the text goes wrong.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) {
    // The value is passed over without building anything. Only a fault matters here, as this
    // branch refuses the text either way.
    auto read = read_json_text(text, [](JsonReader& reader) {
      reader.skip_value();
      return true;
    });
    if (error) {
      const auto* fault = std::get_if<JsonReadError>(&read);
      *error = fault ? fault->text() : "trailing characters";
    }
    return std::nullopt;
  }
  Json root;
  DepthLimitedBuilder builder(root);
  // The true refuses anything but white space after the value; the false makes comments an error.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json, true, false);
  if (!ok) {
    if (error) *error = builder.error();
    return std::nullopt;
  }
  return root;
}

void append_json_double(std::string& out, double value) {
  // JSON has no notation for infinities or NaN.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits, laid out as decimal within 1e-5 .. 1e16 and as d.ddde±x beyond.
  char buf[64];
  // Scientific form has one digit before the point and an exponent for every finite value, so one
  // split serves all: 1234.5 comes out as 1.2345e+03, giving digits 12345 and exp10 3.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string_view sign;
  if (!sci.empty() && sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits.push_back(c);
  // The view is not null-terminated, hence the copy. atoi accepts the plus sign of e+03, which
  // std::from_chars would refuse.
  const int exp10 = std::atoi(std::string(sci.substr(epos + 1)).c_str());
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Zero has kept its single digit, so length is at least 1 and zero is written as 0.0.
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // position of the decimal point relative to the digits
  out += sign;
  // Whole numbers: 100 has the digit 1 and kk 3, so two zeros and .0 follow. The .0 makes a parser
  // read it back as floating point.
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    // The point falls inside the digits: 12345 with kk 4 becomes 1234.5.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    // 0.00001 has kk -4, so four zeros precede the 1. One power lower, kk is -5 and the result is
    // 1e-6.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // A single digit takes no point, as in 1e16; the exponent has no plus sign.
    out += digits.substr(0, 1);
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// Appends, so what out already holds is kept.
void write_json(const Json& value, std::string& out) { write_value(value, out); }

std::string write_json(const Json& value) {
  std::string out;
  write_value(value, out);
  return out;
}

// Unlike strings inside a Json value, text is not checked for UTF-8 here; bytes from 0x80 up are
// copied as they are.
std::string json_string_literal(std::string_view text) {
  std::string out;
  write_string(text, out);
  return out;
}

}  // namespace zelvik::support

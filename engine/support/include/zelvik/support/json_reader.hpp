// Strict pull reader for the engine's own JSON records.
//
// A record reader walks the text with a JsonReader: member by member for an object, element by
// element for an array, asking for each value in the type it expects. Any fault throws a
// JsonReadError whose text is one of the fixed messages below followed by
// " at line L column C"; read_json_text turns that into a returned value.
//
// Messages: the syntax faults ("EOF while parsing a value", "expected value", "expected `:`",
// "expected `,` or `}`", "expected `,` or `]`", "key must be a string", "trailing comma",
// "invalid escape", "invalid number", "number out of range", "expected ident",
// "lone leading surrogate in hex escape", "unexpected end of hex escape",
// "invalid unicode code point", "control character (\u0000-\u001F) found while parsing a string",
// "EOF while parsing a string|list|an object"), "trailing characters", "recursion limit
// exceeded", and the record faults "invalid type: U, expected E", "invalid value: U, expected E",
// "invalid length N, expected E", "unknown variant `v`, expected ...", "duplicate field `x`",
// "missing field `x`". U describes the value found: null, boolean `true`, integer `5`,
// floating point `1.5`, string "abc" (in the quoted form), sequence, map.
//
// Positions: the line counts from 1; the column is the number of bytes of that line consumed
// when the fault was found. A fault on a byte just looked at (an unexpected character, trailing
// characters, the 128th nesting level) counts that byte as consumed, so the column is the byte's
// own 1-based column. A type or range fault on a scalar is reported just after the scalar; on an
// array or object, just before its opening bracket (the container is not read). "missing field"
// and "invalid length" are reported just after the record's closing bracket, and "duplicate
// field" just after the repeated key (and any white space before its ':'): it is found when the
// key is read, before its value.
//
// Numbers: a literal without fraction or exponent is an unsigned 64-bit integer, or a signed one
// when it starts with '-' ("-0" is the integer 0); literals with a fraction or exponent and
// integers beyond the 64-bit ranges are doubles. Strings must be UTF-8; escapes are decoded, surrogates must pair.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zelvik::support {

using Json = nlohmann::json;

class JsonReadError : public std::exception {
 public:
  JsonReadError(std::string message, std::size_t line, std::size_t column);

  // The message followed by " at line L column C".
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const noexcept { return text_; }
  std::string_view message() const noexcept { return std::string_view(text_).substr(0, message_size_); }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }

 private:
  std::string text_;
  std::size_t message_size_;
  std::size_t line_;
  std::size_t column_;
};

// Message texts, for faults that a record reader finds itself.
std::string json_invalid_type(std::string_view unexpected, std::string_view expected);
std::string json_invalid_value(std::string_view unexpected, std::string_view expected);
std::string json_invalid_length(std::size_t length, std::string_view expected);
std::string json_unknown_variant(std::string_view variant, std::span<const std::string_view> expected);
std::string json_duplicate_field(std::string_view name);
std::string json_missing_field(std::string_view name);
// How a type or value fault names a value already read: "integer `5`", "map", ...
std::string json_unexpected(const Json& value);

enum class JsonToken { Null, Boolean, Number, String, Array, Object };

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) noexcept;

  // The kind of the next value, from its first byte; nothing is consumed but white space.
  JsonToken peek();

  // Each read refuses a value of another kind with "invalid type: U, expected <expected>".
  std::string read_string(std::string_view expected = "a string");
  bool read_bool(std::string_view expected = "a boolean");
  double read_double(std::string_view expected = "f64");
  // An integer literal within T's range; out of range is "invalid value", a float or any other
  // value "invalid type". The expectation defaults to the type's name ("u8", "i32", ...).
  template <class T>
  T read_integer(std::string_view expected = integer_name<T>());
  // Consumes a null and answers true; any other value is left for the next read.
  bool read_null();
  std::optional<std::string> read_optional_string(std::string_view expected = "a string");
  // A string naming one of `variants`; answers its index.
  std::size_t read_variant(std::span<const std::string_view> variants, std::string_view expected);
  // An array of strings; an object of string values (a repeated name keeps its last value).
  std::vector<std::string> read_string_array();
  std::map<std::string, std::string> read_string_map();

  // The next value kept whole (a repeated member name keeps its last value), or passed over.
  // Both check its syntax and nesting as strictly as the typed reads.
  Json read_value();
  void skip_value();

  // Objects: begin_object, then next_key until it answers false, reading each member's value
  // (a value left unread is passed over), then end_object.
  void begin_object(std::string_view expected = "a map");
  bool next_key(std::string& key);
  void end_object();
  // Arrays: begin_array, then next_element until it answers false, reading one value after
  // each true, then end_array. end_array refuses elements left unread ("trailing characters").
  void begin_array(std::string_view expected = "a sequence");
  bool next_element();
  void end_array();

  // After the top-level value: only white space may follow.
  void finish();

  // The fault for the next value not being of the `expected` kind. A scalar is read first so
  // that its description is complete; a container is described without being read.
  [[noreturn]] void invalid_type(std::string_view expected);
  // Throws `message` at the current place, or at a byte offset kept from offset().
  [[noreturn]] void fail(std::string message) const;
  [[noreturn]] void fail_at(std::size_t offset, std::string message) const;
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }

  template <class T>
  static constexpr std::string_view integer_name() {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 8);
    constexpr std::size_t i = (sizeof(T) == 1 ? 0 : sizeof(T) == 2 ? 1 : sizeof(T) == 4 ? 2 : 3);
    constexpr std::string_view unsigned_names[] = {"u8", "u16", "u32", "u64"};
    constexpr std::string_view signed_names[] = {"i8", "i16", "i32", "i64"};
    return std::is_unsigned_v<T> ? unsigned_names[i] : signed_names[i];
  }

 private:
  struct Number {
    enum Kind { Unsigned, Signed, Float } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  int skip_white_space() noexcept;
  int start_value();
  [[noreturn]] void fail_peek(std::string message) const;
  void enter();
  void expect_ident(std::string_view rest);
  Number parse_number();
  void parse_string(std::string* out);
  char32_t parse_hex4();
  std::uint64_t read_unsigned(std::uint64_t max, std::string_view expected);
  std::int64_t read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
  void value(Json* out);

  const char* begin_;
  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool pending_colon_ = false;
  bool first_[128] = {};  // per open container: no element or member read yet
};

template <class T>
T JsonReader::read_integer(std::string_view expected) {
  if constexpr (std::is_unsigned_v<T>) {
    return static_cast<T>(read_unsigned(std::numeric_limits<T>::max(), expected));
  } else {
    return static_cast<T>(read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), expected));
  }
}

// One member of a record, in declaration order (its position in the array form).
struct JsonField {
  std::string_view name;
  bool required = false;
  std::string_view alias = {};  // a second name for the same member; both together are a duplicate
};

// Reads one record written either as an object (members by name; unknown names passed over,
// a known one given twice refused) or as an array (members by position):
//
//   static constexpr JsonField kFields[] = {{"version", true}, {"file", true}, {"note"}};
//   JsonRecordReader rec(reader, "ModuleEntry", kFields);
//   while (auto field = rec.next()) {
//     switch (*field) { case 0: e.version = reader.read_string(); break; ... }
//   }
//   rec.finish();
//
// Anything but an object or array is "invalid type: U, expected struct ModuleEntry".
class JsonRecordReader {
 public:
  JsonRecordReader(JsonReader& reader, std::string_view name, std::span<const JsonField> fields);

  // The index of the next member, or nullopt at the end. Its value follows and must be read
  // (or passed over with skip_value) before the next call.
  std::optional<std::size_t> next();
  // Closes the record. An array with more elements than fields gives "trailing characters".
  // Then the first required field, in declaration order, that was not read gives
  // "missing field `x`" (object) or "invalid length <its index>, expected struct <name> with
  // <field count> elements" (array).
  void finish();

  bool is_array() const noexcept { return array_; }
  bool has(std::size_t index) const noexcept { return (seen_ >> index) & 1U; }

 private:
  JsonReader& reader_;
  std::string_view name_;
  std::span<const JsonField> fields_;
  bool array_ = false;
  std::size_t index_ = 0;
  std::uint64_t seen_ = 0;
  std::string key_;
};

// Reads a whole text: `read(reader)` reads the top-level value, then only white space may
// follow. Gives the value, or the first fault.
template <class F>
auto read_json_text(std::string_view text, F&& read)
    -> std::variant<std::invoke_result_t<F&, JsonReader&>, JsonReadError> {
  using Result = std::variant<std::invoke_result_t<F&, JsonReader&>, JsonReadError>;
  try {
    JsonReader reader(text);
    auto value = read(reader);
    reader.finish();
    return Result(std::in_place_index<0>, std::move(value));
  } catch (const JsonReadError& e) {
    return Result(std::in_place_index<1>, e);
  }
}

}  // namespace zelvik::support

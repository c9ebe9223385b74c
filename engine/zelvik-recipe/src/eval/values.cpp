/*
 * Stores recipe variables and converts them between JSON, text and bytes. Paths resolve to
 * pointers that share ownership with the variable they start from, so reading a nested value
 * copies nothing. Template rendering and step inputs both go through that lookup, and TextOf
 * supplies a value's text without copying strings. Code in the eval namespace throws on failure,
 * while the public wrappers return a Result.
 */
#include <charconv>
#include <cstdint>
#include <limits>
#include <utility>

#include "eval/internal.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::recipe {

using eval::fail;
using eval::fail_invalid;

Scope Scope::from_json(const Json& object) {
  Scope scope;
  if (!object.is_object()) return scope;
  for (const auto& [name, value] : object.items()) scope.insert(name, value);
  return scope;
}

void Scope::insert(std::string name, Json value) {
  insert(std::move(name), std::make_shared<const Json>(std::move(value)));
}

// Rebinding a name swaps the pointer and leaves the old value untouched, so a copied scope or a
// held path result still sees what it had.
void Scope::insert(std::string name, Value value) { vars_.insert_or_assign(std::move(name), std::move(value)); }

// A null pointer means the name is unbound; a variable holding JSON null gives a valid pointer to
// a null value.
Scope::Value Scope::get(std::string_view name) const {
  const auto it = vars_.find(name);
  return it == vars_.end() ? nullptr : it->second;
}

// Copies every value in full, unlike copying the Scope. The pointers are dereferenced unchecked,
// so a null pointer must not be inserted.
Json Scope::to_json() const {
  Json object = Json::object();
  for (const auto& [name, value] : vars_) object[name] = *value;
  return object;
}

namespace {

// An array index: ASCII digits after at most one "+", within 64 bits.
std::optional<std::uint64_t> parse_index(std::string_view segment) {
  if (!segment.empty() && segment.front() == '+') segment.remove_prefix(1);
  if (segment.empty()) return std::nullopt;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(segment.data(), segment.data() + segment.size(), n);
  // The error code catches numbers beyond 64 bits, and the end check rejects trailing characters:
  // "12" is accepted, "1a" and "-1" are not.
  if (ec != std::errc{} || end != segment.data() + segment.size()) return std::nullopt;
  return n;
}

// Works byte by byte, so a space becomes "%20" rather than "+", and a two-byte UTF-8 character
// becomes two escapes. The unsigned cast keeps bytes above 127 from giving a negative table index.
void urlencode_into(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
}

// Null adds nothing, a string is added without quotes or escapes, and any other value is added as
// JSON text, so true gives "true".
void append_text(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: break;
    case Json::value_t::string: out += value.get_ref<const std::string&>(); break;
    default: support::write_json(value, out);
  }
}

// Unsigned numbers are tested first because is_number_integer also holds for them. A
// floating-point number is not a byte, even when it is whole.
bool is_byte(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= 255;
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    return n >= 0 && n <= 255;
  }
  return false;
}

}  // namespace

// For "items.0.url" the variable "items" is fetched, then "0" is read as an index if that value is
// an array or as a key if it is an object, then "url" is looked up. A key that contains a dot
// cannot be reached.
Scope::Value find_path(const Scope& scope, std::string_view path) {
  path = support::trim(path);
  if (path.empty()) return nullptr;
  std::size_t dot = path.find('.');
  Scope::Value root = scope.get(path.substr(0, dot));
  if (!root) return nullptr;
  const Json* at = root.get();
  while (dot != std::string_view::npos) {
    const std::size_t start = dot + 1;
    dot = path.find('.', start);
    const std::string_view segment =
        path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Empty segments are skipped, so "a..b" and "a.b." both reach the same value as "a.b".
    if (segment.empty()) continue;
    if (at->is_object()) {
      const auto& object = at->get_ref<const Json::object_t&>();
      const auto it = object.find(std::string(segment));
      if (it == object.end()) return nullptr;
      at = &it->second;
    } else if (at->is_array()) {
      const auto index = parse_index(segment);
      if (!index || *index >= at->size()) return nullptr;
      at = &(*at)[static_cast<std::size_t>(*index)];
    } else {
      return nullptr;
    }
  }
  // The result points at the nested value but holds the root's ownership, so it stays valid after
  // the variable is rebound or the scope is gone.
  return Scope::Value(std::move(root), at);
}

std::optional<Json> lookup_path(const Scope& scope, std::string_view path) {
  if (auto value = find_path(scope, path)) return *value;
  return std::nullopt;
}

std::string value_to_text(const Json& value) {
  std::string text;
  append_text(text, value);
  return text;
}

// One element that is not a byte turns the whole array into text: [72,105] gives the two bytes of
// "Hi", but [72,256] gives the array's JSON text. An empty array gives no bytes.
Bytes value_to_bytes(const Json& value) {
  if (value.is_array()) {
    bool all_bytes = true;
    for (const Json& item : value) all_bytes = all_bytes && is_byte(item);
    if (all_bytes) {
      Bytes bytes;
      bytes.reserve(value.size());
      for (const Json& item : value) bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
      return bytes;
    }
  }
  const eval::TextOf text(value);
  return Bytes(text.view().begin(), text.view().end());
}

// value_to_bytes reverses this exactly for both forms, so binary data can pass through the scope
// between steps: the bytes FF 00 become [255,0] and come back unchanged.
Json bytes_to_value(Bytes bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (support::is_valid_utf8(view)) return Json(std::string(view));
  Json array = Json::array();
  auto& items = array.get_ref<Json::array_t&>();
  items.reserve(bytes.size());
  for (const std::uint8_t b : bytes) items.emplace_back(static_cast<std::uint64_t>(b));
  return array;
}

std::variant<Bytes, std::string> base64_decode_flexible(std::string_view text) {
  using support::Base64Alphabet;
  using support::Base64Padding;
  auto as_bytes = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  std::string compact = support::remove_white_space(text);
  struct Attempt {
    Base64Alphabet alphabet;
    Base64Padding padding;
  };
  // The order goes from the strict forms to the lenient one, and the first success wins. Unpadded
  // text is tried in the URL-safe alphabet here, which also covers text using only the characters
  // common to both.
  static constexpr Attempt kFirst[] = {{Base64Alphabet::Standard, Base64Padding::Canonical},
                                       {Base64Alphabet::UrlSafe, Base64Padding::Canonical},
                                       {Base64Alphabet::UrlSafe, Base64Padding::None}};
  for (const Attempt& a : kFirst) {
    auto r = support::base64_decode(compact, a.alphabet, a.padding);
    if (const auto* bytes = std::get_if<std::string>(&r)) return as_bytes(*bytes);
  }
  while (compact.size() % 4 != 0) compact += '=';
  // Padding has now been added for unpadded text in the standard alphabet: "+/8" becomes "+/8="
  // and decodes to FB FF. If both retries fail, the message returned is that of the last, URL-safe
  // one.
  auto r = support::base64_decode(compact, Base64Alphabet::Standard, Base64Padding::Canonical);
  if (const auto* bytes = std::get_if<std::string>(&r)) return as_bytes(*bytes);
  r = support::base64_decode(compact, Base64Alphabet::UrlSafe, Base64Padding::Canonical);
  if (const auto* bytes = std::get_if<std::string>(&r)) return as_bytes(*bytes);
  return std::get<support::Base64Error>(std::move(r)).message;
}

namespace eval {

// For a string the view points into the value itself, so the value must outlive this object. Other
// values are written to owned_, and the view points there.
TextOf::TextOf(const Json& value) {
  if (value.is_string()) {
    view_ = value.get_ref<const std::string&>();
  } else {
    append_text(owned_, value);
    view_ = owned_;
  }
}

// Copies literal text and replaces each placeholder in a single pass from left to right. Inserted
// text is never scanned again, so a value that contains "{{" appears literally. A "}}" outside a
// placeholder is plain text.
std::string render(std::string_view tmpl, const Scope& scope) {
  std::string out;
  std::string_view rest = tmpl;
  for (;;) {
    const std::size_t open = rest.find("{{");
    if (open == std::string_view::npos) {
      out += rest;
      return out;
    }
    out += rest.substr(0, open);
    rest.remove_prefix(open + 2);
    const std::size_t close = rest.find("}}");
    if (close == std::string_view::npos) {
      fail_invalid("unterminated template in " + support::quoted(tmpl));
    }
    const std::string_view expression = support::trim(rest.substr(0, close));
    rest.remove_prefix(close + 2);
    if (expression.empty()) fail_invalid("empty {{}} template");
    std::string_view name = expression;
    std::optional<std::string_view> filter;
    if (const std::size_t bar = expression.find('|'); bar != std::string_view::npos) {
      if (expression.find('|', bar + 1) != std::string_view::npos) {
        fail_invalid("unsupported template expression " + support::quoted(expression) +
                     " (at most one filter)");
      }
      name = expression.substr(0, bar);
      // A bar with nothing after it gives an empty filter, which is still a filter and is rejected
      // below as unsupported.
      filter = support::trim(expression.substr(bar + 1));
    }
    name = support::trim(name);
    if (name.empty()) fail_invalid("empty {{}} template");
    const Scope::Value value = find_path(scope, name);
    if (!value) fail(RecipeError::MissingVariable{std::string(name)});
    if (!filter) {
      append_text(out, *value);
      continue;
    }
    if (*filter != "urlencode") {
      fail_invalid("unsupported template filter " + support::quoted(*filter));
    }
    // The temporary TextOf lives until the end of this statement, which keeps its view valid for
    // the call.
    urlencode_into(out, TextOf(*value).view());
  }
}

// The two forms differ in type: "items" shares the variable as it is, while "{{items}}" always
// yields a string, so an array becomes its JSON text. The default name applies only when no input
// is given; an empty one is looked up and fails.
Scope::Value input_value(const Scope& scope, const std::optional<std::string>& input,
                         std::string_view default_name, std::string_view kind) {
  const std::string_view name = input ? std::string_view(*input) : default_name;
  if (name.find("{{") != std::string_view::npos) {
    return std::make_shared<const Json>(render(name, scope));
  }
  if (auto value = find_path(scope, name)) return value;
  fail(RecipeError::InvalidStepInput{std::string(kind),
                                     "input variable " + support::quoted(name) + " not found"});
}

}  // namespace eval

Result<std::string> render_template(std::string_view tmpl, const Scope& scope) {
  return eval::catch_failure([&] { return eval::render(tmpl, scope); });
}

namespace {

// Walks arrays and objects recursively and replaces each string with its rendering, which is
// complete before the old string is overwritten.
void render_in_place(Json& value, const Scope& scope) {
  switch (value.type()) {
    case Json::value_t::string: value = eval::render(value.get_ref<const std::string&>(), scope); break;
    case Json::value_t::array:
      for (Json& item : value) render_in_place(item, scope);
      break;
    case Json::value_t::object:
      for (auto& [key, item] : value.items()) render_in_place(item, scope);
      break;
    default: break;
  }
}

}  // namespace

Result<Json> render_value_templates(Json value, const Scope& scope) {
  return eval::catch_failure([&] {
    render_in_place(value, scope);
    // The lambda returns by value, so the move hands over the rendered tree without copying it. A
    // failure midway affects only this function's own copy.
    return std::move(value);
  });
}

Result<Json> resolve_input(const Scope& scope, const std::optional<std::string>& input,
                           std::string_view default_name, std::string_view kind) {
  return eval::catch_failure([&] { return Json(*eval::input_value(scope, input, default_name, kind)); });
}

}  // namespace zelvik::recipe

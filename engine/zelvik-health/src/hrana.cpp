/*
 * Talks to a Turso database over HTTP with the Hrana pipeline protocol. Arguments are encoded into
 * typed JSON values, a batch of requests is posted, and each reply entry becomes an ExecData whose
 * cells are decoded when row maps are built. The create functions end in create_with_options,
 * which checks address and token; query builds on execute, execute on pipeline, and pipeline on
 * Impl::send, where the network call and the error handling live. A baton and base address from
 * one reply, handed to the next pipeline call, continue the same server-side stream.
 */
#include "zelvik/health/hrana.hpp"

#include <locale.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "hrana_impl.hpp"
#include "http.hpp"
#include "zelvik/support/base64.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik::health {

using detail::HttpReply;

namespace {

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// A decimal integer with an optional sign and nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return std::nullopt;
  unsigned __int128 v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(text[i] - '0');
    // Checked after each digit, so the 128-bit value cannot wrap however long the text is. A
    // magnitude of 2^63 is still let through, because it is valid with a minus sign.
    if (v > static_cast<unsigned __int128>(kI64Max) + 1) return std::nullopt;
  }
  // 2^63 does not fit the signed type before negation, so that one value is mapped directly:
  // "-9223372036854775808" gives the minimum, while the same digits without the sign give nothing.
  if (negative) return v == static_cast<unsigned __int128>(kI64Max) + 1 ? kI64Min : -static_cast<std::int64_t>(v);
  if (v > static_cast<unsigned __int128>(kI64Max)) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

// A JSON integer within the signed range.
std::optional<std::int64_t> json_i64(const Json& v) {
  // The unsigned test must come first: is_number_integer is also true for unsigned values, and
  // reading one above the signed maximum as signed would turn it negative.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kI64Max)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// The pointer refers into the object, so it holds just as long as that object lives and is not
// changed. A value that is no object gives null, which lets callers chain lookups on replies of
// unknown shape.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

const Json* text_member(const Json& object, std::string_view name) {
  const Json* m = member(object, name);
  return m != nullptr && m->is_string() ? m : nullptr;
}

const std::string* status_message(const Json& reply) {
  // The nested error message is preferred. When "error" is a plain string or has no text message,
  // the search goes on with the top-level names; null means that the reply offers no text.
  if (const Json* error = member(reply, "error")) {
    if (const Json* m = text_member(*error, "message")) return &m->get_ref<const std::string&>();
  }
  for (const char* name : {"message", "error_description"}) {
    if (const Json* m = text_member(reply, name)) return &m->get_ref<const std::string&>();
  }
  return nullptr;
}

std::int64_t system_now_ms() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // A value that is not valid UTF-8 counts as unset.
  if (value == nullptr || !support::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

constexpr std::string_view kPlusInf = "\x01zelvik:+inf";
constexpr std::string_view kMinusInf = "\x01zelvik:-inf";

void restore_infinities(Json& value) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s == kPlusInf) value = std::numeric_limits<double>::infinity();
    else if (s == kMinusInf) value = -std::numeric_limits<double>::infinity();
  } else if (value.is_structured()) {
    // For an object this walks the member values; keys are left as they are.
    for (Json& item : value) restore_infinities(item);
  }
}

// A reply body as JSON. JSON has no infinity: a server may write an infinite float as a number
// past the double range ("1e999", which JavaScript reads as Infinity), and the strict reader
// refuses the whole body for it. Such numbers outside strings are read as infinities.
std::optional<Json> parse_reply(const std::string& body) {
  // The usual path ends here; the scan below runs just for bodies that the strict reader refused.
  if (auto parsed = support::parse_json(body)) return parsed;
  // Pinned to the C locale so that "." is the decimal point whatever locale the process has set.
  // It is created once and kept.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::string text;
  text.reserve(body.size());
  bool in_string = false;
  bool replaced = false;
  for (std::size_t i = 0; i < body.size();) {
    const char c = body[i];
    // String contents are copied untouched, so "1e999" inside a text value stays text.
    if (in_string || c == '"') {
      text += c;
      ++i;
      if (!in_string) {
        in_string = true;
      } else if (c == '\\' && i < body.size()) {
        // The character after a backslash is copied along with it, so an escaped quote does not
        // end the string.
        text += body[i++];
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      text += c;
      ++i;
      continue;
    }
    // Takes the longest run of number characters without checking its grammar; a malformed token
    // is copied back and left for the reader to refuse.
    std::size_t end = i + 1;
    while (end < body.size() && std::string_view("0123456789+-.eE").find(body[end]) != std::string_view::npos) ++end;
    const std::string token = body.substr(i, end - i);
    // strtod returns an infinity when the number is past the double range: "-1e999" gives minus
    // infinity and is written as the kMinusInf string. If the locale could not be created, 0.0
    // leaves the token as it was.
    const double v = c_locale != nullptr ? strtod_l(token.c_str(), nullptr, c_locale) : 0.0;
    if (std::isinf(v)) {
      text += support::json_string_literal(v > 0 ? kPlusInf : kMinusInf);
      replaced = true;
    } else {
      text += token;
    }
    i = end;
  }
  // With nothing replaced the text equals the body that has already failed, so a second parse
  // would fail too.
  if (!replaced) return std::nullopt;
  auto parsed = support::parse_json(text);
  if (parsed) restore_infinities(*parsed);
  return parsed;
}

}  // namespace

// ---- Values -----------------------------------------------------------------------------

std::string sanitize_http_error(const HttpFailure& failure) {
  // Builds its text from fixed words and the status number alone, so no address or header value
  // can slip into an error.
  switch (failure.kind) {
    case HttpFailure::Kind::Timeout:
      return "timeout";
    case HttpFailure::Kind::Connect:
      return "connect failed";
    case HttpFailure::Kind::Redirect:
      return "redirect failed";
    case HttpFailure::Kind::Status:
      return "http status " + std::to_string(failure.status);
    case HttpFailure::Kind::BodyRead:
      return "body read failed";
    case HttpFailure::Kind::Decode:
      return "decode failed";
    case HttpFailure::Kind::Request:
      break;
  }
  return "request failed";
}

Json execute_request(std::string_view sql, std::span<const Json> args) {
  Json encoded = Json::array();
  for (const Json& a : args) encoded.push_back(encode_value(a));
  return Json{{"type", "execute"}, {"stmt", Json{{"sql", std::string(sql)}, {"args", std::move(encoded)}}}};
}

// Ends the server-side stream; execute sends it behind its single statement so that the stream
// does not stay open.
Json close_request() { return Json{{"type", "close"}}; }

Json encode_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return Json{{"type", "integer"}, {"value", value.get<bool>() ? "1" : "0"}};
    // Integers travel as decimal text, since a JSON reader that uses doubles would round values
    // past 2^53, such as 9007199254740993.
    case Json::value_t::number_integer:
      return Json{{"type", "integer"}, {"value", std::to_string(value.get<std::int64_t>())}};
    case Json::value_t::number_unsigned:
      return Json{{"type", "integer"}, {"value", std::to_string(value.get<std::uint64_t>())}};
    case Json::value_t::number_float:
      // The writer prints a value without a JSON number form as null.
      return Json{{"type", "float"}, {"value", value}};
    case Json::value_t::string:
      return Json{{"type", "text"}, {"value", value}};
    case Json::value_t::array:
    case Json::value_t::object:
      // Structured arguments are stored as their JSON text and come back from decode_cell as text,
      // not as arrays or objects.
      return Json{{"type", "text"}, {"value", support::write_json(value)}};
    default:
      return Json{{"type", "null"}};
  }
}

Json decode_cell(const Json& cell) {
  const Json* type = text_member(cell, "type");
  // Cells without a type, and typed cells whose value is missing or of the wrong JSON kind, read
  // as null instead of failing the whole row.
  if (type == nullptr) return nullptr;
  const std::string& t = type->get_ref<const std::string&>();
  const Json* value = member(cell, "value");
  if (t == "integer") {
    if (value == nullptr) return nullptr;
    if (value->is_string()) {
      const auto parsed = parse_i64(value->get_ref<const std::string&>());
      // Integer text becomes a number, "42" giving 42; text that is no signed 64-bit integer is
      // kept as a string so that its digits are not lost.
      return parsed ? Json(*parsed) : *value;
    }
    return value->is_number() ? *value : Json(nullptr);
  }
  if (t == "text") return value != nullptr && value->is_string() ? *value : Json(nullptr);
  if (t == "blob") {
    const Json* b64 = text_member(cell, "base64");
    if (b64 == nullptr) return nullptr;
    // Servers differ in padding ("AQI" or "AQI="): one blob reads as one text either way.
    const auto bytes = support::base64_decode(b64->get_ref<const std::string&>(), support::Base64Alphabet::Standard,
                                              support::Base64Padding::Indifferent);
    if (const auto* decoded = std::get_if<std::string>(&bytes)) return support::base64_encode(*decoded);
    // Text that does not decode as base64 is passed on as received.
    return *b64;
  }
  if (t == "null") return nullptr;
  return value != nullptr ? *value : Json(nullptr);  // "float" and unknown types
}

namespace {

// exec_data_of over a result the caller gives up, so that rows move instead of being copied.
ExecData exec_data_from(Json&& result) {
  Json* response = &result;
  Json absent;
  // Unwraps a pipeline entry to its response. An "ok" entry without one points at the null value
  // and ends as an empty ExecData; an entry of another type is read as it stands.
  if (const Json* type = text_member(result, "type"); type != nullptr && *type == "ok") {
    auto it = result.find("response");
    response = it != result.end() ? &*it : &absent;
  }
  Json* stmt = response;
  if (response->is_object()) {
    // A response with a "result" member holds the statement result there; otherwise the object
    // itself is taken as the result, so a bare statement result works too.
    if (auto it = response->find("result"); it != response->end()) stmt = &*it;
  }

  ExecData out;
  if (const Json* cols = member(*stmt, "cols"); cols != nullptr && cols->is_array()) {
    for (const Json& col : *cols) {
      const Json* name = text_member(col, "name");
      // An unnamed column keeps its place as an empty optional, because row_maps pairs names and
      // cells by position.
      out.cols.push_back(name != nullptr ? std::optional<std::string>(name->get<std::string>()) : std::nullopt);
    }
  }
  if (stmt->is_object()) {
    if (auto rows = stmt->find("rows"); rows != stmt->end() && rows->is_array()) {
      out.rows.reserve(rows->size());
      for (Json& row : *rows) {
        if (row.is_array()) {
          auto& cells = row.get_ref<Json::array_t&>();
          out.rows.emplace_back(std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
        } else {
          // A row that is no array becomes a row with one cell.
          out.rows.push_back({std::move(row)});
        }
      }
    }
  }
  if (const Json* n = member(*stmt, "affected_row_count")) out.affected_row_count = json_i64(*n).value_or(0);
  if (const Json* id = member(*stmt, "last_insert_rowid")) {
    // The row id is accepted as decimal text or as a JSON integer; anything else leaves it empty.
    out.last_insert_rowid = id->is_string() ? parse_i64(id->get_ref<const std::string&>()) : json_i64(*id);
  }
  return out;
}

}  // namespace

// Works on a copy, because exec_data_from moves the rows out of what it is given.
ExecData exec_data_of(const Json& result) { return exec_data_from(Json(result)); }

std::vector<RowMap> ExecData::row_maps() const {
  std::vector<RowMap> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    RowMap map;
    map.reserve(cols.size());
    // Stops at the shorter of the two: with columns a, b and a one-cell row the map holds a alone,
    // and surplus cells are dropped. Of two columns with the same name the later one wins.
    for (std::size_t i = 0; i < cols.size() && i < row.size(); ++i) {
      if (cols[i]) map[*cols[i]] = decode_cell(row[i]);
    }
    out.push_back(std::move(map));
  }
  return out;
}

std::optional<RowMap> ExecData::first_row() const {
  auto maps = row_maps();
  if (maps.empty()) return std::nullopt;
  return std::move(maps.front());
}

std::optional<std::int64_t> cell_i64(const RowMap& row, std::string_view column) {
  auto it = row.find(std::string(column));
  if (it == row.end()) return std::nullopt;
  const Json& v = it->second;
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // Out-of-range numbers are clamped here, unlike in json_i64, which gives nothing for them.
    return u > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_number_float()) {
    // Fractions are cut toward zero, so -2.7 reads as -2; NaN reads as 0.
    const double d = std::trunc(v.get<double>());
    if (std::isnan(d)) return 0;
    // The bounds are checked before the cast, since converting an out-of-range double is
    // undefined. 2^63 is already too large, hence >=, while -2^63 itself fits, hence < below.
    if (d >= 9223372036854775808.0) return kI64Max;
    if (d < -9223372036854775808.0) return kI64Min;
    return static_cast<std::int64_t>(d);
  }
  // The whole text must be an integer, so "12.5" gives nothing although the number 12.5 gives 12.
  if (v.is_string()) return parse_i64(v.get_ref<const std::string&>());
  return std::nullopt;
}

std::optional<std::string> cell_str(const RowMap& row, std::string_view column) {
  auto it = row.find(std::string(column));
  if (it == row.end()) return std::nullopt;
  const Json& v = it->second;
  if (v.is_string()) return v.get<std::string>();
  // is_number_integer covers both kinds; the unsigned branch keeps values above the signed maximum
  // from printing as negative.
  if (v.is_number_integer()) return v.is_number_unsigned() ? std::to_string(v.get<std::uint64_t>())
                                                            : std::to_string(v.get<std::int64_t>());
  if (v.is_number_float()) {
    std::string out;
    support::append_json_double(out, v.get<double>());
    return out;
  }
  // Null, booleans, arrays and objects have no text form here and read as absent.
  return std::nullopt;
}

std::optional<bool> cell_bool(const RowMap& row, std::string_view column) {
  auto it = row.find(std::string(column));
  if (it == row.end()) return std::nullopt;
  const Json& v = it->second;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kI64Max)) return std::nullopt;
    return u != 0;
  }
  if (v.is_number_integer()) return v.get<std::int64_t>() != 0;
  // Just "1" and "0" count among texts; "true" gives nothing, as do floats.
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s == "1") return true;
    if (s == "0") return false;
  }
  return std::nullopt;
}

std::string normalize_turso_http_url(std::string_view url) {
  const std::string_view trimmed = support::trim(url);
  if (trimmed.empty()) return {};
  // Nine characters are enough, since the longest prefix tested is nine long. The scheme is
  // compared without regard to case, while the rest of the address keeps its case.
  const std::string lower = support::ascii_lower(trimmed.substr(0, 9));
  std::string out;
  auto after_scheme = [&] { return trimmed.substr(trimmed.find("://") + 3); };
  if (lower.starts_with("libsql://") || lower.starts_with("ibsql://") || lower.starts_with("wss://")) {
    out = "https://" + std::string(after_scheme());
  } else if (lower.starts_with("ws://")) {
    out = "http://" + std::string(after_scheme());
  } else {
    // Addresses with another scheme, or none, pass through; create_with_options decides afterwards
    // whether such an address may be used.
    out = std::string(trimmed);
  }
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// ---- The client ---------------------------------------------------------------------------

Result<HranaClient> HranaClient::create(std::string_view url, std::string_view auth_token) {
  return create_with_timeout(url, auth_token, 10000);
}

Result<HranaClient> HranaClient::create_with_timeout(std::string_view url, std::string_view auth_token,
                                                     std::uint64_t timeout_ms) {
  HranaOptions options;
  options.timeout_ms = timeout_ms;
  return create_with_options(url, auth_token, std::move(options));
}

Result<HranaClient> HranaClient::create_with_options(std::string_view url, std::string_view auth_token,
                                                     HranaOptions options) {
  std::string base = normalize_turso_http_url(url);
  if (base.empty()) return HealthError::missing_config("tursoUrl");
  const std::string_view token = support::trim(auth_token);
  if (token.empty()) return HealthError::missing_config("tursoAuthToken");
  if (!detail::is_credential_safe_url(base)) {
    return HealthError::invalid("the health database address must use https (plain http only to a loopback host)");
  }
  auto impl = std::make_shared<Impl>();
  // Kept for send, which compares the origin of a server-supplied base against it.
  impl->origin = detail::origin_of(base).value_or("");
  impl->base_url = std::move(base);
  impl->auth_token = std::string(token);
  impl->timeout_ms = options.timeout_ms;
  // Clamped to between 1 and 2^40 milliseconds, so the cast to a signed count cannot overflow and
  // a timeout of 0 becomes 1 ms. timeout_ms above keeps the caller's figure.
  const auto timeout = std::chrono::milliseconds(
      static_cast<std::int64_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(options.timeout_ms, 1), 1ULL << 40)));
  impl->http = std::make_unique<detail::BlockingHttp>(timeout, std::move(options.trust_pem));
  impl->clock = options.clock ? std::move(options.clock) : system_now_ms;
  return HranaClient(std::move(impl));
}

Result<HranaClient> HranaClient::from_env() {
  std::string url;
  // A blank TURSO_URL counts as missing and lets HEALTH_DB_URL take over. With neither set the
  // address stays empty and creation fails with missing config "tursoUrl".
  if (auto turso = env_text("TURSO_URL"); turso && !support::is_blank(*turso)) {
    url = std::move(*turso);
  } else if (auto health = env_text("HEALTH_DB_URL")) {
    url = std::move(*health);
  }
  return create_with_timeout(url, env_text("TURSO_AUTH_TOKEN").value_or(""), 10000);
}

const std::string& HranaClient::base_url() const noexcept { return impl_->base_url; }
std::uint64_t HranaClient::timeout_ms() const noexcept { return impl_->timeout_ms; }
std::int64_t HranaClient::now_ms() const { return impl_->clock(); }

std::string HranaClient::Impl::scrub(std::string text) const {
  // A server may echo what it was sent, so its messages come through here, with the token and
  // address named for redaction, before they enter an error.
  return detail::redact(std::move(text), {auth_token, base_url});
}

Result<PipelineOutcome> HranaClient::Impl::send(std::vector<Json> requests, std::optional<Json> baton,
                                                std::optional<std::string> base, bool rollback_call) const {
  std::string target = base_url;
  if (base) {
    const std::string normalised = normalize_turso_http_url(*base);
    // Another origin's base would receive the token: only the client's own origin is followed.
    if (!normalised.empty() && detail::origin_of(normalised) == origin) target = normalised;
  }
  target += "/v2/pipeline";

  Json body = Json::object();
  // A null baton is left out like an absent one, so the request starts a new stream.
  if (baton && !baton->is_null()) body["baton"] = std::move(*baton);
  body["requests"] = Json(std::move(requests));
  const auto sent = http->post(target,
                               {{"Authorization", "Bearer " + auth_token},
                                {"Content-Type", "application/json"},
                                {"Accept", "application/json"}},
                               support::write_json(body));
  if (const auto* failed = std::get_if<HttpFailure>(&sent)) {
    if (failed->kind == HttpFailure::Kind::Timeout) {
      return HealthError::request("Turso request timed out after " + std::to_string(timeout_ms) + "ms");
    }
    return HealthError::request("Turso request failed (" + sanitize_http_error(*failed) + ")");
  }
  const HttpReply& reply = std::get<HttpReply>(sent);
  // Here the status line arrived but the body did not, so there is no content to judge and the
  // status is not reported.
  if (reply.body_failed) {
    return HealthError::request("Turso response read failed (" +
                                sanitize_http_error({HttpFailure::Kind::BodyRead, 0}) + ")");
  }

  Json value;
  if (!reply.body.empty()) {
    auto parsed = parse_reply(reply.body);
    // A body that is no JSON, such as a proxy's error page, is kept as a string. It has no
    // members, so the status check below reports the bare code.
    value = parsed ? std::move(*parsed) : Json(support::utf8_lossy(reply.body));
  }
  // Judged before the results are read, so an HTTP failure never passes for a statement error.
  if (reply.status < 200 || reply.status > 299) {
    const std::string* message = status_message(value);
    return HealthError::http_status(reply.status, message != nullptr ? scrub(*message) : std::string());
  }

  PipelineOutcome out;
  const Json* results = member(value, "results");
  std::optional<Json> reply_baton;
  // Copied out of the reply, because the rollback below needs it and the outcome takes it over at
  // the end.
  if (const Json* b = member(value, "baton"); b != nullptr && !b->is_null()) reply_baton = *b;
  std::optional<std::string> reply_base;
  if (const Json* b = text_member(value, "base_url")) reply_base = normalize_turso_http_url(b->get_ref<const std::string&>());

  if (results != nullptr && results->is_array()) {
    for (const Json& r : *results) {
      const Json* error = nullptr;
      const Json* type = text_member(r, "type");
      // An error can sit on the entry itself or inside its response; both shapes are looked at,
      // and the first error found fails the whole call.
      if (type != nullptr && *type == "error") {
        error = member(r, "error");
        if (error == nullptr) continue;
      } else if (const Json* response = member(r, "response")) {
        const Json* inner = text_member(*response, "type");
        if (inner != nullptr && *inner == "error") error = member(*response, "error");
      }
      if (error == nullptr) continue;
      // A baton means that the stream is still open, perhaps inside a transaction, so it is rolled
      // back and closed before the error returns. The flag stops a failing rollback from starting
      // another, and its outcome is dropped so that the caller sees the first error.
      if (reply_baton && !rollback_call) {
        Json none;
        (void)send({execute_request("ROLLBACK;", std::span<const Json>(&none, 0)), close_request()}, reply_baton,
                   reply_base, true);
      }
      const Json* message = text_member(*error, "message");
      const Json* code = text_member(*error, "code");
      return HealthError::statement(message != nullptr ? scrub(message->get<std::string>()) : "unknown error",
                                    code != nullptr ? std::optional<std::string>(code->get<std::string>())
                                                    : std::nullopt);
    }
    out.results.reserve(results->size());
    // Reached when no entry held an error. The rows are moved out of the reply, and the results
    // keep the order of the requests, the close request's entry included.
    for (Json& r : value["results"]) out.results.push_back(exec_data_from(std::move(r)));
  }
  out.baton = std::move(reply_baton);
  out.base_url = std::move(reply_base);
  return out;
}

Result<PipelineOutcome> HranaClient::pipeline(std::vector<Json> requests, std::optional<Json> baton,
                                              std::optional<std::string> base_url) const {
  // To stay on one stream, pass the baton and base_url of the previous outcome; without a baton
  // the server opens a new stream.
  return impl_->send(std::move(requests), std::move(baton), std::move(base_url), false);
}

Result<ExecData> HranaClient::execute(std::string_view sql, std::vector<Json> args) const {
  // The statement and the close go in one round trip without a baton, so nothing such as an open
  // transaction carries over to the next call.
  auto outcome = pipeline({execute_request(sql, args), close_request()});
  if (!outcome) return std::move(outcome).error();
  if (outcome->results.empty()) return ExecData{};
  // The first result belongs to the statement; the close request's entry behind it is ignored.
  return std::move(outcome->results.front());
}

Result<std::vector<RowMap>> HranaClient::query(std::string_view sql, std::vector<Json> args) const {
  auto data = execute(sql, std::move(args));
  if (!data) return std::move(data).error();
  return data->row_maps();
}

}  // namespace zelvik::health

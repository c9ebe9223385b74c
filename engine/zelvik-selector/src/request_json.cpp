/*
 * Translates between JSON and the selector's own types: a request object becomes a
 * SelectionRequest, and an outcome becomes the reply object. Reading returns either the finished
 * value or an error text, and the first error ends it. Sources without an id or URL are rejected,
 * while optional numbers of the wrong type are left at their defaults. Header parsing is delegated
 * to the reader the caller passes in, and warnings go to the caller's stream.
 */
#include "zelvik/selector/request_json.hpp"

#include <exception>
#include <optional>

#include "zelvik/support/text.hpp"

namespace zelvik_selector {

namespace {

using zelvik::support::Json;

// Gives null both for a missing key and for a value that is not an object, so callers need no type
// check of their own. The pointer refers into the given object and is valid no longer than it.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A JSON integer of 0 or more; fractions and negative numbers are not.
std::optional<std::uint64_t> non_negative_integer(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    const auto v = value->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// An empty string is treated like a missing one, which lets the callers report both with the same
// message.
std::optional<std::string> non_empty_text(const Json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::chrono::nanoseconds> budget_from(const Json& request, const char* key,
                                                    std::ostream& warn) {
  const Json* value = member(request, key);
  if (value == nullptr) return std::nullopt;
  if (auto ms = non_negative_integer(value)) {
    // Milliseconds beyond what nanoseconds hold are no budget at all in practice.
    constexpr std::uint64_t kMaxMs = 9'223'372'036'854ULL;
    // The cap is the largest whole number of milliseconds whose nanosecond count still fits a
    // signed 64-bit integer, so the conversion on return cannot overflow.
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(*ms, kMaxMs)));
  }
  // A missing key stays silent above; a key that is present with an unusable value, such as -5 or
  // "100", is reported and then treated as absent.
  warn << "zelvik-ffi: ignoring invalid " << key << " (expected non-negative integer ms)\n";
  return std::nullopt;
}

std::variant<StreamVariant, std::string> read_variant(const Json& source,
                                                      const HeaderReader& read_headers) {
  StreamVariant v;
  auto source_id = non_empty_text(member(source, "sourceId"));
  if (!source_id) return "missing or empty " + zelvik::support::quoted("sourceId");
  auto url = non_empty_text(member(source, "url"));
  if (!url) return "missing or empty " + zelvik::support::quoted("url");
  v.source_id = std::move(*source_id);
  v.url = std::move(*url);

  // The reader is called even when the source has no headers and then receives a null pointer, so
  // it must handle that.
  auto headers = read_headers(member(source, "headers"));
  if (auto* error = std::get_if<std::string>(&headers)) return std::move(*error);
  v.headers = std::move(std::get<HeaderPairs>(headers));

  const Json* decoder = member(source, "proxyDecoderId");
  // Without a string here the source has no proxy, and proxyParams are not looked at.
  if (decoder != nullptr && decoder->is_string()) {
    ProxySpec spec;
    spec.decoder_id = decoder->get<std::string>();
    spec.kind = SessionKind::Hls;
    if (const Json* params = member(source, "proxyParams")) {
      // A serialization failure becomes an ordinary error text, so the exception does not escape
      // to the caller.
      try {
        spec.params = zelvik::support::write_json(*params);
      } catch (const std::exception&) {
        return std::string("proxyParams are not JSON-serializable");
      }
    }
    v.proxy = std::move(spec);
  }
  if (auto h = non_negative_integer(member(source, "height")))
    v.height = static_cast<std::uint32_t>(*h);
  v.declared_bandwidth_bps = non_negative_integer(member(source, "declaredBandwidthBps"));
  if (auto r = non_negative_integer(member(source, "priorityRank")))
    v.priority_rank = static_cast<std::uint32_t>(*r);
  return v;
}

}  // namespace

std::variant<SelectionRequest, std::string> read_selection_request(
    const Json& request, const HeaderReader& read_headers, std::ostream& warn) {
  const Json* sources = member(request, "sources");
  if (sources == nullptr || !sources->is_array())
    return zelvik::support::quoted("sources") + " must be an array";
  // An empty list gets the selector's own message for having no variants, separate from the type
  // error above.
  if (sources->empty()) return SelectorError::no_variants().message();

  SelectionRequest out;
  // A missing or non-string speed keeps the default profile, but an unknown name is an error.
  if (const Json* speed = member(request, "speed"); speed != nullptr && speed->is_string()) {
    const auto& text = speed->get_ref<const std::string&>();
    if (text == "fast") out.speed = SpeedProfile::Fast;
    else if (text == "balanced") out.speed = SpeedProfile::Balanced;
    else if (text == "thorough") out.speed = SpeedProfile::Thorough;
    else return "unknown speed " + zelvik::support::quoted(text);
  }
  if (auto h = non_negative_integer(member(request, "preferredResolution")))
    out.preferred_height = static_cast<std::uint32_t>(*h);
  if (auto m = non_negative_integer(member(request, "expectedMinutes")))
    out.expected_minutes = static_cast<std::uint32_t>(*m);
  out.budget = budget_from(request, "budgetMs", warn);
  // The second key is consulted when the first is missing or invalid. A budgetMs of 0 is a valid
  // value and stops the fallback.
  if (!out.budget) out.budget = budget_from(request, "remainingMs", warn);
  if (auto c = non_negative_integer(member(request, "stage1Concurrency")))
    out.stage1_concurrency = static_cast<std::size_t>(*c);

  // One bad source rejects the whole request. Accepted variants keep the order of the array.
  for (const Json& source : *sources) {
    auto variant = read_variant(source, read_headers);
    if (auto* error = std::get_if<std::string>(&variant)) return std::move(*error);
    out.variants.push_back(std::move(std::get<StreamVariant>(variant)));
  }
  return out;
}

Json selection_reply(const SelectionOutcome& outcome) {
  const auto text_or_null = [](const std::optional<std::string>& v) {
    return v ? Json(*v) : Json(nullptr);
  };
  Json reply = Json::object();
  reply["sourceId"] = outcome.variant.source_id;
  // The url field is the address to play: the local one if the outcome has it, otherwise the
  // upstream one. upstreamUrl always carries the variant's own address, and absent optional values
  // are written as null so that their keys are still present.
  reply["url"] = outcome.local_url ? *outcome.local_url : outcome.variant.url;
  reply["upstreamUrl"] = outcome.variant.url;
  reply["sessionId"] = text_or_null(outcome.session_id);
  reply["localUrl"] = text_or_null(outcome.local_url);
  reply["degraded"] = outcome.degraded;
  reply["bytesPerSec"] = outcome.bytes_per_sec;
  reply["height"] = outcome.variant.height ? Json(*outcome.variant.height) : Json(nullptr);
  return reply;
}

}  // namespace zelvik_selector

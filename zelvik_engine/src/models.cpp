/*
 * Converts between the engine's JSON and the binding's records. The fromJson functions take an
 * already decoded object and read it field by field through a few small readers. Those for
 * required strings throw FormatError, which ends the conversion, while the others treat a value of
 * the wrong type like an absent one. toJson goes the other way, for the candidates of a stream
 * selection. Nothing here keeps state between calls.
 */
#include "zelvik/engine_binding/models.hpp"

#include <boost/json/serialize.hpp>

#include <charconv>
#include <cmath>
#include <functional>

namespace zelvik::engine_binding {
namespace json = boost::json;

namespace {

// Null means the key is absent. A key that holds JSON null gives a pointer to a null value, so
// callers check the kind as well.
const json::value* field(const json::object& map, const char* key) { return map.if_contains(key); }

// An empty string passes; a missing key, null or a number throws, and the message names the key.
std::string requiredString(const json::object& map, const char* key) {
    const json::value* value = field(map, key);
    if (value == nullptr || !value->is_string())
        throw FormatError(std::string("missing or non-string field \"") + key + "\"");
    return std::string(value->get_string());
}

std::optional<std::string> optionalString(const json::object& map, const char* key) {
    const json::value* value = field(map, key);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string(value->get_string());
}

// Integers only: 3.0 is a double and does not count; neither does a number past the signed range.
std::optional<std::int64_t> optionalInt(const json::object& map, const char* key) {
    const json::value* value = field(map, key);
    // Tests the stored kind and converts nothing: a height of 720 is kept, one of 720.0 is left
    // unset.
    if (value == nullptr || !value->is_int64()) return std::nullopt;
    return value->get_int64();
}

// 1, "true", null and a missing key all count as false.
bool exactlyTrue(const json::object& map, const char* key) {
    const json::value* value = field(map, key);
    return value != nullptr && value->is_bool() && value->get_bool();
}

// Same check as requiredString, but the message names the record, as in "SourceDto.domain must be
// a string".
std::string sourceString(const json::object& map, const char* key) {
    const json::value* value = field(map, key);
    if (value == nullptr || !value->is_string()) throw FormatError(std::string("SourceDto.") + key + " must be a string");
    return std::string(value->get_string());
}

std::string doubleText(double number) {
    // NaN and the infinities are handled first, since to_chars would write "nan" or "inf" and the
    // suffix step would append ".0" to them.
    if (std::isnan(number)) return "NaN";
    if (std::isinf(number)) return number > 0 ? "Infinity" : "-Infinity";
    char buffer[64];
    // Writes the shortest text that reads back as the same double, at most 24 characters, so the
    // buffer suffices.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string text(buffer, end);
    // Keeps a whole double apart from an integer: 3.0 is written as "3" and becomes "3.0", while
    // "0.5" and "1e+30" stay as they are.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

// Strings come back without quotes, which serialize would add; arrays and objects fall to the
// default and become JSON text.
std::string textForm(const json::value& value) {
    switch (value.kind()) {
        case json::kind::string: return std::string(value.get_string());
        case json::kind::int64: return std::to_string(value.get_int64());
        case json::kind::uint64: return std::to_string(value.get_uint64());
        case json::kind::double_: return doubleText(value.get_double());
        case json::kind::bool_: return value.get_bool() ? "true" : "false";
        case json::kind::null: return "null";
        default: return json::serialize(value);
    }
}

Headers readHeaders(const json::value* value) {
    Headers headers;
    if (value == nullptr || !value->is_object()) return headers;
    // Values need not be strings: {"X":5} gives "5" and a null gives the text "null".
    for (const auto& [key, item] : value->get_object()) headers[std::string(key)] = textForm(item);
    return headers;
}

// The order of the reads decides which field an error names: {"id":"b"} fails on domain. The seven
// strings are required, the rest falls back to defaults.
SourceDto SourceDto::fromJson(const json::object& json) {
    SourceDto source;
    source.id = sourceString(json, "id");
    source.domain = sourceString(json, "domain");
    source.kind = sourceString(json, "kind");
    source.runtime = sourceString(json, "runtime");
    source.version = sourceString(json, "version");
    source.displayName = sourceString(json, "displayName");
    sourceString(json, "description");  // required although not kept
    if (const json::value* types = field(json, "mediaTypes"); types != nullptr && types->is_array())
        for (const auto& type : types->get_array())
            if (type.is_string()) source.mediaTypes.emplace_back(type.get_string());
    source.priority = optionalInt(json, "priority").value_or(0);
    source.enabled = exactlyTrue(json, "enabled");
    source.requiredDecoder = optionalString(json, "requiredDecoder");
    return source;
}

// Compares four fields; two sources that differ just in kind, name, priority or enabled are equal.
bool SourceDto::operator==(const SourceDto& other) const {
    return id == other.id && domain == other.domain && runtime == other.runtime && version == other.version;
}

// Must use the same fields as operator==, or equal sources could land in different hash buckets.
// The shifted seed makes the order of the parts count.
std::size_t SourceDto::hash() const {
    std::size_t seed = 0;
    for (const std::string* part : {&id, &domain, &runtime, &version})
        seed ^= std::hash<std::string>{}(*part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
}

std::string SourceDto::toString() const {
    return "SourceDto(id: " + id + ", domain: " + domain + ", kind: " + kind + ", runtime: " + runtime + ")";
}

PreparedStream PreparedStream::fromJson(const json::object& json) {
    PreparedStream stream;
    stream.sourceId = requiredString(json, "sourceId");
    stream.url = requiredString(json, "url");
    requiredString(json, "upstreamUrl");  // required although not kept
    stream.headers = readHeaders(field(json, "headers"));
    stream.sessionId = optionalString(json, "sessionId");
    return stream;
}

// A stream counts as proxied when the engine gave it a session id. The headers are left out of the
// text.
std::string PreparedStream::toString() const {
    return "PreparedStream(sourceId: " + sourceId + ", url: " + url +
           ", proxied: " + (sessionId ? "true" : "false") + ")";
}

ProxySessionHandle ProxySessionHandle::fromJson(const json::object& json) {
    ProxySessionHandle handle;
    handle.sessionId = requiredString(json, "sessionId");
    handle.localUrl = requiredString(json, "localUrl");
    return handle;
}

SelectionOutcome SelectionOutcome::fromJson(const json::object& json) {
    SelectionOutcome outcome;
    outcome.sourceId = requiredString(json, "sourceId");
    outcome.url = requiredString(json, "url");
    outcome.upstreamUrl = requiredString(json, "upstreamUrl");
    outcome.degraded = exactlyTrue(json, "degraded");
    // Takes any kind of number, unlike optionalInt: 1500 and 1500.0 both give 1500.0.
    if (const json::value* speed = field(json, "bytesPerSec"); speed != nullptr && speed->is_number())
        outcome.bytesPerSec = speed->to_number<double>();
    outcome.sessionId = optionalString(json, "sessionId");
    outcome.height = optionalInt(json, "height");
    return outcome;
}

std::string SelectionOutcome::toString() const {
    return "SelectionOutcome(sourceId: " + sourceId + ", url: " + url + ", degraded: " +
           (degraded ? "true" : "false") + ", proxied: " + (sessionId ? "true" : "false") + ")";
}

// Unset optionals are left out, not sent as null. Keys keep the order of insertion, and the
// binding tests compare the serialized text exactly.
json::object StreamVariantDto::toJson() const {
    json::object headerMap;
    for (const auto& [name, value] : headers) headerMap[name] = value;
    json::object out;
    out["sourceId"] = sourceId;
    out["url"] = url;
    out["headers"] = std::move(headerMap);
    if (height) out["height"] = *height;
    if (declaredBandwidthBps) out["declaredBandwidthBps"] = *declaredBandwidthBps;
    out["priorityRank"] = priorityRank;
    if (proxyDecoderId) out["proxyDecoderId"] = *proxyDecoderId;
    if (proxyParams) out["proxyParams"] = *proxyParams;
    return out;
}

IptvChannelDto IptvChannelDto::fromJson(const json::object& json) {
    IptvChannelDto channel;
    channel.id = requiredString(json, "id");
    channel.name = requiredString(json, "name");
    channel.streamUrl = requiredString(json, "streamUrl");
    channel.logoUrl = optionalString(json, "logoUrl");
    // A missing or null group gets the default; an empty string is kept.
    channel.group = optionalString(json, "group").value_or("Uncategorized");
    channel.channelNumber = optionalString(json, "channelNumber");
    channel.headers = readHeaders(field(json, "headers"));
    return channel;
}

SyncDomainResult SyncDomainResult::fromJson(const json::object& json) {
    SyncDomainResult result;
    result.domain = requiredString(json, "domain");
    result.ok = exactlyTrue(json, "ok");
    result.revision = optionalInt(json, "revision");
    result.error = optionalString(json, "error");
    return result;
}

// False for an empty list, so syncAll goes on to its error branches.
bool SyncAllResult::hasSuccess() const {
    for (const auto& domain : domains)
        if (domain.ok) return true;
    return false;
}

}  // namespace zelvik::engine_binding

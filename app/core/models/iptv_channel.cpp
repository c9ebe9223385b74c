/*
 * Converts an IPTV channel to and from its JSON map and prints it as one line of text. fromJson
 * accepts a value of any type by taking its text form, so an id of 42 is read as "42" and toJson
 * later writes it as a string. Absent and null are treated alike on reading, and toJson writes an
 * absent optional as null.
 */
#include "core/models/iptv_channel.hpp"

#include <boost/json.hpp>

#include <charconv>

namespace zelvik::app {
namespace json = boost::json;

namespace {

// The text form of a stored value: texts as they are, numbers and bools as written.
std::string textForm(const json::value& v) {
    switch (v.kind()) {
    case json::kind::string: return std::string(v.get_string());
    case json::kind::bool_: return v.get_bool() ? "true" : "false";
    case json::kind::int64: return std::to_string(v.get_int64());
    case json::kind::uint64: return std::to_string(v.get_uint64());
    case json::kind::double_: {
        double d = v.get_double();
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
        std::string out(buf, end);
        // The characters sought mark a fraction, an exponent, "nan" or "inf". Only a bare whole
        // number such as "7" lacks them all and becomes "7.0"; "1e+21" stays as it is.
        if (out.find_first_of(".eni") == std::string::npos) out += ".0";
        return out;
    }
    default: return json::serialize(v);
    }
}

std::optional<std::string> presentText(const json::object& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->value().is_null()) return std::nullopt;
    return textForm(it->value());
}

json::value optText(const std::optional<std::string>& text) {
    return text ? json::value(*text) : json::value(nullptr);
}

}  // namespace

json::object IptvChannel::toJson() const {
    json::object hdrs;
    // Object keys are unique, so when a header name occurs twice the later value replaces the
    // earlier one and keeps its place.
    for (const auto& [k, v] : headers) hdrs[k] = v;
    json::object map;
    map["id"] = id;
    map["name"] = name;
    map["streamUrl"] = streamUrl;
    map["logoUrl"] = optText(logoUrl);
    map["group"] = group;
    map["channelNumber"] = optText(channelNumber);
    map["headers"] = std::move(hdrs);
    return map;
}

IptvChannel IptvChannel::fromJson(const json::object& map) {
    IptvChannel ch;
    ch.id = presentText(map, "id").value_or("");
    ch.name = presentText(map, "name").value_or("");
    ch.streamUrl = presentText(map, "streamUrl").value_or("");
    ch.logoUrl = presentText(map, "logoUrl");
    auto group = presentText(map, "group");
    // An empty group counts as missing too, so a channel read here always has a non-empty group.
    ch.group = group && !group->empty() ? *group : "Uncategorized";
    ch.channelNumber = presentText(map, "channelNumber");
    // Headers that are not an object are ignored and leave the list empty.
    if (auto it = map.find("headers"); it != map.end() && it->value().is_object()) {
        for (const auto& entry : it->value().get_object()) {
            // A header needs a name and a value; an entry with an empty key or a null value is
            // skipped, while an empty text value is kept.
            if (entry.key().empty() || entry.value().is_null()) continue;
            ch.headers.emplace_back(std::string(entry.key()), textForm(entry.value()));
        }
    }
    return ch;
}

// Absent optionals print as null, so they look the same as a field holding the text "null".
std::string IptvChannel::toString() const {
    std::string hdrs = "{";
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (i > 0) hdrs += ", ";
        hdrs += headers[i].first + ": " + headers[i].second;
    }
    hdrs += "}";
    return "IptvChannel(id: " + id + ", name: " + name + ", streamUrl: " + streamUrl +
           ", logoUrl: " + logoUrl.value_or("null") + ", group: " + group +
           ", channelNumber: " + channelNumber.value_or("null") + ", headers: " + hdrs + ")";
}

}  // namespace zelvik::app

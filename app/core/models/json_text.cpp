/*
 * Writes JSON values as compact text and reads JSON numbers as 64-bit integers. The writer walks
 * objects and arrays itself and hands only the remaining scalars to Boost, because serializing a
 * whole container would put nested doubles in Boost's own form. Both toJsonText overloads share
 * that walk.
 */
#include "core/models/json_text.hpp"

#include <boost/json.hpp>

#include <charconv>
#include <cmath>

namespace zelvik::app {
namespace json = boost::json;

namespace {

void write(std::string& out, const json::value& v) {
    switch (v.kind()) {
    case json::kind::object: {
        out += '{';
        bool first = true;
        for (const auto& member : v.get_object()) {
            if (!first) out += ',';
            first = false;
            // Boost quotes and escapes the key, so a key containing a quote or control character
            // still gives valid JSON.
            out += json::serialize(json::string_view(member.key()));
            out += ':';
            write(out, member.value());
        }
        out += '}';
        return;
    }
    case json::kind::array: {
        out += '[';
        bool first = true;
        for (const auto& item : v.get_array()) {
            if (!first) out += ',';
            first = false;
            write(out, item);
        }
        out += ']';
        return;
    }
    case json::kind::double_: {
        const double d = v.get_double();
        if (!std::isfinite(d)) {  // JSON has no such number
            out += "null";
            return;
        }
        // The shortest round-trip form of a double takes at most 24 characters, so it fits and ec
        // needs no check.
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
        std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
        out += text;
        // A whole double keeps its fraction, so that it reads back as a double.
        if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
        return;
    }
    default:
        out += json::serialize(v);
    }
}

}  // namespace

std::string toJsonText(const json::value& value) {
    std::string out;
    write(out, value);
    return out;
}

std::string toJsonText(const json::object& object) {
    std::string out;
    // write takes a value, so the object is copied into one first; that costs a deep copy of the
    // whole tree.
    write(out, json::value(object));
    return out;
}

// The fraction is dropped toward zero: 7.9 gives 7 and -7.9 gives -7. Text such as "7" is not
// converted.
std::optional<std::int64_t> wholeNumber(const json::value& value) {
    if (value.is_int64()) return value.get_int64();
    if (value.is_uint64()) {
        // An unsigned value above INT64_MAX is refused, as the cast could not keep it.
        if (value.get_uint64() > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(value.get_uint64());
    }
    // Converting a double outside the range (or NaN) is undefined.
    if (value.is_double() && std::abs(value.get_double()) < 9.2e18) return static_cast<std::int64_t>(value.get_double());
    return std::nullopt;
}

}  // namespace zelvik::app

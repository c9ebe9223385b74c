// Reading stored values of the expected kind (internal to the storage service).
#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zelvik::app::stored {

// Fractions and other kinds give none, even 5.0, because Boost.JSON holds that as a double.
inline std::optional<std::int64_t> integer(const boost::json::value* v) {
    if (!v) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    // Boost.JSON keeps signed and unsigned integers apart. An unsigned 5 is accepted here, while
    // 2^63 is refused before the cast could change its value.
    if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
        return static_cast<std::int64_t>(v->get_uint64());
    return std::nullopt;
}

inline std::optional<std::string> text(const boost::json::value* v) {
    if (!v || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

inline std::optional<bool> boolean(const boost::json::value* v) {
    if (!v || !v->is_bool()) return std::nullopt;
    return v->get_bool();
}

// The pointer refers into v and is valid only as long as that value stays in place.
inline const boost::json::object* object(const boost::json::value* v) {
    return v && v->is_object() ? &v->get_object() : nullptr;
}

inline const boost::json::value* member(const boost::json::object& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->value();
}

}  // namespace zelvik::app::stored

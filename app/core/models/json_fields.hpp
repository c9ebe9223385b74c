// Reading the fields of one JSON record: a null reads as absent, a present value of the wrong
// type throws std::invalid_argument naming the record and the key. Internal to the readers.
#pragma once

#include <boost/json.hpp>

#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace zelvik::app {

class JsonFields {
public:
    JsonFields(const boost::json::object& object, const char* record) : m_object(object), m_record(record) {}

    // The value under `key`, or null when it is absent or JSON null.
    const boost::json::value* present(const char* key) const {
        auto it = m_object.find(key);
        if (it == m_object.end() || it->value().is_null()) return nullptr;
        return &it->value();
    }

    std::optional<std::string> optText(const char* key) const {
        const boost::json::value* v = present(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) wrongType(key, "a string");
        return std::string(v->get_string());
    }
    std::string text(const char* key, const char* fallback) const { return optText(key).value_or(fallback); }

    std::optional<std::int64_t> optInt(const char* key) const {
        const boost::json::value* v = present(key);
        if (!v) return std::nullopt;
        if (auto i = asInt(*v)) return i;
        wrongType(key, "an integer");
    }
    std::int64_t requiredInt(const char* key) const {
        if (auto i = optInt(key)) return *i;
        wrongType(key, "an integer");
    }

    std::optional<double> optNumber(const char* key) const {
        const boost::json::value* v = present(key);
        if (!v) return std::nullopt;
        if (!v->is_number()) wrongType(key, "a number");
        return v->to_number<double>();
    }

    // A number with its fraction dropped; any other present value is the wrong type.
    std::optional<std::int64_t> optTruncated(const char* key) const {
        const boost::json::value* v = present(key);
        if (!v) return std::nullopt;
        if (auto i = truncated(*v)) return i;
        wrongType(key, "a number");
    }

    const boost::json::array* optArray(const char* key) const {
        const boost::json::value* v = present(key);
        if (!v) return nullptr;
        if (!v->is_array()) wrongType(key, "a list");
        return &v->get_array();
    }
    const boost::json::object* optObject(const char* key) const {
        const boost::json::value* v = present(key);
        if (!v) return nullptr;
        if (!v->is_object()) wrongType(key, "an object");
        return &v->get_object();
    }

    static std::optional<std::int64_t> asInt(const boost::json::value& v) {
        if (v.is_int64()) return v.get_int64();
        if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX))
            return static_cast<std::int64_t>(v.get_uint64());
        return std::nullopt;
    }

    // An integer, or a real number within the 64-bit range with its fraction dropped.
    static std::optional<std::int64_t> truncated(const boost::json::value& v) {
        if (auto i = asInt(v)) return i;
        if (v.is_double() && std::abs(v.get_double()) < 9.2e18) return static_cast<std::int64_t>(v.get_double());
        return std::nullopt;
    }

    [[noreturn]] void wrongType(const char* key, const char* expected) const {
        throw std::invalid_argument(std::string(m_record) + "." + key + " must be " + expected);
    }

private:
    const boost::json::object& m_object;
    const char* m_record;
};

// The value as an object, or std::invalid_argument naming what it should have been.
inline const boost::json::object& asObject(const boost::json::value& v, const char* what) {
    if (!v.is_object()) throw std::invalid_argument(std::string(what) + " must be an object");
    return v.get_object();
}

}  // namespace zelvik::app

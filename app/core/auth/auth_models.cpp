/*
 * Converts the signed-in user to and from a JSON map, hashes it, and derives changed sign-in
 * states. Reading is lenient: a missing key or a null gives an empty text, or no image.
 */
#include "core/auth/auth_models.hpp"

#include "core/models/json_text.hpp"

#include <boost/json.hpp>

namespace zelvik::app {
namespace json = boost::json;

namespace {

// A value as text: a text as it is, anything else as its JSON form; null and absent as none.
std::optional<std::string> textForm(const json::object& map, const char* key) {
    auto it = map.find(key);
    if (it == map.end() || it->value().is_null()) return std::nullopt;
    if (it->value().is_string()) return std::string(it->value().get_string());
    return toJsonText(it->value());
}

}  // namespace

json::object AuthUser::toMap() const {
    json::object map{{"id", id}, {"name", name}, {"email", email}};
    map["image"] = image ? json::value(*image) : json::value(nullptr);
    return map;
}

AuthUser AuthUser::fromMap(const json::object& map) {
    return {textForm(map, "id").value_or(""), textForm(map, "name").value_or(""),
            textForm(map, "email").value_or(""), textForm(map, "image")};
}

// Uses just the fields that operator== compares, so equal users hash alike even when name or image
// differ.
std::size_t AuthUserHash::operator()(const AuthUser& user) const {
    const std::size_t a = std::hash<std::string>()(user.id), b = std::hash<std::string>()(user.email);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
}

AuthState AuthState::copyWith(bool loading, const std::function<std::optional<std::string>()>& newError) const {
    AuthState next = *this;
    next.isLoading = loading;
    // An empty function keeps the old error, one returning none clears it, and one returning a
    // text replaces it.
    if (newError) next.error = newError();
    return next;
}

}  // namespace zelvik::app

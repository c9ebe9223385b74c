// The account's records: the signed-in user, the sign-in state and the device-code answer.
#pragma once

#include <boost/json/object.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace zelvik::app {

struct AuthUser {
    std::string id;
    std::string name;
    std::string email;
    std::optional<std::string> image;  // the avatar's address

    // Keys in order: "id", "name", "email", "image".
    boost::json::object toMap() const;
    // Each present value in its text form (a numeric id becomes text); absent texts empty.
    static AuthUser fromMap(const boost::json::object& map);
    // One user: same id and e-mail.
    bool operator==(const AuthUser& other) const { return id == other.id && email == other.email; }
};

struct AuthUserHash {
    std::size_t operator()(const AuthUser& user) const;
};

struct AuthState {
    std::optional<AuthUser> user;
    std::optional<std::string> token;
    bool isLoading = false;
    std::optional<std::string> error;

    bool isSignedIn() const { return user.has_value() && token.has_value(); }
    bool isGuest() const { return !isSignedIn(); }
    // Keeps user and token; `error` replaces the error when given (which is how it is cleared).
    AuthState copyWith(bool loading, const std::function<std::optional<std::string>()>& error = {}) const;
    static AuthState signedOut() { return {}; }
};

struct DeviceCodeResponse {
    std::string deviceCode;
    std::string userCode;
    std::string verificationUri;
    std::string verificationUriComplete;
    int interval = 3;  // seconds between polls
    std::optional<int> expiresIn;  // seconds the code stays valid, when the server says
};

// One poll of the device-code flow: the token once approved; `expired` when the server has
// given up on the code (RFC 8628 "expired_token").
struct DeviceTokenPoll {
    std::optional<std::string> token;
    bool expired = false;
};

}  // namespace zelvik::app

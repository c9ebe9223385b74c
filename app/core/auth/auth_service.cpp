/*
 * Talks to the account server over HTTP with JSON bodies and keeps the resulting token and user in
 * local storage. Public calls build a request, either through the shared request helper or
 * directly when they need their own status rule, then read the reply through objectBody, member
 * and asText, which turn malformed or missing data into none. Sign-in and the session check write
 * the user to storage, and forgetAccount removes both token and user. The token decides whether
 * there is a session at all: without one, getSession answers signed out before it contacts the
 * server.
 */
#include "core/auth/auth_service.hpp"

#include "core/auth/auth_config.hpp"
#include "core/models/json_text.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <QDebug>

#include <algorithm>

#include <boost/json.hpp>

namespace zelvik::app {
namespace json = boost::json;

namespace {

// Gives none for an empty body, invalid JSON, or valid JSON that is not an object, such as "[1]".
// Callers can then treat an HTML error page like any other unusable answer.
std::optional<json::object> objectBody(const ApiResponse& response) {
    boost::system::error_code ec;
    json::value v = json::parse(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())), ec);
    if (ec || !v.is_object()) return std::nullopt;
    return std::move(v.get_object());
}

// The pointer leads into the map, so it is valid only while that object lives unchanged.
const json::value* member(const json::object& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->value();
}

// A value taken as text ("token": 12 is "12"); none when absent or null.
std::optional<std::string> asText(const json::value* v) {
    if (!v || v->is_null()) return std::nullopt;
    // An empty string counts as present and comes back as "", not as none.
    if (v->is_string()) return std::string(v->get_string());
    return toJsonText(*v);
}

QByteArray jsonBody(const json::object& body) { return QByteArray::fromStdString(toJsonText(body)); }

}  // namespace

void authLog(const std::string& line) { qInfo().noquote() << QString::fromStdString(line); }

AuthService::AuthService(HiveStorageService& storage, ApiClient client) : m_storage(storage), m_client(std::move(client)) {}

std::string AuthService::authServerUrl() const { return AuthConfig::sanitizeUrl(m_storage.getAuthServerUrl()); }

QCoro::Task<std::optional<std::string>> AuthService::getToken() {
    auto reading = m_storage.readSecret(AuthConfig::kTokenKey);
    co_return co_await reading;
}

QCoro::Task<> AuthService::saveToken(std::optional<std::string> token) {
    auto storing = m_storage.storeSecret(AuthConfig::kTokenKey, std::move(token));
    co_await storing;
}

// With anyStatus the validator accepts every status, so an answer such as 400 reaches the caller
// with its body; otherwise the client's own rule applies. The path is joined straight onto the
// server address, which is why the paths here begin with a slash.
QCoro::Task<ApiResponse> AuthService::request(QByteArray method, const char* path, std::optional<std::string> token,
                                              std::optional<QByteArray> body, bool anyStatus) {
    RequestOptions options;
    options.method = std::move(method);
    options.path = QString::fromStdString(authServerUrl() + path);
    options.body = std::move(body);
    if (token) options.headers.emplace_back("Authorization", QByteArray::fromStdString("Bearer " + *token));
    if (anyStatus) options.validateStatus = [](int) { return true; };
    auto fetching = m_client.fetch(std::move(options));
    co_return co_await fetching;
}

// The token goes first: should the second step not complete, the leftover user alone does not make
// a session, because getSession needs a token.
QCoro::Task<> AuthService::forgetAccount() {
    auto deleting = saveToken(std::nullopt);
    co_await deleting;
    auto clearing = m_storage.setAuthUser(std::nullopt);
    co_await clearing;
}

// There are three outcomes. A 200 with a user object refreshes the stored user, a 401 erases the
// account, and anything else, such as a 404 or a 200 without a user, keeps the token with the last
// stored user. A short outage therefore does not sign anyone out.
QCoro::Task<AuthState> AuthService::getSession() {
    auto reading = getToken();
    const std::optional<std::string> token = co_await reading;
    if (!token || token->empty()) co_return AuthState::signedOut();
    try {
        RequestOptions options;
        options.path = QString::fromStdString(authServerUrl() + "/api/auth/get-session");
        options.headers.emplace_back("Authorization", QByteArray::fromStdString("Bearer " + *token));
        // Statuses below 500 must come through as responses, or the 401 branch below could not see
        // the refusal. A 503 fails this test and the result is the stored account.
        options.validateStatus = [](int status) { return status < 500; };
        auto fetching = m_client.fetch(std::move(options));
        const ApiResponse response = co_await fetching;
        if (response.statusCode == 200) {
            if (auto body = objectBody(response)) {
                if (const json::value* user = member(*body, "user"); user && user->is_object()) {
                    AuthUser signedIn = AuthUser::fromMap(user->get_object());
                    auto storing = m_storage.setAuthUser(signedIn.toMap());
                    co_await storing;
                    co_return AuthState{signedIn, token, false, std::nullopt};
                }
            }
        }
        // The only answer that erases the account: the server itself has refused the token.
        if (response.statusCode == 401) {
            auto forgetting = forgetAccount();
            co_await forgetting;
            co_return AuthState::signedOut();
        }
    } catch (const std::exception& e) {
        authLog(std::string("[auth] session check failed, keeping the stored account: ") + e.what());
    }
    // Offline or an unexpected answer: stay with the last known user.
    std::optional<AuthUser> stored;
    // When no user was ever stored, the state carries the token but no user.
    if (auto map = m_storage.getAuthUser()) stored = AuthUser::fromMap(*map);
    co_return AuthState{stored, token, false, std::nullopt};
}

// Sends the same request as getSession but for the token passed in, and writes nothing. A 401 here
// says something about that token alone, so the account already signed in stays as it is.
QCoro::Task<std::optional<AuthUser>> AuthService::accountForToken(std::string token) {
    if (token.empty()) co_return std::nullopt;
    try {
        RequestOptions options;
        options.path = QString::fromStdString(authServerUrl() + "/api/auth/get-session");
        options.headers.emplace_back("Authorization", QByteArray::fromStdString("Bearer " + token));
        options.validateStatus = [](int status) { return status < 500; };
        auto fetching = m_client.fetch(std::move(options));
        const ApiResponse response = co_await fetching;
        if (response.statusCode != 200) co_return std::nullopt;
        auto body = objectBody(response);
        if (!body) co_return std::nullopt;
        const json::value* user = member(*body, "user");
        if (!user || !user->is_object()) co_return std::nullopt;
        co_return AuthUser::fromMap(user->get_object());
    } catch (const std::exception& e) {
        // An unreachable server gives the same none as an unknown token, so the caller drops the
        // link in both cases.
        authLog(std::string("[auth] account check of a link failed: ") + e.what());
        co_return std::nullopt;
    }
}

QCoro::Task<AuthState> AuthService::signInWithEmail(std::string email, std::string password) {
    AuthState failed;
    try {
        // Only the e-mail is trimmed; spaces in a password may belong to it and are sent as typed.
        const QString trimmedEmail = QString::fromStdString(email).trimmed();
        // Any status is accepted because a refusal's body holds the text shown to the user.
        auto sending = request("POST", "/api/auth/sign-in/email", std::nullopt,
                               jsonBody({{"email", trimmedEmail.toStdString()}, {"password", password}}), true);
        const ApiResponse response = co_await sending;
        const auto body = objectBody(response);
        if (response.statusCode == 200 && body) {
            const auto token = asText(member(*body, "token"));
            const json::value* user = member(*body, "user");
            // A 200 lacking either the token or the user object is not a sign-in; it drops to the
            // error text below.
            if (token && user && user->is_object()) {
                AuthUser signedIn = AuthUser::fromMap(user->get_object());
                // Token and user are both stored before the signed-in state is returned, so a
                // later getSession can find them.
                auto saving = saveToken(*token);
                co_await saving;
                auto storing = m_storage.setAuthUser(signedIn.toMap());
                co_await storing;
                co_return AuthState{signedIn, token, false, std::nullopt};
            }
        }
        std::optional<std::string> message;
        if (body) {
            // "message" wins over "error", and null counts as absent: {"message": null, "error":
            // "Locked"} shows "Locked". With neither, the general sentence below is used.
            message = asText(member(*body, "message"));
            if (!message) message = asText(member(*body, "error"));
        }
        failed.error = message.value_or("Failed to sign in. Please check your credentials.");
    } catch (const ApiException&) {
        failed.error = "Network error: unable to connect to auth server.";
    }
    co_return failed;
}

QCoro::Task<DeviceCodeResponse> AuthService::requestDeviceCode() {
    auto sending = request("POST", "/api/auth/device/code", std::nullopt,
                           jsonBody({{"client_id", AuthConfig::kDeviceClientId}}), false);
    const ApiResponse response = co_await sending;
    const auto body = objectBody(response);
    // The caller cannot go on without a code, so this throws where the polling calls return an
    // empty result.
    if (response.statusCode != 200 || !body) throw std::runtime_error("Failed to request TV device code");
    DeviceCodeResponse code;
    code.deviceCode = asText(member(*body, "device_code")).value_or("");
    code.userCode = asText(member(*body, "user_code")).value_or("");
    code.verificationUri = asText(member(*body, "verification_uri")).value_or("");
    // A server that sends no complete address gets the plain one in its place, so the field is
    // filled whenever either is present.
    code.verificationUriComplete = asText(member(*body, "verification_uri_complete")).value_or(code.verificationUri);
    const json::value* interval = member(*body, "interval");
    // Seconds, held to a day: a wild number must not overflow the conversion.
    const auto seconds = [](const json::value& v) {
        // The limits apply to the double before the cast: 1e12 becomes 86400, -30 becomes -1 and
        // 5.9 is cut to 5.
        return static_cast<int>(std::clamp(v.to_number<double>(), -1.0, 86400.0));
    };
    // A missing interval, or one sent as text such as "5", leaves the default of
    // DeviceCodeResponse; the expiry below follows the same rule.
    if (interval && interval->is_number()) code.interval = seconds(*interval);
    const json::value* expiresIn = member(*body, "expires_in");
    if (expiresIn && expiresIn->is_number()) code.expiresIn = seconds(*expiresIn);
    co_return code;
}

// Drops the expired flag, so a caller that must know when to ask for a new code needs
// pollDeviceTokenStatus.
QCoro::Task<std::optional<std::string>> AuthService::pollDeviceToken(std::string deviceCode) {
    auto polling = pollDeviceTokenStatus(std::move(deviceCode));
    const DeviceTokenPoll poll = co_await polling;
    co_return poll.token;
}

QCoro::Task<DeviceTokenPoll> AuthService::pollDeviceTokenStatus(std::string deviceCode) {
    try {
        auto sending = request("POST", "/api/auth/device/token", std::nullopt,
                               jsonBody({{"grant_type", AuthConfig::kDeviceGrantType},
                                         {"device_code", deviceCode},
                                         {"client_id", AuthConfig::kDeviceClientId}}),
                               true);
        const ApiResponse response = co_await sending;
        const auto body = objectBody(response);
        if (response.statusCode != 200) {
            // Only the error text "expired_token" marks the code as expired. Other refusals,
            // including one without a readable body, come back as not expired, so the caller can
            // keep polling.
            const bool expired = body && asText(member(*body, "error")).value_or("") == "expired_token";
            co_return DeviceTokenPoll{std::nullopt, expired};
        }
        if (!body) co_return DeviceTokenPoll{};
        // A 200 without "access_token" gives no token and is not expired, which reads the same as
        // still pending.
        co_return DeviceTokenPoll{asText(member(*body, "access_token")), false};
    } catch (const std::exception&) {
        // A network failure during one poll is not passed on, so it does not end the sign-in.
        co_return DeviceTokenPoll{};
    }
}

QCoro::Task<> AuthService::signOut() {
    // The token is read before anything is erased, because the server needs it to know which
    // session to end.
    auto reading = getToken();
    const std::optional<std::string> token = co_await reading;
    if (token && !token->empty()) {
        try {
            auto sending = request("POST", "/api/auth/sign-out", *token, std::nullopt, true);
            co_await sending;
        } catch (const std::exception&) {
            // Signed out on this device whatever the server says.
        }
    }
    // Runs after success, refusal, a network error or no token at all, so local data is cleared
    // even when the device is offline.
    auto forgetting = forgetAccount();
    co_await forgetting;
}

}  // namespace zelvik::app

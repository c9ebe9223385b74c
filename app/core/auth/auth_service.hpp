// The account server's client: e-mail sign-in, the device-code flow, the session check and
// sign-out. It keeps the token in the credential store and the signed-in user in the settings
// box. Every failure ends in a state, except requestDeviceCode's.
#pragma once

#include "core/api/api_client.hpp"
#include "core/auth/auth_models.hpp"

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

namespace zelvik::app {

class HiveStorageService;

class AuthService {
public:
    // `client`: from ApiClientFactory::create() with no options (tests pass their own waits).
    AuthService(HiveStorageService& storage, ApiClient client);

    // The stored server address, sanitised; read afresh for each request.
    std::string authServerUrl() const;
    // The credential-store token when readable and not empty, else an earlier version's copy.
    QCoro::Task<std::optional<std::string>> getToken();
    // Writes (or, for none, deletes) the token; never in the clear.
    QCoro::Task<> saveToken(std::optional<std::string> token);

    QCoro::Task<AuthState> getSession();
    // The account a token belongs to, asked of the server without storing anything; none when the
    // server names no user for it or cannot be reached. Links are checked with it before use.
    QCoro::Task<std::optional<AuthUser>> accountForToken(std::string token);
    QCoro::Task<AuthState> signInWithEmail(std::string email, std::string password);
    // Throws std::runtime_error("Failed to request TV device code") or the client's error.
    QCoro::Task<DeviceCodeResponse> requestDeviceCode();
    // The access token once the user has approved; none while pending and on any failure.
    QCoro::Task<std::optional<std::string>> pollDeviceToken(std::string deviceCode);
    // The same poll, telling an expired code from a pending one.
    QCoro::Task<DeviceTokenPoll> pollDeviceTokenStatus(std::string deviceCode);
    QCoro::Task<> signOut();

    HiveStorageService& storage() { return m_storage; }

private:
    QCoro::Task<ApiResponse> request(QByteArray method, const char* path, std::optional<std::string> token,
                                     std::optional<QByteArray> body, bool anyStatus);
    QCoro::Task<> forgetAccount();

    HiveStorageService& m_storage;
    ApiClient m_client;
};

void authLog(const std::string& line);

}  // namespace zelvik::app

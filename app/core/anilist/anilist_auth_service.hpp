// The AniList link through the account server, which brokers AniList's authorisation: the
// device link for the TV screen, the ticket exchange for a link finished elsewhere, the link
// pushed to and removed from the account, and the link kept on the device (the token in the
// credential store, the viewer and the times in the settings box).
#pragma once

#include "core/anilist/anilist_models.hpp"
#include "core/api/api_client.hpp"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>
#include <string>

namespace zelvik::app {

class AuthService;
class HiveStorageService;

struct AniListDeviceCode {
    std::string deviceCode;
    std::string userCode;
    std::string verificationUri;
    std::string verificationUriComplete;  // the verification address when the reply has none
    int interval = 3;                     // seconds between polls
};

enum class AniListDevicePollStatus { pending, expired, success };
// "AniListDevicePollStatus.pending", ...
std::string anilistPollStatusName(AniListDevicePollStatus status);

struct AniListDevicePollResult {
    AniListDevicePollStatus status = AniListDevicePollStatus::pending;
    std::optional<AniListAuthState> authState;  // the new link on success
};

class AnilistAuthService {
public:
    // `client`: from ApiClientFactory::create() with no options. The account server's address
    // is read from `auth` for each request.
    AnilistAuthService(HiveStorageService& storage, AuthService& auth, ApiClient client);

    // Throws std::runtime_error("Failed to request AniList device code") or the client's error.
    QCoro::Task<AniListDeviceCode> requestDeviceCode();
    // Stores the link on success; every failure reads as pending.
    QCoro::Task<AniListDevicePollResult> pollDeviceToken(std::string deviceCode);
    // The link the ticket stands for, not stored; none for a blank ticket (unsent) and on any
    // failure.
    QCoro::Task<std::optional<AniListAuthState>> exchangeMobileTicket(std::string ticket);
    // Stores the link: token, viewer with its expiry, no unlink time, the change time.
    QCoro::Task<> persistLink(AniListAuthState state);
    // Push and removal on the account server; false without an account token and on any failure.
    QCoro::Task<bool> saveRemoteLink(std::string accessToken, std::optional<std::int64_t> expiresAt,
                                     std::optional<AniListViewer> viewer);
    QCoro::Task<bool> clearRemoteLink();
    // The stored link, or the empty state; a link whose expiry has come is removed first.
    QCoro::Task<AniListAuthState> loadLocalAuth();
    // Removes the stored link and the scrobble queue, and records the unlink time.
    QCoro::Task<> clearLocalAuth();

    // A poll or exchange reply's link object as a state; none without a token or a viewer id.
    static std::optional<AniListAuthState> authStateFromExchange(const ApiResponse& reply);

private:
    QCoro::Task<ApiResponse> post(const char* path, std::optional<QByteArray> body);

    HiveStorageService& m_storage;
    AuthService& m_auth;
    ApiClient m_client;
};

}  // namespace zelvik::app

/*
 * Links AniList through the account server and keeps the link on the device. A device poll stores
 * its link itself through persistLink, whereas a ticket exchange hands the link back unstored so
 * that the caller can ask the user first; both read the reply with authStateFromExchange. Requests
 * that fail become plain results (pending, none or false), except in requestDeviceCode, which
 * throws. The local link is spread over separate storage writes, and loadLocalAuth accepts it only
 * when both token and viewer are there.
 */
#include "core/anilist/anilist_auth_service.hpp"

#include "core/auth/auth_service.hpp"
#include "core/models/json_text.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <QDebug>

#include <boost/json.hpp>

namespace zelvik::app {
namespace json = boost::json;

namespace {

// Parsing reports through the error code, so a malformed body gives none and does not throw; so
// does valid JSON that is not an object, such as "[1]".
std::optional<json::object> objectBody(const ApiResponse& response) {
    boost::system::error_code ec;
    json::value v = json::parse(std::string_view(response.body.constData(), static_cast<std::size_t>(response.body.size())), ec);
    if (ec || !v.is_object()) return std::nullopt;
    return std::move(v.get_object());
}

// A missing key and a JSON null are treated alike. The pointer leads into `map` and holds only
// while that object lives unchanged.
const json::value* member(const json::object& map, const char* key) {
    auto it = map.find(key);
    return it == map.end() || it->value().is_null() ? nullptr : &it->value();
}

// The fallback serves for a missing or null value only: an empty string is returned as it is, and
// a value of another type is turned into text.
std::string textOr(const json::object& map, const char* key, std::string fallback) {
    const json::value* v = member(map, key);
    if (!v) return fallback;
    return v->is_string() ? std::string(v->get_string()) : toJsonText(*v);
}

// As validateStatus this accepts 410, which pollDeviceToken must see to report an expired code,
// and turns down 500 and above.
bool belowServerError(int status) { return status < 500; }

void linkLog(const std::string& line) { qInfo().noquote() << QString::fromStdString(line); }

}  // namespace

std::string anilistPollStatusName(AniListDevicePollStatus status) {
    // There is no default case, so a compiler with switch warnings on can point out a status added
    // to the enum but not here.
    switch (status) {
    case AniListDevicePollStatus::pending: return "AniListDevicePollStatus.pending";
    case AniListDevicePollStatus::expired: return "AniListDevicePollStatus.expired";
    case AniListDevicePollStatus::success: return "AniListDevicePollStatus.success";
    }
    return {};
}

AnilistAuthService::AnilistAuthService(HiveStorageService& storage, AuthService& auth, ApiClient client)
    : m_storage(storage), m_auth(auth), m_client(std::move(client)) {}

// Sends no account token: the poll and the exchange are identified by the code or ticket in their
// body. `path` is appended to the server address as it is and must begin with a slash.
QCoro::Task<ApiResponse> AnilistAuthService::post(const char* path, std::optional<QByteArray> body) {
    RequestOptions options;
    options.method = "POST";
    options.path = QString::fromStdString(m_auth.authServerUrl() + path);
    options.body = std::move(body);
    options.validateStatus = belowServerError;
    auto fetching = m_client.fetch(std::move(options));
    co_return co_await fetching;
}

// The status is not looked at here; both callers test for 200 first.
std::optional<AniListAuthState> AnilistAuthService::authStateFromExchange(const ApiResponse& reply) {
    const std::optional<json::object> body = objectBody(reply);
    if (!body) return std::nullopt;
    const std::string token = textOr(*body, "accessToken", "");
    const json::value* viewer = member(*body, "viewer");
    if (token.empty() || !viewer || !viewer->is_object()) return std::nullopt;
    const json::value* id = member(viewer->get_object(), "id");
    const std::optional<std::int64_t> viewerId = id ? wholeNumber(*id) : std::nullopt;
    // Zero and negative ids are turned down: a token with a viewer of {"id": 0} gives none, and
    // {"id": 7} gives a link.
    if (!viewerId || *viewerId <= 0) return std::nullopt;
    AniListAuthState state;
    state.viewer = AniListViewer::fromMap(viewer->get_object());
    state.accessToken = token;
    // The expiry is optional; without one the state has no end date, and loadLocalAuth does not
    // remove it for age.
    if (const json::value* expires = member(*body, "expiresAt")) state.expiresAt = wholeNumber(*expires);
    state.isLoading = false;
    return state;
}

QCoro::Task<AniListDeviceCode> AnilistAuthService::requestDeviceCode() {
    RequestOptions options;
    options.method = "POST";
    options.path = QString::fromStdString(m_auth.authServerUrl() + "/api/anilist/device/start");
    auto fetching = m_client.fetch(std::move(options));
    const ApiResponse reply = co_await fetching;
    const std::optional<json::object> body = objectBody(reply);
    // A 200 whose body is not an object fails too. The notifier's startDeviceLink catches this and
    // turns it into its error state.
    if (reply.statusCode != 200 || !body) throw std::runtime_error("Failed to request AniList device code");
    AniListDeviceCode code;
    code.deviceCode = textOr(*body, "deviceCode", "");
    code.userCode = textOr(*body, "userCode", "");
    code.verificationUri = textOr(*body, "verificationUri", "");
    // Read after verificationUri, which serves as its fallback.
    code.verificationUriComplete = textOr(*body, "verificationUriComplete", code.verificationUri);
    // A missing, null or unusable interval leaves the default of the struct: a reply with 5 gives
    // 5, one with null gives 3.
    if (const json::value* interval = member(*body, "interval"))
        if (auto seconds = wholeNumber(*interval)) code.interval = static_cast<int>(*seconds);
    co_return code;
}

QCoro::Task<AniListDevicePollResult> AnilistAuthService::pollDeviceToken(std::string deviceCode) {
    try {
        auto posting = post("/api/anilist/device/poll", QByteArray::fromStdString(toJsonText(json::object{{"deviceCode", deviceCode}})));
        const ApiResponse reply = co_await posting;
        // Expired is the one answer that ends the polling without a link. Other refusals, such as
        // 404, read as pending, so the caller may simply poll again.
        if (reply.statusCode == 410) co_return AniListDevicePollResult{AniListDevicePollStatus::expired, std::nullopt};
        if (reply.statusCode != 200) co_return AniListDevicePollResult{};
        std::optional<AniListAuthState> state = authStateFromExchange(reply);
        if (!state) co_return AniListDevicePollResult{};
        // Success is reported only after storing has ended; a storage error lands in the catch
        // below and reads as pending. persistLink gets a copy, which leaves `state` free to be
        // moved into the result.
        auto storing = persistLink(*state);
        co_await storing;
        co_return AniListDevicePollResult{AniListDevicePollStatus::success, std::move(state)};
    } catch (const std::exception& e) {
        linkLog(std::string("[anilist_auth] device poll failed: ") + e.what());
    }
    co_return AniListDevicePollResult{};
}

QCoro::Task<std::optional<AniListAuthState>> AnilistAuthService::exchangeMobileTicket(std::string ticket) {
    const QString trimmed = QString::fromStdString(ticket).trimmed();
    // Blanks around the ticket are cut first: " abc " is sent as "abc", and a ticket of blanks
    // alone costs no request.
    if (trimmed.isEmpty()) co_return std::nullopt;
    try {
        auto posting = post("/api/anilist/auth/exchange",
                            QByteArray::fromStdString(toJsonText(json::object{{"ticket", trimmed.toStdString()}})));
        const ApiResponse reply = co_await posting;
        if (reply.statusCode == 200) co_return authStateFromExchange(reply);
        linkLog("[anilist_auth] ticket exchange refused with status " + std::to_string(reply.statusCode));
    } catch (const std::exception& e) {
        linkLog(std::string("[anilist_auth] ticket exchange failed: ") + e.what());
    }
    co_return std::nullopt;
}

QCoro::Task<> AnilistAuthService::persistLink(AniListAuthState state) {
    // Taken once before the writes, so the change time is when storing began, not when the last
    // write ended.
    const std::int64_t now = m_storage.now();
    // The writes run one after another and an exception from one stops the rest, so the change
    // time is stamped only when token and viewer are in.
    auto storingToken = m_storage.setAnilistAccessToken(state.accessToken);
    co_await storingToken;
    json::object viewer = state.viewer ? state.viewer->toMap() : json::object{};
    // The expiry travels inside the viewer object, where loadLocalAuth looks for it. A null is
    // written when there is none, and member() reads that as missing.
    viewer["expiresAt"] = state.expiresAt ? json::value(*state.expiresAt) : json::value(nullptr);
    auto storingViewer = m_storage.setAnilistViewer(std::move(viewer));
    co_await storingViewer;
    auto clearingUnlink = m_storage.setAnilistUnlinkedAt(std::nullopt);
    co_await clearingUnlink;
    auto stamping = m_storage.setAnilistLinkUpdatedAt(now);
    co_await stamping;
}

// Two tokens are in play: `accessToken` is AniList's and goes into the body, while the account's
// own token authorises the request in the header. Without the latter nothing is sent.
QCoro::Task<bool> AnilistAuthService::saveRemoteLink(std::string accessToken, std::optional<std::int64_t> expiresAt,
                                                     std::optional<AniListViewer> viewer) {
    try {
        auto reading = m_auth.getToken();
        const std::optional<std::string> account = co_await reading;
        if (!account || account->empty()) co_return false;
        json::object body;
        body["accessToken"] = accessToken;
        // Missing values are sent as explicit nulls and not left out.
        body["expiresAt"] = expiresAt ? json::value(*expiresAt) : json::value(nullptr);
        body["viewer"] = viewer ? json::value(viewer->toMap()) : json::value(nullptr);
        body["updatedAt"] = m_storage.now();
        RequestOptions options;
        options.method = "POST";
        options.path = QString::fromStdString(m_auth.authServerUrl() + "/api/anilist/link");
        options.body = QByteArray::fromStdString(toJsonText(body));
        options.headers.emplace_back("Authorization", QByteArray::fromStdString("Bearer " + *account));
        options.validateStatus = belowServerError;
        auto fetching = m_client.fetch(std::move(options));
        const ApiResponse reply = co_await fetching;
        if (reply.statusCode != 200) co_return false;
        auto clearingUnlink = m_storage.setAnilistUnlinkedAt(std::nullopt);
        co_await clearingUnlink;
        // The clock is read again after the reply, so the local change time can be later than the
        // one sent. It replaces the time persistLink wrote.
        auto stamping = m_storage.setAnilistLinkUpdatedAt(m_storage.now());
        co_await stamping;
        co_return true;
    } catch (const std::exception& e) {
        linkLog(std::string("[anilist_auth] link push failed: ") + e.what());
    }
    co_return false;
}

// Touches nothing stored on the device; clearLocalAuth does that part.
QCoro::Task<bool> AnilistAuthService::clearRemoteLink() {
    try {
        auto reading = m_auth.getToken();
        const std::optional<std::string> account = co_await reading;
        if (!account || account->empty()) co_return false;
        RequestOptions options;
        options.method = "DELETE";
        options.path = QString::fromStdString(m_auth.authServerUrl() + "/api/anilist/link");
        options.headers.emplace_back("Authorization", QByteArray::fromStdString("Bearer " + *account));
        options.validateStatus = belowServerError;
        auto fetching = m_client.fetch(std::move(options));
        const ApiResponse reply = co_await fetching;
        // Only 200 counts as removed; a 404 for a link the server does not hold gives false.
        co_return reply.statusCode == 200;
    } catch (const std::exception& e) {
        linkLog(std::string("[anilist_auth] link removal failed: ") + e.what());
    }
    co_return false;
}

QCoro::Task<AniListAuthState> AnilistAuthService::loadLocalAuth() {
    auto reading = m_storage.getAnilistAccessToken();
    const std::optional<std::string> token = co_await reading;
    const std::optional<json::object> viewer = m_storage.getAnilistViewer();
    if (!token || token->empty() || !viewer) co_return AniListAuthState::empty();
    std::optional<std::int64_t> expiresAt;
    if (const json::value* expires = member(*viewer, "expiresAt")) expiresAt = wholeNumber(*expires);
    // The moment of expiry itself counts as expired: with expiresAt 1000 the link is good at 999
    // and removed at 1000.
    if (expiresAt && m_storage.now() >= *expiresAt) {
        linkLog("[anilist_auth] stored AniList link expired; removing it");
        // Expiry takes the same way as an unlink by the user, so it also empties the scrobble
        // queue and records an unlink time.
        auto clearing = clearLocalAuth();
        co_await clearing;
        co_return AniListAuthState::empty();
    }
    AniListAuthState state;
    state.viewer = AniListViewer::fromMap(*viewer);
    state.accessToken = token;
    state.expiresAt = expiresAt;
    // The loading flag is left at its default; the notifier's reloadFromStorage sets it to false.
    co_return state;
}

QCoro::Task<> AnilistAuthService::clearLocalAuth() {
    // One reading of the clock serves both stamps below, so the unlink time and the change time
    // are equal.
    const std::int64_t now = m_storage.now();
    auto deletingToken = m_storage.setAnilistAccessToken(std::nullopt);
    co_await deletingToken;
    auto deletingViewer = m_storage.setAnilistViewer(std::nullopt);
    co_await deletingViewer;
    // Queued scrobbles go with the link, or they would be sent to whichever account is linked
    // next.
    auto emptyingQueue = m_storage.setAnilistScrobbleQueue({});
    co_await emptyingQueue;
    auto stampingUnlink = m_storage.setAnilistUnlinkedAt(now);
    co_await stampingUnlink;
    auto stamping = m_storage.setAnilistLinkUpdatedAt(now);
    co_await stamping;
}

}  // namespace zelvik::app

/*
 * Holds the AniList link state that the interface reads and changes it through the auth service.
 * The constructor loads the stored link and then listens for deep links; a ticket link runs
 * through handleLink into exchangeTicket, which asks the user before anything is stored, while a
 * device link runs through startDeviceLink and pollDeviceLink. Both ways end by pushing the link
 * to the account server for a signed-in user. A coroutine here can outlast the object, so those
 * that use members after a suspension keep a copy of m_alive and check it first.
 */
#include "core/anilist/anilist_auth_provider.hpp"

#include "core/platform/platform_services.hpp"
#include "core/widgets/modal_prompt.hpp"
#include "l10n/app_localizations.hpp"
#include "l10n/prompt_text.hpp"

#include <QDebug>
#include <QUrl>
#include <QUrlQuery>

namespace zelvik::app {

namespace {

constexpr const char* kDeviceStartFailed = "Could not start AniList device linking.";
constexpr const char* kLinkFailed = "AniList link failed. Please try again.";

void linkLog(const QString& line) { qInfo().noquote() << line; }

// The size is passed along because a string_view need not end in a null byte.
QString fromView(std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); }

}  // namespace

// The locale and viewer are taken by value and so live in the coroutine frame; `prompts` is a
// reference and has to outlive the wait for the answer.
QCoro::Task<bool> confirmAnilistLink(ModalPromptService& prompts, std::string locale, AniListViewer viewer) {
    const auto texts = lookupAppLocalizations(isSupportedLocale(locale) ? locale : "en");
    PromptRequest request{anilistLinkQuestion(*texts, viewer.name),
                          fromView(texts->anilistLinkConfirm()), fromView(texts->promptCancel())};
    auto asking = prompts.confirm(std::move(request));
    co_return co_await asking;
}

AnilistAuthNotifier::AnilistAuthNotifier(AnilistAuthService& service, AccountState account,
                                         std::shared_ptr<DeepLinkStream> links, ConfirmLink confirm, QObject* parent)
    : QObject(parent), m_service(service), m_account(std::move(account)), m_links(std::move(links)),
      m_confirm(std::move(confirm)) {
    // Set directly and not through setState, as nobody can be connected to the signals during
    // construction.
    m_state.isLoading = true;
    // The task is not awaited: a QCoro task starts at once and runs on after its Task object is
    // dropped.
    init();
}

// Suspended coroutines share this flag, so they can still read it when they resume after the
// object is gone.
AnilistAuthNotifier::~AnilistAuthNotifier() {
    *m_alive = false;
    dispose();
}

QString AnilistAuthNotifier::viewerName() const {
    return m_state.viewer ? QString::fromStdString(m_state.viewer->name) : QString();
}
QString AnilistAuthNotifier::avatarUrl() const {
    return m_state.viewer && m_state.viewer->avatarUrl ? QString::fromStdString(*m_state.viewer->avatarUrl) : QString();
}
QString AnilistAuthNotifier::error() const { return m_state.error ? QString::fromStdString(*m_state.error) : QString(); }

// The new state is in place before the signals go out, so a slot that reads the properties sees
// the new values.
void AnilistAuthNotifier::setState(AniListAuthState next) {
    AniListAuthState previous = std::exchange(m_state, std::move(next));
    Q_EMIT stateChanged(previous, m_state);
    Q_EMIT changed();
}

QCoro::Task<> AnilistAuthNotifier::init() {
    auto alive = m_alive;
    auto loading = reloadFromStorage();
    co_await loading;
    // Listening starts after the load has ended, so that this first load cannot overwrite the
    // state a ticket link has set.
    if (!*alive || !m_links) co_return;
    m_subscription = m_links->listen(this, [this](const QString& link) { handleLink(link); });
}

// Qualified because this class's own disconnect() hides the QObject one. Ending an empty or
// already ended connection does nothing, so a second call is harmless.
void AnilistAuthNotifier::dispose() { QObject::disconnect(m_subscription); }

void AnilistAuthNotifier::handleLink(const QString& link) {
    const QUrl url(link);
    // Host and path are the two parts of "auth/anilist": in "//auth/anilist?ticket=a%20b" the host
    // is "auth", the path "/anilist" and the decoded ticket "a b".
    if (url.scheme() != QLatin1String(DeepLinkStream::kScheme) || url.host() != QLatin1String("auth") ||
        url.path() != QLatin1String("/anilist"))
        return;
    const QString ticket = QUrlQuery(url).queryItemValue(QStringLiteral("ticket"), QUrl::FullyDecoded);
    if (ticket.isEmpty()) return;
    linkLog(QStringLiteral("[anilist_auth] link ticket received: ") + redactedLink(link));
    exchangeTicket(ticket.toStdString());
}

QCoro::Task<> AnilistAuthNotifier::reloadFromStorage() {
    auto alive = m_alive;
    try {
        auto loading = m_service.loadLocalAuth();
        AniListAuthState stored = co_await loading;
        if (!*alive) co_return;
        stored.isLoading = false;
        setState(std::move(stored));
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        linkLog(QStringLiteral("[anilist_auth] loading the stored link failed: ") + QString::fromUtf8(e.what()));
        setState(AniListAuthState::empty());
    }
}

QCoro::Task<std::optional<AniListDeviceCode>> AnilistAuthNotifier::startDeviceLink() {
    auto alive = m_alive;
    try {
        auto requesting = m_service.requestDeviceCode();
        AniListDeviceCode code = co_await requesting;
        co_return code;
    } catch (const std::exception& e) {
        linkLog(QStringLiteral("[anilist_auth] device link start failed: ") + QString::fromUtf8(e.what()));
    }
    // The loading flag is passed on as it stands, so a failed start does not end the loading shown
    // for other work.
    if (*alive) setState(m_state.copyWith(m_state.isLoading, kDeviceStartFailed));
    co_return std::nullopt;
}

QCoro::Task<AniListDevicePollResult> AnilistAuthNotifier::pollDeviceLink(std::string deviceCode) {
    auto alive = m_alive;
    auto polling = m_service.pollDeviceToken(std::move(deviceCode));
    AniListDevicePollResult result = co_await polling;
    // Pending and expired leave the state alone. On success the service has already stored the
    // link, so it needs showing and pushing only.
    if (result.status == AniListDevicePollStatus::success && result.authState && *alive) {
        AniListAuthState linked = *result.authState;
        linked.isLoading = false;
        setState(std::move(linked));
        auto pushing = pushRemoteLinkIfNeeded();
        co_await pushing;
    }
    co_return result;
}

QCoro::Task<bool> AnilistAuthNotifier::exchangeTicket(std::string ticket) {
    auto alive = m_alive;
    setState(m_state.copyWith(true, std::nullopt));
    auto exchanging = m_service.exchangeMobileTicket(std::move(ticket));
    std::optional<AniListAuthState> link = co_await exchanging;
    if (!*alive) co_return false;
    if (!link) {
        setState(m_state.copyWith(false, kLinkFailed));
        co_return false;
    }
    // The ticket may come from anyone: the user names the account it links before it is kept.
    bool confirmed = !m_confirm;
    if (m_confirm) {
        // The viewer can be dereferenced because authStateFromExchange sets one on the states it
        // returns. The answer may take long, hence the second check of the flag after it.
        auto asking = m_confirm(*link->viewer);
        confirmed = co_await asking;
    }
    if (!*alive) co_return false;
    // Nothing has been stored at this point, so declining leaves an earlier link as it was.
    if (!confirmed) {
        linkLog(QStringLiteral("[anilist_auth] AniList link declined"));
        setState(m_state.copyWith(false, std::nullopt));
        co_return false;
    }
    try {
        // Stored before it is shown: if storing fails, the state keeps its former link and gains
        // the error.
        auto storing = m_service.persistLink(*link);
        co_await storing;
    } catch (const std::exception& e) {
        linkLog(QStringLiteral("[anilist_auth] storing the AniList link failed: ") + QString::fromUtf8(e.what()));
        if (*alive) setState(m_state.copyWith(false, kLinkFailed));
        co_return false;
    }
    if (!*alive) co_return false;
    link->isLoading = false;
    link->error.reset();
    setState(std::move(*link));
    auto pushing = pushRemoteLinkIfNeeded();
    co_await pushing;
    co_return true;
}

// The result of the push is dropped, so the local link stands even if the server did not take it.
// The arguments are copied into the service's coroutine, and no member is used after the wait.
QCoro::Task<> AnilistAuthNotifier::pushRemoteLinkIfNeeded() {
    if (!m_state.accessToken || m_state.accessToken->empty()) co_return;
    if (!m_account || m_account().isGuest()) co_return;
    auto saving = m_service.saveRemoteLink(*m_state.accessToken, m_state.expiresAt, m_state.viewer);
    co_await saving;
}

QCoro::Task<> AnilistAuthNotifier::disconnect() {
    auto alive = m_alive;
    // The service reference and the sign-in state are taken before the first wait, so the removal
    // on the server can go ahead even if this object is destroyed meanwhile.
    AnilistAuthService& service = m_service;
    const bool signedIn = m_account && !m_account().isGuest();
    try {
        auto clearing = service.clearLocalAuth();
        co_await clearing;
    } catch (const std::exception& e) {
        linkLog(QStringLiteral("[anilist_auth] removing the stored link failed: ") + QString::fromUtf8(e.what()));
    }
    if (signedIn) {
        auto removing = service.clearRemoteLink();
        co_await removing;
    }
    if (*alive) setState(AniListAuthState::empty());
}

}  // namespace zelvik::app

/*
 * Keeps one AuthState and replaces it through setState, which tells listeners after the new value
 * is in place. Construction starts init, which loads the stored session and only then subscribes
 * to sign-in links, so a link is not handled while the first load is running. A link passes
 * through the server's account check and the user's answer before setToken stores its token and
 * reloads the session. The coroutines share the m_alive flag, and they test it after waiting,
 * before they publish a new state.
 */
#include "core/auth/auth_provider.hpp"

#include "core/auth/auth_service.hpp"
#include "core/platform/platform_services.hpp"

#include <QUrl>
#include <QUrlQuery>

namespace zelvik::app {

AuthNotifier::AuthNotifier(AuthService& service, std::shared_ptr<DeepLinkStream> links, ConfirmSignIn confirm,
                           QObject* parent)
    : QObject(parent), m_service(service), m_links(std::move(links)), m_confirm(std::move(confirm)) {
    m_state.isLoading = true;
    init();
}

// Coroutines still waiting hold their own copy of the m_alive pointer, so the flag outlives this
// object and tells them on resuming to leave the members alone.
AuthNotifier::~AuthNotifier() {
    *m_alive = false;
    dispose();
}

QString AuthNotifier::userName() const { return m_state.user ? QString::fromStdString(m_state.user->name) : QString(); }
QString AuthNotifier::userEmail() const { return m_state.user ? QString::fromStdString(m_state.user->email) : QString(); }
QString AuthNotifier::error() const { return m_state.error ? QString::fromStdString(*m_state.error) : QString(); }

void AuthNotifier::setState(AuthState next) {
    AuthState previous = std::exchange(m_state, std::move(next));
    Q_EMIT stateChanged(previous, m_state);
    Q_EMIT changed();
}

QCoro::Task<> AuthNotifier::init() {
    auto alive = m_alive;
    setState(m_state.copyWith(true, [] { return std::nullopt; }));
    try {
        auto loading = m_service.getSession();
        AuthState session = co_await loading;
        if (!*alive) co_return;
        session.isLoading = false;
        setState(std::move(session));
    } catch (const std::exception& e) {
        if (!*alive) co_return;
        authLog(std::string("[auth] session check failed: ") + e.what());
        setState(AuthState::signedOut());
    }
    // Reached after a loaded and after a failed session check alike, so links work for a
    // signed-out user too.
    listenDeepLinks();
}

void AuthNotifier::listenDeepLinks() {
    if (!m_links) return;
    m_subscription = m_links->listen(this, [this](const QString& link) { handleLink(link); });
}

void AuthNotifier::dispose() { QObject::disconnect(m_subscription); }

// The link is taken by value because the coroutine suspends and the caller's string may be gone by
// then.
QCoro::Task<> AuthNotifier::handleLink(QString link) {
    const QUrl url(link);
    if (url.scheme() != QLatin1String(DeepLinkStream::kScheme) || url.host() != QLatin1String("auth")) co_return;
    // Full decoding restores percent-encoded characters: "token=a%2Bb%3D" yields "a+b=".
    const QString token = QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    if (token.isEmpty()) co_return;
    authLog("[auth] sign-in link received: " + redactedLink(link).toStdString());
    auto alive = m_alive;
    // The server names the account first; a token that names none is dropped unasked.
    auto checking = m_service.accountForToken(token.toStdString());
    const std::optional<AuthUser> account = co_await checking;
    if (!*alive) co_return;
    if (!account) {
        authLog("[auth] sign-in link dropped: the server names no account for its token");
        co_return;
    }
    // Stays false when no confirm callback was given, so such a notifier declines links rather
    // than adopting them unasked.
    bool confirmed = false;
    if (m_confirm) {
        auto asking = m_confirm(*account);
        confirmed = co_await asking;
    }
    // The question can stay open for long, so the flag is tested again before anything is stored.
    if (!*alive) co_return;
    if (!confirmed) {
        authLog("[auth] sign-in link declined");
        co_return;
    }
    auto adopting = setToken(token.toStdString());
    co_await adopting;
}

QCoro::Task<> AuthNotifier::setToken(std::string token) {
    auto alive = m_alive;
    setState(m_state.copyWith(true, [] { return std::nullopt; }));
    auto saving = m_service.saveToken(std::move(token));
    co_await saving;
    auto loading = m_service.getSession();
    AuthState session = co_await loading;
    if (!*alive) co_return;
    session.isLoading = false;
    setState(std::move(session));
}

QCoro::Task<bool> AuthNotifier::signInWithEmail(std::string email, std::string password) {
    auto alive = m_alive;
    setState(m_state.copyWith(true, [] { return std::nullopt; }));
    auto signing = m_service.signInWithEmail(std::move(email), std::move(password));
    AuthState result = co_await signing;
    if (!*alive) co_return false;
    result.isLoading = false;
    setState(std::move(result));
    // Read from the state just published, so the result and what listeners see come from the same
    // place.
    co_return m_state.isSignedIn();
}

QCoro::Task<> AuthNotifier::signOut() {
    auto alive = m_alive;
    setState(m_state.copyWith(true));
    auto leaving = m_service.signOut();
    co_await leaving;
    if (!*alive) co_return;
    setState(AuthState::signedOut());
}

}  // namespace zelvik::app

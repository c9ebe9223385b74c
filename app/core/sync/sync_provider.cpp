/*
 * Runs synchronisation for the user interface and publishes its progress as state changes,
 * starting by itself when the account goes from signed out to signed in.
 */
#include "core/sync/sync_provider.hpp"

#include "core/auth/auth_provider.hpp"
#include "core/sync/sync_service.hpp"

namespace zelvik::app {

SyncNotifier::SyncNotifier(SyncService& service, AuthNotifier& auth, QObject* parent)
    : QObject(parent), m_service(service), m_auth(auth) {
    connect(&auth, &AuthNotifier::stateChanged, this, &SyncNotifier::authChanged);
}

// A suspended sync holds its own reference to this flag, so it can still read it after the object
// is gone.
SyncNotifier::~SyncNotifier() { *m_alive = false; }

QString SyncNotifier::errorMessage() const {
    return m_state.errorMessage ? QString::fromStdString(*m_state.errorMessage) : QString();
}

void SyncNotifier::setState(SyncState next) {
    // The new state is in place before either signal, so a slot that calls state() sees the same
    // value as the signal's second argument.
    SyncState previous = std::exchange(m_state, std::move(next));
    Q_EMIT stateChanged(previous, m_state);
    Q_EMIT changed();
}

void SyncNotifier::authChanged(const AuthState& previous, const AuthState& next) {
    if (!previous.isSignedIn() && next.isSignedIn()) sync(false);
}

QCoro::Task<bool> SyncNotifier::sync(bool force) {
    if (!m_auth.state().isSignedIn()) {
        setState(m_state.copyWith(SyncStatus::idle));
        co_return true;
    }
    auto alive = m_alive;
    // Clears the previous error but keeps lastSyncedAt, whose callback is left empty.
    setState(m_state.copyWith(SyncStatus::syncing, {}, [] { return std::nullopt; }));
    auto syncing = m_service.sync(force);
    const bool ok = co_await syncing;
    // Past this point members are touched, which is allowed only while the notifier exists.
    if (!*alive) co_return ok;
    if (!ok) {
        setState(m_state.copyWith(SyncStatus::error, {}, [] { return std::optional<std::string>(kFailureMessage); }));
        co_return false;
    }
    setState(m_state.copyWith(SyncStatus::success, [] { return std::optional<QDateTime>(QDateTime::currentDateTime()); }));
    co_return true;
}

}  // namespace zelvik::app

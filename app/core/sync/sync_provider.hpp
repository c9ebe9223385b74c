// The synchronisation state holder (syncProvider): synchronises when the account becomes
// signed in, and on request (the settings screen forces a full pull).
#pragma once

#include "core/sync/sync_models.hpp"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>

namespace zelvik::app {

class AuthNotifier;
class SyncService;
struct AuthState;

class SyncNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(int status READ statusIndex NOTIFY changed)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY changed)

public:
    static constexpr const char* kFailureMessage = "Failed to synchronize with server.";

    SyncNotifier(SyncService& service, AuthNotifier& auth, QObject* parent = nullptr);
    ~SyncNotifier() override;

    const SyncState& state() const { return m_state; }
    int statusIndex() const { return static_cast<int>(m_state.status); }
    QString errorMessage() const;

    // Idle and true while signed out; otherwise one synchronisation.
    QCoro::Task<bool> sync(bool force = false);

Q_SIGNALS:
    void stateChanged(const zelvik::app::SyncState& previous, const zelvik::app::SyncState& next);
    void changed();

private:
    void setState(SyncState next);
    void authChanged(const AuthState& previous, const AuthState& next);

    SyncService& m_service;
    AuthNotifier& m_auth;
    SyncState m_state;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zelvik::app

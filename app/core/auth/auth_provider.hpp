// The account's state holder (authProvider): the session at start-up, sign-in, sign-out and
// tokens from the device-code flow or from sign-in links. A link's token is checked with the
// server and adopted only after the user confirms the account it names: any page or program can
// open such a link.
#pragma once

#include "core/auth/auth_models.hpp"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zelvik::app {

class AuthService;
class DeepLinkStream;

class AuthNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSignedIn READ isSignedIn NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString userName READ userName NOTIFY changed)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    // Asks the user whether to sign in as `user`; true to go on.
    using ConfirmSignIn = std::function<QCoro::Task<bool>(AuthUser user)>;

    // Starts loading the session at once, then listens to `links` (none: no links).
    AuthNotifier(AuthService& service, std::shared_ptr<DeepLinkStream> links, ConfirmSignIn confirm,
                 QObject* parent = nullptr);
    ~AuthNotifier() override;

    const AuthState& state() const { return m_state; }
    bool isSignedIn() const { return m_state.isSignedIn(); }
    bool isLoading() const { return m_state.isLoading; }
    QString userName() const;
    QString userEmail() const;
    QString error() const;

    // Adopts a token obtained elsewhere (device-code flow, a confirmed link).
    QCoro::Task<> setToken(std::string token);
    // True when the state afterwards holds a user and a token.
    QCoro::Task<bool> signInWithEmail(std::string email, std::string password);
    QCoro::Task<> signOut();
    // Stops listening for links.
    void dispose();

    // The handling of one link, for the link stream: a "revoduzozede://auth" link with a token.
    QCoro::Task<> handleLink(QString link);

Q_SIGNALS:
    void stateChanged(const zelvik::app::AuthState& previous, const zelvik::app::AuthState& next);
    void changed();

private:
    QCoro::Task<> init();
    void listenDeepLinks();
    void setState(AuthState next);

    AuthService& m_service;
    std::shared_ptr<DeepLinkStream> m_links;
    ConfirmSignIn m_confirm;
    QMetaObject::Connection m_subscription;
    AuthState m_state;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zelvik::app

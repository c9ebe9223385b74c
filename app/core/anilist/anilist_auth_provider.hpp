// The AniList link's state holder (anilistAuthProvider): the stored link at start, the device
// link, the ticket exchange from "revoduzozede://auth/anilist?ticket=..." links, and the unlink.
// A ticket link can come from any page or program, so its link is kept only after the user
// confirms the AniList account it names; a declined one is dropped.
#pragma once

#include "core/anilist/anilist_auth_service.hpp"
#include "core/auth/auth_models.hpp"

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace zelvik::app {

class DeepLinkStream;
class ModalPromptService;

// Asks over the window whether to link `viewer`, in the language of `locale`.
QCoro::Task<bool> confirmAnilistLink(ModalPromptService& prompts, std::string locale, AniListViewer viewer);

class AnilistAuthNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool linked READ linked NOTIFY changed)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString viewerName READ viewerName NOTIFY changed)
    Q_PROPERTY(QString avatarUrl READ avatarUrl NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)

public:
    // Asks the user whether to link `viewer`; true to go on.
    using ConfirmLink = std::function<QCoro::Task<bool>(AniListViewer viewer)>;
    // The account's current state (authProvider).
    using AccountState = std::function<AuthState()>;

    // Starts loading the stored link at once, then listens to `links` (none: no links).
    AnilistAuthNotifier(AnilistAuthService& service, AccountState account, std::shared_ptr<DeepLinkStream> links,
                        ConfirmLink confirm, QObject* parent = nullptr);
    ~AnilistAuthNotifier() override;

    const AniListAuthState& state() const { return m_state; }
    bool linked() const { return m_state.isLinked(); }
    bool isLoading() const { return m_state.isLoading; }
    QString viewerName() const;
    QString avatarUrl() const;
    QString error() const;

    // None when the account server gave no code (the state then carries the error).
    QCoro::Task<std::optional<AniListDeviceCode>> startDeviceLink();
    QCoro::Task<AniListDevicePollResult> pollDeviceLink(std::string deviceCode);
    // True when the ticket's link was confirmed and kept.
    QCoro::Task<bool> exchangeTicket(std::string ticket);
    QCoro::Task<> disconnect();
    // Takes in a link that synchronisation stored.
    QCoro::Task<> reloadFromStorage();
    // Stops listening for links.
    void dispose();

    // The handling of one link, for the link stream.
    void handleLink(const QString& link);

Q_SIGNALS:
    void stateChanged(const zelvik::app::AniListAuthState& previous, const zelvik::app::AniListAuthState& next);
    void changed();

private:
    QCoro::Task<> init();
    QCoro::Task<> pushRemoteLinkIfNeeded();
    void setState(AniListAuthState next);

    AnilistAuthService& m_service;
    AccountState m_account;
    std::shared_ptr<DeepLinkStream> m_links;
    ConfirmLink m_confirm;
    QMetaObject::Connection m_subscription;
    AniListAuthState m_state;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zelvik::app

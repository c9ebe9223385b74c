// What the settings screen reads and calls besides the settings record: the account, the
// synchronisation and the AniList link it follows, the actions it starts on them, the running
// version, the addresses it shows, and its texts and labels.
#pragma once

#include "core/auth/auth_models.hpp"
#include "core/sync/sync_models.hpp"

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace zelvik::app {

// The AniList link and list as the screen shows them.
struct SettingsAnilistView {
    std::optional<std::string> viewerName;  // none while no viewer is linked
    bool hasToken = false;
    bool listLoading = false;
    bool linked() const { return viewerName.has_value() && hasToken; }
};

// The holders the screen follows and calls; a missing reader reads as signed out, never
// synchronised and unlinked, a missing action does nothing.
struct SettingsHolders {
    std::function<AuthState()> auth;
    std::function<SyncState()> sync;
    std::function<SettingsAnilistView()> anilist;
    std::function<void()> signOut, syncNow, refreshAnilist, disconnectAnilist;
    // The running app's version and build number; none when they cannot be read.
    std::function<QCoro::Task<std::optional<std::pair<QString, QString>>>()> readVersion;
};

struct ServiceConfig;

// The addresses the screen shows, never opens.
struct SettingsAddresses {
    static SettingsAddresses from(const ServiceConfig& config);

    QString updateManifestUrl;  // its host is the update site's
    QString downloadPageUrl;
    QString downloaderCode;
    QString telegramUrl;
    QString discordUrl;
};

class TvSettingsSupport : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TvSettings)
    QML_SINGLETON
    Q_PROPERTY(bool isGuest READ isGuest NOTIFY holdersChanged)
    Q_PROPERTY(QString accountTitle READ accountTitle NOTIFY holdersChanged)
    Q_PROPERTY(QString userEmail READ userEmail NOTIFY holdersChanged)
    // "09:05": the local time of the last synchronisation; empty when there is none.
    Q_PROPERTY(QString lastSyncedTime READ lastSyncedTime NOTIFY holdersChanged)
    Q_PROPERTY(bool isSyncing READ isSyncing NOTIFY holdersChanged)
    Q_PROPERTY(bool anilistLinked READ anilistLinked NOTIFY holdersChanged)
    Q_PROPERTY(QString anilistViewerName READ anilistViewerName NOTIFY holdersChanged)
    Q_PROPERTY(bool anilistRefreshing READ anilistRefreshing NOTIFY holdersChanged)
    Q_PROPERTY(QString updateHost READ updateHost CONSTANT)
    Q_PROPERTY(QString downloadPageUrl READ downloadPageUrl CONSTANT)
    Q_PROPERTY(QString downloadHost READ downloadHost CONSTANT)
    Q_PROPERTY(QString shortLink READ shortLink CONSTANT)
    Q_PROPERTY(QString downloaderCode READ downloaderCode CONSTANT)
    Q_PROPERTY(QString telegramUrl READ telegramUrl CONSTANT)
    Q_PROPERTY(QString telegramShort READ telegramShort CONSTANT)
    Q_PROPERTY(QString discordUrl READ discordUrl CONSTANT)
    Q_PROPERTY(QString discordShort READ discordShort CONSTANT)

public:
    // The engine property through which start-up (or a test) hands its instance to QML.
    static constexpr const char* kEngineProperty = "zelvikTvSettings";

    TvSettingsSupport(SettingsHolders holders, SettingsAddresses addresses, QObject* parent = nullptr);
    // The instance handed over, else one without holders at the build's addresses.
    static TvSettingsSupport* create(QQmlEngine* engine, QJSEngine*);

    bool isGuest() const;
    QString accountTitle() const;
    QString userEmail() const;
    QString lastSyncedTime() const;
    bool isSyncing() const;
    bool anilistLinked() const;
    QString anilistViewerName() const;
    bool anilistRefreshing() const;
    QString updateHost() const;
    QString downloadPageUrl() const { return m_addresses.downloadPageUrl; }
    QString downloadHost() const;
    QString shortLink() const;
    QString downloaderCode() const { return m_addresses.downloaderCode; }
    QString telegramUrl() const { return m_addresses.telegramUrl; }
    QString telegramShort() const;
    QString discordUrl() const { return m_addresses.discordUrl; }
    QString discordShort() const;

    // The holders' state changed: everything read from them is read again.
    void notifyHoldersChanged() { Q_EMIT holdersChanged(); }

    Q_INVOKABLE void signOut();
    Q_INVOKABLE void syncNow();
    Q_INVOKABLE void refreshAnilist();
    Q_INVOKABLE void disconnectAnilist();
    // Calls `done` with the version label ("v1.4.0 (27)", or "v1.0.2" when it cannot be read),
    // unless `context` has gone by then.
    Q_INVOKABLE void loadVersionLabel(QObject* context, const QJSValue& done);

    // Texts and labels in the language of `locale`.
    Q_INVOKABLE QVariantMap texts(const QString& locale) const;
    Q_INVOKABLE QString navLayoutLabel(int mode, const QString& locale) const;
    Q_INVOKABLE int nextNavLayoutMode(int mode) const;
    Q_INVOKABLE QString selectionSpeedLabel(int speed, const QString& locale) const;
    Q_INVOKABLE QString localeBadge(const QString& code) const;
    Q_INVOKABLE QString nextLocaleCode(const QString& code) const;
    Q_INVOKABLE QString animeAudioLabel(const QString& audio, const QString& locale) const;
    Q_INVOKABLE QString nextAnimeAudio(const QString& audio) const;
    Q_INVOKABLE bool isServerSet(const QString& server) const;
    Q_INVOKABLE QString serverAlias(const QString& server) const;

Q_SIGNALS:
    void holdersChanged();

private:
    AuthState auth() const;
    SettingsAnilistView anilist() const;

    SettingsHolders m_holders;
    SettingsAddresses m_addresses;
};

}  // namespace zelvik::app

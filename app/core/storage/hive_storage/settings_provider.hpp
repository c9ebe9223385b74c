// The settings record as QML sees it: the fields the screens read and the setters they call.
#pragma once

#include "core/storage/hive_storage/app_settings.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace zelvik::app {

class SettingsNotifier;

class SettingsProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool isDarkMode READ isDarkMode NOTIFY settingsChanged)
    Q_PROPERTY(int uiTheme READ uiTheme NOTIFY settingsChanged)
    Q_PROPERTY(QString localeCode READ localeCode NOTIFY settingsChanged)
    Q_PROPERTY(int navLayoutMode READ navLayoutMode NOTIFY settingsChanged)
    Q_PROPERTY(bool hasSeenThemePrompt READ hasSeenThemePrompt NOTIFY settingsChanged)
    Q_PROPERTY(bool autoCheckUpdates READ autoCheckUpdates NOTIFY settingsChanged)
    Q_PROPERTY(bool aniSkipEnabled READ aniSkipEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool introDbEnabled READ introDbEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool autoNextEnabled READ autoNextEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool subtitlesEnabled READ subtitlesEnabled NOTIFY settingsChanged)
    // Empty when none is stored.
    Q_PROPERTY(QString preferredCorvaneServer READ preferredCorvaneServer NOTIFY settingsChanged)
    Q_PROPERTY(QString skippedUpdateVersion READ skippedUpdateVersion NOTIFY settingsChanged)
    Q_PROPERTY(int preferredResolution READ preferredResolution NOTIFY settingsChanged)
    Q_PROPERTY(bool autoSelectFastestStream READ autoSelectFastestStream NOTIFY settingsChanged)
    Q_PROPERTY(QString preferredAnimeAudio READ preferredAnimeAudio NOTIFY settingsChanged)
    Q_PROPERTY(int streamSelectionSpeed READ streamSelectionSpeed NOTIFY settingsChanged)
    Q_PROPERTY(bool anilistAutoScrobble READ anilistAutoScrobble NOTIFY settingsChanged)

public:
    // The engine property through which start-up hands the settings holder to QML.
    static constexpr const char* kNotifierProperty = "zelvikSettingsNotifier";

    // Not default-constructible, so that QML makes it through create().
    explicit SettingsProvider(QObject* parent);
    static SettingsProvider* create(QQmlEngine* engine, QJSEngine*);

    // Follows `notifier` from now on; without one (or once it is gone) the record lives in
    // memory only.
    void attach(SettingsNotifier* notifier);
    const AppSettings& settings() const;

    bool isDarkMode() const { return settings().isDarkMode; }
    int uiTheme() const { return static_cast<int>(settings().uiTheme); }
    QString localeCode() const { return QString::fromStdString(settings().localeCode); }
    int navLayoutMode() const { return static_cast<int>(settings().navLayoutMode); }
    bool hasSeenThemePrompt() const { return settings().hasSeenThemePrompt; }
    bool autoCheckUpdates() const { return settings().autoCheckUpdates; }
    bool aniSkipEnabled() const { return settings().aniSkipEnabled; }
    bool introDbEnabled() const { return settings().introDbEnabled; }
    bool autoNextEnabled() const { return settings().autoNextEnabled; }
    bool subtitlesEnabled() const { return settings().subtitlesEnabled; }
    QString preferredCorvaneServer() const { return QString::fromStdString(settings().preferredCorvaneServer.value_or("")); }
    QString skippedUpdateVersion() const { return QString::fromStdString(settings().skippedUpdateVersion.value_or("")); }
    int preferredResolution() const { return settings().preferredResolution; }
    bool autoSelectFastestStream() const { return settings().autoSelectFastestStream; }
    QString preferredAnimeAudio() const { return QString::fromStdString(settings().preferredAnimeAudio); }
    int streamSelectionSpeed() const { return static_cast<int>(settings().streamSelectionSpeed); }
    bool anilistAutoScrobble() const { return settings().anilistAutoScrobble; }

    // Each publishes at once; the write runs on and a failure is logged.
    Q_INVOKABLE void setDarkMode(bool value);
    Q_INVOKABLE void setUiTheme(int preset);
    Q_INVOKABLE void setLocaleCode(const QString& code);
    Q_INVOKABLE void setNavLayoutMode(int mode);
    Q_INVOKABLE void markThemePromptSeen();
    Q_INVOKABLE void setAutoCheckUpdates(bool value);
    Q_INVOKABLE void setAniSkip(bool value);
    Q_INVOKABLE void setIntroDb(bool value);
    Q_INVOKABLE void setAutoNext(bool value);
    Q_INVOKABLE void setSubtitles(bool value);
    // null or undefined clears the stored server (back to automatic).
    Q_INVOKABLE void setPreferredCorvaneServer(const QVariant& server);
    // Stored as 2160, 1080, 720 or 480; any other value as 1080.
    Q_INVOKABLE void setPreferredResolution(int value);
    Q_INVOKABLE void setAutoSelectFastestStream(bool value);
    // "dub" is stored as it is, anything else as "sub".
    Q_INVOKABLE void setPreferredAnimeAudio(const QString& value);
    Q_INVOKABLE void setStreamSelectionSpeed(int speed);
    Q_INVOKABLE void setAnilistAutoScrobble(bool value);

Q_SIGNALS:
    void settingsChanged();

private:
    void detachedChange(const AppSettings::Changes& changes);

    QPointer<SettingsNotifier> m_notifier;
    QMetaObject::Connection m_connection;
    AppSettings m_detached;
};

}  // namespace zelvik::app

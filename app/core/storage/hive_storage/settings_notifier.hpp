// The one owner of the current settings record.
#pragma once

#include "core/storage/hive_storage/app_settings.hpp"

#include <QMetaObject>
#include <QObject>
#include <qcoro/qcorotask.h>

namespace zelvik::app {

class HiveStorageService;
class Box;

class SettingsNotifier : public QObject {
    Q_OBJECT
public:
    explicit SettingsNotifier(HiveStorageService& storage, QObject* parent = nullptr);
    ~SettingsNotifier() override;

    const AppSettings& settings() const { return m_state; }

    // Each setter publishes the new record at once, then writes it; the task completes when
    // the write has finished and throws if it failed (the published record stays); only the
    // preferred resolution's failed write is logged and not thrown.
    QCoro::Task<> setAniSkip(bool value);
    QCoro::Task<> setIntroDb(bool value);
    QCoro::Task<> setAutoNext(bool value);
    QCoro::Task<> setSubtitles(bool value);
    QCoro::Task<> setDarkMode(bool value);
    QCoro::Task<> setLocaleCode(std::string value);
    QCoro::Task<> setPreferredSubtitleLanguage(std::optional<std::string> value);
    QCoro::Task<> setPreferredCorvaneServer(std::optional<std::string> value);
    QCoro::Task<> setAutoCheckUpdates(bool value);
    QCoro::Task<> setSkippedUpdateVersion(std::optional<std::string> value);
    QCoro::Task<> setPreferredResolution(std::int64_t value);
    QCoro::Task<> setAutoSelectFastestStream(bool value);
    QCoro::Task<> setPreferredAnimeAudio(std::string value);
    QCoro::Task<> setSearchScope(SearchScope value);
    QCoro::Task<> setStreamSelectionSpeed(StreamSelectionSpeed value);
    QCoro::Task<> setUiTheme(AppThemePreset value);
    QCoro::Task<> setNavLayoutMode(NavLayoutMode value);
    QCoro::Task<> markThemePromptSeen();
    QCoro::Task<> setAnilistAutoScrobble(bool value);

    // Stops listening to the settings box; later box changes are not published.
    void dispose();

Q_SIGNALS:
    void settingsChanged(const zelvik::app::AppSettings& previous, const zelvik::app::AppSettings& next);

private:
    QCoro::Task<> updateStateAndSave(AppSettings next);
    void publish(AppSettings next);
    void load();

    HiveStorageService& m_storage;
    AppSettings m_state;
    QMetaObject::Connection m_listener;
    bool m_isSaving = false;
    bool m_mounted = true;
};

}  // namespace zelvik::app

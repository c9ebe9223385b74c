/*
 * Holds the current settings record in memory and writes every change of it through the storage
 * service. A setter copies m_state with the changed field, publish swaps the copy in and emits
 * settingsChanged, and updateStateAndSave then awaits the write. Changes that reach the settings
 * box from elsewhere come back through load, which does nothing while m_isSaving is set or once
 * dispose has run.
 */
#include "core/storage/hive_storage/settings_notifier.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <QPointer>

namespace zelvik::app {

SettingsNotifier::SettingsNotifier(HiveStorageService& storage, QObject* parent)
    : QObject(parent), m_storage(storage) {
    // This can be null. The record is then read once by load and no listener is connected.
    Box* box = m_storage.settingsListenable();
    load();
    if (box) m_listener = connect(box, &Box::changed, this, &SettingsNotifier::load);
}

SettingsNotifier::~SettingsNotifier() { dispose(); }

// May run more than once: the destructor calls it again, and disconnecting an already dropped
// connection has no effect. Clearing m_mounted also stops a direct call of load from publishing.
void SettingsNotifier::dispose() {
    disconnect(m_listener);
    m_mounted = false;
}

void SettingsNotifier::publish(AppSettings next) {
    // An equal record emits nothing, but updateStateAndSave still goes on to write it.
    if (next == m_state) return;
    // The old record is kept aside so that the signal can carry both, with m_state already new
    // when the slots run.
    AppSettings previous = std::exchange(m_state, std::move(next));
    Q_EMIT settingsChanged(previous, m_state);
}

// Box changes made while our own save runs are ours: they must not reload the record.
void SettingsNotifier::load() {
    if (m_mounted && !m_isSaving) publish(m_storage.getSettings());
}

QCoro::Task<> SettingsNotifier::updateStateAndSave(AppSettings next) {
    publish(next);
    m_isSaving = true;
    // The notifier may be destroyed while the write is awaited. The pointer is then null, and the
    // flag of a dead object is not touched.
    QPointer<SettingsNotifier> self(this);
    try {
        co_await m_storage.saveSettings(std::move(next));
    } catch (...) {
        if (self) m_isSaving = false;
        throw;
    }
    if (self) m_isSaving = false;
}

using Changes = AppSettings::Changes;

// Not a coroutine itself: it hands on the task of updateStateAndSave, which QCoro starts at once,
// so settings() already returns the new value when the setter returns. The copy starts from
// m_state as it is at the call, which keeps earlier changes whose write is still running.
#define ZELVIK_SETTER(name, field, type)                          \
    QCoro::Task<> SettingsNotifier::name(type value) {            \
        Changes c;                                                \
        c.field = std::move(value);                               \
        return updateStateAndSave(m_state.copyWith(c));           \
    }

ZELVIK_SETTER(setAniSkip, aniSkipEnabled, bool)
ZELVIK_SETTER(setIntroDb, introDbEnabled, bool)
ZELVIK_SETTER(setAutoNext, autoNextEnabled, bool)
ZELVIK_SETTER(setSubtitles, subtitlesEnabled, bool)
ZELVIK_SETTER(setDarkMode, isDarkMode, bool)
ZELVIK_SETTER(setLocaleCode, localeCode, std::string)
ZELVIK_SETTER(setAutoCheckUpdates, autoCheckUpdates, bool)
ZELVIK_SETTER(setAutoSelectFastestStream, autoSelectFastestStream, bool)
ZELVIK_SETTER(setSearchScope, searchScope, SearchScope)
ZELVIK_SETTER(setStreamSelectionSpeed, streamSelectionSpeed, StreamSelectionSpeed)
ZELVIK_SETTER(setUiTheme, uiTheme, AppThemePreset)
ZELVIK_SETTER(setNavLayoutMode, navLayoutMode, NavLayoutMode)
ZELVIK_SETTER(setAnilistAutoScrobble, anilistAutoScrobble, bool)
#undef ZELVIK_SETTER

#define ZELVIK_OPTIONAL_TEXT_SETTER(name, field)                               \
    QCoro::Task<> SettingsNotifier::name(std::optional<std::string> value) {   \
        Changes c;                                                             \
        c.field = [value] { return value; };                                   \
        return updateStateAndSave(m_state.copyWith(c));                        \
    }

ZELVIK_OPTIONAL_TEXT_SETTER(setPreferredSubtitleLanguage, preferredSubtitleLanguage)
ZELVIK_OPTIONAL_TEXT_SETTER(setPreferredCorvaneServer, preferredCorvaneServer)
ZELVIK_OPTIONAL_TEXT_SETTER(setSkippedUpdateVersion, skippedUpdateVersion)
#undef ZELVIK_OPTIONAL_TEXT_SETTER

QCoro::Task<> SettingsNotifier::setPreferredResolution(std::int64_t value) {
    Changes c;
    // Normalised before publishing, so that listeners and the stored record get the same value.
    c.preferredResolution = normalizePreferredResolution(value);
    // The player's quality switch restarts playback after this: a failed write leaves the new
    // value for this run only and is not the caller's concern.
    try {
        // The call publishes the new value; only the wait for the write comes after it.
        auto saving = updateStateAndSave(m_state.copyWith(c));
        co_await saving;
    } catch (const std::exception& e) {
        storageLog(std::string("[settings] preferred resolution not saved: ") + e.what());
    }
}

QCoro::Task<> SettingsNotifier::setPreferredAnimeAudio(std::string value) {
    Changes c;
    // Only the exact text "dub" is kept; "Dub" or an empty text becomes "sub".
    c.preferredAnimeAudio = value == "dub" ? "dub" : "sub";
    return updateStateAndSave(m_state.copyWith(c));
}

QCoro::Task<> SettingsNotifier::markThemePromptSeen() {
    Changes c;
    c.hasSeenThemePrompt = true;
    return updateStateAndSave(m_state.copyWith(c));
}

}  // namespace zelvik::app

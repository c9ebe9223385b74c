/*
 * Gives QML one object through which it reads and changes the settings. While a notifier is
 * attached, reads come from its record and setters are passed on to it, with the write left
 * running. Without one, or after it has been destroyed, both work on m_detached, a copy in memory
 * that follows the notifier's record as long as there is one. Either way a change ends in the
 * argument-free settingsChanged, on which QML reads the properties again.
 */
#include "core/storage/hive_storage/settings_provider.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"

#include <QQmlEngine>

namespace zelvik::app {

namespace {

// Setters publish synchronously; only the write is left running.
QCoro::Task<> writeInBackground(QCoro::Task<> write, const char* what) {
    // Nobody awaits this task, so a failed write has to be caught and logged here or it would go
    // unnoticed. `what` is used after the wait and must live that long; the setters below pass
    // string literals.
    try {
        co_await write;
    } catch (const std::exception& e) {
        storageLog(std::string("[Settings] ") + what + " failed: " + e.what());
    }
}

// Turns a number from QML into an enumerator, with 0 for anything out of range. With a count of 5,
// 4 is kept while 5 and -1 become 0. The count has to be raised when the enum grows, or the new
// values are turned into 0.
template <typename E>
E enumOf(int v, int count) {
    return static_cast<E>(v >= 0 && v < count ? v : 0);
}

}  // namespace

SettingsProvider::SettingsProvider(QObject* parent) : QObject(parent) {}

// Called by the QML engine when the singleton is first needed, so the notifier must be set as an
// engine property before that. If the property is absent or holds another type, the cast gives
// null and the provider starts detached, on a default record. The object has no parent because the
// engine takes ownership of it.
SettingsProvider* SettingsProvider::create(QQmlEngine* engine, QJSEngine*) {
    auto* provider = new SettingsProvider(nullptr);
    if (auto* notifier = qobject_cast<SettingsNotifier*>(engine->property(kNotifierProperty).value<QObject*>()))
        provider->attach(notifier);
    return provider;
}

void SettingsProvider::attach(SettingsNotifier* notifier) {
    // Without this, a notifier attached earlier would go on overwriting m_detached and emitting.
    disconnect(m_connection);
    m_notifier = notifier;
    // The last record stays in memory for when the holder goes away.
    if (notifier) {
        m_detached = notifier->settings();
        m_connection = connect(notifier, &SettingsNotifier::settingsChanged, this,
                               [this](const AppSettings&, const AppSettings& next) {
                                   // Copied before the signal, so that the spare record is up to
                                   // date should the notifier be destroyed later.
                                   m_detached = next;
                                   Q_EMIT settingsChanged();
                               });
    }
    // Sent even when the record is the same, because the source of the values has changed and QML
    // must read them again.
    Q_EMIT settingsChanged();
}

// The QPointer turns null when the notifier is destroyed, and reads then move to the last copied
// record without any call to attach.
const AppSettings& SettingsProvider::settings() const { return m_notifier ? m_notifier->settings() : m_detached; }

// The setter path without a notifier: the change lives in m_detached only and nothing is written.
// An equal record emits nothing.
void SettingsProvider::detachedChange(const AppSettings::Changes& changes) {
    AppSettings next = m_detached.copyWith(changes);
    if (next == m_detached) return;
    m_detached = std::move(next);
    Q_EMIT settingsChanged();
}

// The notifier publishes during the call, so the properties are new when the setter returns. The
// task of writeInBackground is dropped on purpose: a QCoro coroutine runs on without its task
// object. `value` is used only when detached, so it must already have the form the notifier would
// store.
#define ZELVIK_PROVIDER_SETTER(method, notifierCall, field, value)      \
    if (m_notifier) {                                                   \
        writeInBackground(m_notifier->notifierCall, method);            \
    } else {                                                            \
        AppSettings::Changes c;                                         \
        c.field = value;                                                \
        detachedChange(c);                                              \
    }

void SettingsProvider::setDarkMode(bool value) {
    ZELVIK_PROVIDER_SETTER("setDarkMode", setDarkMode(value), isDarkMode, value)
}

void SettingsProvider::setUiTheme(int preset) {
    // Presets 0 to 4 are kept, any other number becomes 0.
    const auto p = enumOf<AppThemePreset>(preset, 5);
    ZELVIK_PROVIDER_SETTER("setUiTheme", setUiTheme(p), uiTheme, p)
}

void SettingsProvider::setLocaleCode(const QString& code) {
    const std::string c8 = code.toStdString();
    ZELVIK_PROVIDER_SETTER("setLocaleCode", setLocaleCode(c8), localeCode, c8)
}

void SettingsProvider::setNavLayoutMode(int mode) {
    // Modes 0 to 2 are kept, any other number becomes 0.
    const auto m = enumOf<NavLayoutMode>(mode, 3);
    ZELVIK_PROVIDER_SETTER("setNavLayoutMode", setNavLayoutMode(m), navLayoutMode, m)
}

void SettingsProvider::setAutoCheckUpdates(bool value) {
    ZELVIK_PROVIDER_SETTER("setAutoCheckUpdates", setAutoCheckUpdates(value), autoCheckUpdates, value)
}

// Without a notifier the mark is kept in memory only and is gone at the next start.
void SettingsProvider::markThemePromptSeen() {
    ZELVIK_PROVIDER_SETTER("markThemePromptSeen", markThemePromptSeen(), hasSeenThemePrompt, true)
}

void SettingsProvider::setAniSkip(bool value) {
    ZELVIK_PROVIDER_SETTER("setAniSkip", setAniSkip(value), aniSkipEnabled, value)
}

void SettingsProvider::setIntroDb(bool value) {
    ZELVIK_PROVIDER_SETTER("setIntroDb", setIntroDb(value), introDbEnabled, value)
}

void SettingsProvider::setAutoNext(bool value) {
    ZELVIK_PROVIDER_SETTER("setAutoNext", setAutoNext(value), autoNextEnabled, value)
}

void SettingsProvider::setSubtitles(bool value) {
    ZELVIK_PROVIDER_SETTER("setSubtitles", setSubtitles(value), subtitlesEnabled, value)
}

void SettingsProvider::setPreferredCorvaneServer(const QVariant& server) {
    const std::optional<std::string> s8 =
        server.isNull() || !server.isValid() ? std::nullopt : std::optional(server.toString().toStdString());
    // Wrapped in a function, so that the change can carry nullopt as its new value.
    const AppSettings::OptionalText value = [s8] { return s8; };
    ZELVIK_PROVIDER_SETTER("setPreferredCorvaneServer", setPreferredCorvaneServer(s8), preferredCorvaneServer, value)
}

void SettingsProvider::setPreferredResolution(int value) {
    // The notifier normalises as well, but the detached path does not pass through it.
    const int r = normalizePreferredResolution(value);
    ZELVIK_PROVIDER_SETTER("setPreferredResolution", setPreferredResolution(r), preferredResolution, r)
}

void SettingsProvider::setAutoSelectFastestStream(bool value) {
    ZELVIK_PROVIDER_SETTER("setAutoSelectFastestStream", setAutoSelectFastestStream(value), autoSelectFastestStream, value)
}

void SettingsProvider::setPreferredAnimeAudio(const QString& value) {
    // The same rule as in the notifier, repeated for the detached path.
    const std::string a = value == QLatin1String("dub") ? "dub" : "sub";
    ZELVIK_PROVIDER_SETTER("setPreferredAnimeAudio", setPreferredAnimeAudio(a), preferredAnimeAudio, a)
}

void SettingsProvider::setStreamSelectionSpeed(int speed) {
    // Speeds 0 to 2 are kept, any other number becomes 0.
    const auto s = enumOf<StreamSelectionSpeed>(speed, 3);
    ZELVIK_PROVIDER_SETTER("setStreamSelectionSpeed", setStreamSelectionSpeed(s), streamSelectionSpeed, s)
}

void SettingsProvider::setAnilistAutoScrobble(bool value) {
    ZELVIK_PROVIDER_SETTER("setAnilistAutoScrobble", setAnilistAutoScrobble(value), anilistAutoScrobble, value)
}

#undef ZELVIK_PROVIDER_SETTER

}  // namespace zelvik::app

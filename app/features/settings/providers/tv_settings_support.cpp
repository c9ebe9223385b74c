/*
 * Connects the QML settings screen to the rest of the app through a set of callbacks handed over
 * at construction. Account, synchronisation and AniList properties ask their callback on each read
 * and keep no copy, so holdersChanged has to be raised when that state changes, or bindings go on
 * showing old values. The address properties are constant because the addresses are set once in
 * the constructor. Actions forward to their callback, and labels go to the free functions in
 * settings_texts after the numbers from QML have been brought into the enum's range.
 */
#include "features/settings/providers/tv_settings_support.hpp"

#include "core/constants/service_config.hpp"
#include "core/constants/source_identity.hpp"
#include "core/storage/hive_storage/app_settings.hpp"
#include "features/settings/providers/settings_texts.hpp"

#include <QDebug>
#include <QPointer>
#include <QQmlEngine>

#include <algorithm>

namespace zelvik::app {

namespace {

QString text(const std::optional<std::string>& s) { return s ? QString::fromStdString(*s) : QString(); }

// Brings a number from QML into the range of an enum whose values run from 0 to `last` without
// gaps. With `last` at 2, a 7 becomes 2 and a -1 becomes 0.
template <typename E>
E enumOf(int v, E last) {
    return static_cast<E>(std::clamp(v, 0, static_cast<int>(last)));
}

// The parameters are taken by value because they must live in the coroutine's frame while it is
// suspended. A reference to the caller's callback could dangle if the owner were destroyed before
// the read is over. The QPointer turns null when the context object is deleted.
QCoro::Task<> readThenCall(std::function<QCoro::Task<std::optional<std::pair<QString, QString>>>()> read,
                           QPointer<QObject> context, QJSValue done) {
    // Stays empty when there is no reader, when the reader finds nothing and when it throws, so
    // all three end in the fallback label.
    std::optional<std::pair<QString, QString>> version;
    if (read) {
        try {
            auto reading = read();
            version = co_await reading;
        } catch (const std::exception& e) {
            // The failure is logged and goes no further, so the callback below still gets a label.
            qWarning().noquote() << "[settings] reading the app version failed:" << e.what();
        }
    }
    // The screen may have gone meanwhile; then nobody is told.
    if (!context || !done.isCallable()) co_return;
    done.call({version ? versionLabel(version->first, version->second) : versionLabel(std::nullopt, std::nullopt)});
}

// Calling an empty std::function throws, so the test is what makes a missing action do nothing.
void run(const std::function<void()>& action) {
    if (action) action();
}

}  // namespace

// The values are matched to the fields by position. All five are strings, so two swapped entries
// would still compile.
SettingsAddresses SettingsAddresses::from(const ServiceConfig& config) {
    return {QString::fromStdString(config.updateManifestUrl), QString::fromStdString(config.downloadPageUrl),
            QString::fromStdString(config.downloaderCode), QString::fromStdString(config.telegramUrl),
            QString::fromStdString(config.discordUrl)};
}

TvSettingsSupport::TvSettingsSupport(SettingsHolders holders, SettingsAddresses addresses, QObject* parent)
    : QObject(parent), m_holders(std::move(holders)), m_addresses(std::move(addresses)) {}

// The engine property has to be set before QML first asks for the singleton, because the engine
// calls this once and keeps the result.
TvSettingsSupport* TvSettingsSupport::create(QQmlEngine* engine, QJSEngine*) {
    if (auto* own = qobject_cast<TvSettingsSupport*>(engine->property(kEngineProperty).value<QObject*>())) {
        // The instance handed over belongs to the C++ side. Without this mark the engine would
        // treat it as its own and delete it.
        QJSEngine::setObjectOwnership(own, QJSEngine::CppOwnership);
        return own;
    }
    return new TvSettingsSupport(SettingsHolders{}, SettingsAddresses::from(ServiceConfig::buildDefaults()));
}

AuthState TvSettingsSupport::auth() const { return m_holders.auth ? m_holders.auth() : AuthState::signedOut(); }
SettingsAnilistView TvSettingsSupport::anilist() const {
    return m_holders.anilist ? m_holders.anilist() : SettingsAnilistView{};
}

bool TvSettingsSupport::isGuest() const { return auth().isGuest(); }

QString TvSettingsSupport::accountTitle() const {
    // One snapshot is taken, so the user that is tested is also the user that is read.
    const AuthState state = auth();
    if (!state.user) return {};
    return zelvik::app::accountTitle(QString::fromStdString(state.user->name), QString::fromStdString(state.user->email));
}

QString TvSettingsSupport::userEmail() const {
    const AuthState state = auth();
    return state.user ? QString::fromStdString(state.user->email) : QString();
}

// Gives an empty string where lastSyncedDescription gives words, which leaves the wording for
// "never" to the screen.
QString TvSettingsSupport::lastSyncedTime() const {
    if (!m_holders.sync) return {};
    const std::optional<QDateTime> at = m_holders.sync().lastSyncedAt;
    return at && at->isValid() ? syncTimeText(*at) : QString();
}

bool TvSettingsSupport::isSyncing() const { return m_holders.sync && m_holders.sync().status == SyncStatus::syncing; }
bool TvSettingsSupport::anilistLinked() const { return anilist().linked(); }
QString TvSettingsSupport::anilistViewerName() const { return text(anilist().viewerName); }
bool TvSettingsSupport::anilistRefreshing() const { return anilist().listLoading; }

QString TvSettingsSupport::updateHost() const { return hostOf(m_addresses.updateManifestUrl); }
QString TvSettingsSupport::downloadHost() const { return hostOf(m_addresses.downloadPageUrl); }
// Only the host of the download page is used; a path in that address is not carried over.
QString TvSettingsSupport::shortLink() const { return downloadHost() + QLatin1String("/apk"); }
QString TvSettingsSupport::telegramShort() const { return withoutScheme(m_addresses.telegramUrl); }
QString TvSettingsSupport::discordShort() const { return withoutScheme(m_addresses.discordUrl); }

void TvSettingsSupport::signOut() { run(m_holders.signOut); }
void TvSettingsSupport::syncNow() { run(m_holders.syncNow); }
void TvSettingsSupport::refreshAnilist() { run(m_holders.refreshAnilist); }
void TvSettingsSupport::disconnectAnilist() { run(m_holders.disconnectAnilist); }

// Returns without waiting for the read. A QCoro coroutine starts at once and runs on after its
// task is dropped, so `done` may be called during this call, as happens without a reader, or
// later.
void TvSettingsSupport::loadVersionLabel(QObject* context, const QJSValue& done) {
    readThenCall(m_holders.readVersion, context, done);
}

QVariantMap TvSettingsSupport::texts(const QString& locale) const { return localizedTexts(settingsTexts(), locale); }

// The second argument of enumOf is the upper bound, so expanded must stay the last mode. The
// qualified name is needed because the member hides the free function.
QString TvSettingsSupport::navLayoutLabel(int mode, const QString& locale) const {
    return zelvik::app::navLayoutLabel(enumOf(mode, NavLayoutMode::expanded), locale);
}

int TvSettingsSupport::nextNavLayoutMode(int mode) const {
    return static_cast<int>(zelvik::app::nextNavLayoutMode(enumOf(mode, NavLayoutMode::expanded)));
}

QString TvSettingsSupport::selectionSpeedLabel(int speed, const QString& locale) const {
    return zelvik::app::selectionSpeedLabel(enumOf(speed, StreamSelectionSpeed::thorough), locale);
}

QString TvSettingsSupport::localeBadge(const QString& code) const { return zelvik::app::localeBadge(code); }
QString TvSettingsSupport::nextLocaleCode(const QString& code) const { return zelvik::app::nextLocaleCode(code); }
QString TvSettingsSupport::animeAudioLabel(const QString& audio, const QString& locale) const {
    return zelvik::app::animeAudioLabel(audio, locale);
}
QString TvSettingsSupport::nextAnimeAudio(const QString& audio) const { return zelvik::app::nextAnimeAudio(audio); }
bool TvSettingsSupport::isServerSet(const QString& server) const { return isPreferredServerSet(server); }
QString TvSettingsSupport::serverAlias(const QString& server) const {
    return QString::fromStdString(corvaneServerAlias(server.toStdString()));
}

}  // namespace zelvik::app

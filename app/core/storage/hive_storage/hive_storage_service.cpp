/*
 * Opens five local boxes, repairs or migrates what it finds in them, and offers typed access to
 * the settings and home-feed entries. init opens the four library boxes concurrently, renames old
 * favourites and history keys, then opens the settings box and moves tokens out of it. A damaged
 * file is moved aside and its box rebuilt from salvaged entries, while other open failures leave
 * the box running on memory. Setters for plain settings drop the write while the settings box is
 * closed. Secrets go through readSecret and storeSecret instead, which share m_sessionSecrets as
 * the fallback for a token the credential store refuses.
 */
#include "core/storage/hive_storage/hive_storage_service.hpp"

#include "core/storage/credential_store.hpp"
#include "core/storage/hive_storage/storage_values.hpp"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <array>
#include <QDebug>

namespace zelvik::app {
namespace json = boost::json;

std::int64_t systemClockMs() { return QDateTime::currentMSecsSinceEpoch(); }

// noquote keeps qInfo from wrapping the line in quotation marks and escaping its special
// characters.
void storageLog(const std::string& line) { qInfo().noquote() << QString::fromStdString(line); }

// An empty clock falls back to the system clock, so m_clock can be called without a check. All
// five box pointers are set here, which lets the accessors dereference them before init has run.
// The lambda reads m_options, not the parameter, because options has already been moved from.
HiveStorageService::HiveStorageService(StorageOptions options, std::shared_ptr<CredentialStore> credentials,
                                       Clock clock, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_credentials(std::move(credentials)),
      m_clock(clock ? std::move(clock) : Clock(systemClockMs)) {
    auto make = [this](const char* name) {
        return std::make_unique<Box>(QString::fromLatin1(name), m_options.directory);
    };
    m_settings = make(kSettingsBoxName);
    m_favorites = make(kFavoritesBoxName);
    m_history = make(kHistoryBoxName);
    m_playback = make(kPlaybackBoxName);
    m_homeFeed = make(kHomeFeedBoxName);
}

HiveStorageService::~HiveStorageService() = default;

// Names the files moved aside. The time comes from m_clock, so an injected clock gives a
// predictable name: 0 becomes 19700101-000000-000. UTC keeps the stamps in order across time zone
// changes.
QString HiveStorageService::brokenStamp() const {
    return QDateTime::fromMSecsSinceEpoch(m_clock(), Qt::UTC).toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

QCoro::Task<> HiveStorageService::init() {
    // Started together: each box reads its file on its own worker.
    auto favorites = openLibraryBox(*m_favorites);
    auto history = openLibraryBox(*m_history);
    auto playback = openLibraryBox(*m_playback);
    auto homeFeed = openLibraryBox(*m_homeFeed);
    // openLibraryBox catches the errors of opening and recreating, so one bad box does not stop
    // the waiting for the others. All four must be finished before the key migration, which reads
    // and rewrites favourites and history.
    co_await favorites;
    co_await history;
    co_await playback;
    co_await homeFeed;
    co_await migrateLegacyLibraryKeys();
    // A settings box that stays closed does not end start-up: the accessors and the token
    // migration below check isOpen themselves.
    try {
        co_await openSettingsBoxEncrypted();
    } catch (const std::exception& e) {
        storageLog(std::string("[HiveStorage] settings box open failed, continuing: ") + e.what());
    }
    co_await migrateLegacyTokens();
}

// One damaged library file must not stop the app: it is moved aside (kept for recovery), the box
// starts again with the entries that could still be read; if even that fails the box stays
// closed for the run. A file that is not damaged is never touched.
QCoro::Task<> HiveStorageService::openLibraryBox(Box& box) {
    try {
        co_await box.open();
        co_return;
    } catch (const std::exception& e) {
        if (box.openFailure() != BoxOpenFailure::damaged) {
            keepInMemory(box, e.what());
            co_return;
        }
        storageLog("[HiveStorage] " + box.name().toStdString() + " open failed, moving it aside and recreating: " +
                   e.what());
    }
    // Recovery stands outside the catch block because C++ does not allow co_await inside a
    // handler. Reaching this point means the failure was classed as damaged, as the other outcomes
    // have returned above. If moving the files fails, recreate is skipped.
    try {
        box.moveFilesAside(brokenStamp());
        co_await recreate(box);
    } catch (const std::exception& e) {
        storageLog("[HiveStorage] " + box.name().toStdString() + " stays closed: " + e.what());
    }
}

// A file that cannot be opened or written but is not damaged (a full disk, a read-only folder)
// keeps the user's data for a later start: the box runs on what could be read from it, and
// its changes stay in memory.
void HiveStorageService::keepInMemory(Box& box, const char* error) {
    // An ordinary function rather than a coroutine, so it can be called inside a catch block,
    // where the text behind error is still alive.
    storageLog("[HiveStorage] " + box.name().toStdString() + " cannot be saved, running on memory for this run: " +
               error);
    box.openInMemory();
    m_unsavedBoxes.push_back(box.name().toStdString());
    if (box.openFailure() == BoxOpenFailure::noSpace) m_unsavedForLackOfSpace = true;
}

// Opens a box whose files were moved aside, with the entries read before its file failed.
QCoro::Task<> HiveStorageService::recreate(Box& box) {
    // The salvaged entries are taken out before the box is opened again and held here until they
    // can be written back.
    auto salvaged = box.takeSalvaged();
    co_await box.open();
    // Recorded only after the new open succeeded, so a box that could not be recreated is not
    // reported as reset. It is recorded before the entries are written, so a failure in putAll
    // does not hide the reset.
    m_resetBoxes.push_back(box.name().toStdString());
    if (salvaged.empty()) co_return;
    storageLog("[HiveStorage] " + box.name().toStdString() + ": " + std::to_string(salvaged.size()) +
               " readable entries carried over");
    co_await box.putAll(std::move(salvaged));
}

// No key is involved in this opening, which is why init runs migrateLegacyTokens afterwards to
// take clear-text tokens out of the box.
QCoro::Task<> HiveStorageService::openSettingsBoxEncrypted() {
    storageLog("[HiveStorage] macOS: opening settings box unencrypted");
    co_await openSettingsBoxPlaintext();
}

// Three outcomes: a normal open refreshes the kept copy, a failure without damage switches to
// memory and fills gaps from the kept copy, and damage leads to recreation followed by the same
// filling. The handler only records which case applies, since the awaits have to come after it. An
// error from recreate travels up to init, which logs it.
QCoro::Task<> HiveStorageService::openSettingsBoxPlaintext() {
    try {
        co_await m_settings->open();
        saveKeptSettings();
        co_return;
    } catch (const std::exception& e) {
        if (m_settings->openFailure() != BoxOpenFailure::damaged) {
            keepInMemory(*m_settings, e.what());
        } else {
            storageLog(std::string("[HiveStorage] settings box plaintext open failed, recreating: ") + e.what());
        }
    }
    if (m_settings->isInMemoryOnly()) {
        // Whatever could not be read of the service addresses comes from their kept copy.
        co_await restoreKeptSettings();
        co_return;
    }
    // Moved aside rather than deleted, so that the user's settings can still be recovered.
    try {
        // Unlike in openLibraryBox, a failed move is only logged and the recreation is still
        // tried.
        m_settings->moveFilesAside(brokenStamp());
    } catch (const std::exception& e) {
        storageLog(std::string("[HiveStorage] settings box plaintext delete failed: ") + e.what());
    }
    co_await recreate(*m_settings);
    co_await restoreKeptSettings();
}

QString HiveStorageService::keptSettingsPath() const {
    return m_options.directory + QLatin1Char('/') + QLatin1String(kSettingsBoxName) + QLatin1String(".kept.json");
}

// The kept keys as they are now, written only when they changed.
void HiveStorageService::saveKeptSettings() {
    if (m_options.keptSettingsKeys.empty()) return;
    // A configured key missing from the box is left out of the copy too, so a setting that was
    // deleted does not come back after a later reset.
    json::object kept;
    for (const std::string& key : m_options.keptSettingsKeys)
        if (const json::value* value = m_settings->get(key)) kept[key] = *value;
    // Boost.JSON objects keep insertion order and the keys are added in configured order, so equal
    // values serialize to equal bytes and the comparison below can work on the raw text.
    const QByteArray text = QByteArray::fromStdString(json::serialize(kept));
    QFile current(keptSettingsPath());
    if (current.open(QIODevice::ReadOnly) && current.readAll() == text) return;
    current.close();
    // QSaveFile writes to a temporary file and replaces the target only on commit, so an
    // interrupted or failed write leaves the previous copy intact.
    QSaveFile file(keptSettingsPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        storageLog("[HiveStorage] cannot keep a copy of the service addresses: " + file.errorString().toStdString());
}

// Puts back the kept keys that the recreated box lacks.
QCoro::Task<> HiveStorageService::restoreKeptSettings() {
    QFile file(keptSettingsPath());
    if (m_options.keptSettingsKeys.empty() || !file.open(QIODevice::ReadOnly)) co_return;
    json::error_code ec;
    const json::value kept = json::parse(file.readAll().toStdString(), ec);
    // A copy that does not parse, or is not an object, is ignored without an error: the box simply
    // starts without those values.
    if (ec || !kept.is_object()) co_return;
    std::vector<std::pair<BoxKey, json::value>> restored;
    // Walks the configured keys, not those in the file, so leftovers of keys no longer configured
    // are not restored. Values already in the box win: with two kept keys of which one was
    // salvaged, only the other is put back.
    for (const std::string& key : m_options.keptSettingsKeys) {
        auto it = kept.get_object().find(key);
        if (it != kept.get_object().end() && !m_settings->contains(key)) restored.emplace_back(key, it->value());
    }
    if (restored.empty()) co_return;
    storageLog("[HiveStorage] service addresses put back into the settings box from their kept copy");
    co_await m_settings->putAll(std::move(restored));
}

QCoro::Task<> HiveStorageService::compactAll() {
    // Named arrays and vectors only: GCC 12 loses temporaries of a range-for inside coroutines.
    const std::array<Box*, 5> boxes{m_favorites.get(), m_history.get(), m_settings.get(), m_playback.get(),
                                    m_homeFeed.get()};
    // QCoro tasks start running when they are created, so the open boxes compact concurrently, and
    // the loop below only collects their results.
    std::vector<QCoro::Task<>> running;
    for (Box* box : boxes)
        if (box->isOpen()) running.push_back(box->compact());
    // Every task is awaited even after one has failed, so none is still working on a box when the
    // error is reported. The error rethrown is the first in the order of the array, which need not
    // be the first in time; later ones are dropped.
    std::exception_ptr first;
    for (auto& task : running) {
        try {
            co_await task;
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    }
    if (first) std::rethrow_exception(first);
}

namespace {

// Tells old numeric keys from current ones. An integer key passes at once; a text key needs at
// least one digit after an optional sign. "-12" starts at index 1 and passes, "+" and the empty
// text end with i equal to the size and fail, and "12a" fails at its letter. The number is not
// converted, so its length does not matter.
bool readsAsInteger(const BoxKey& key) {
    if (key.index() == 0) return true;
    const std::string& s = std::get<1>(key);
    std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
    if (i == s.size()) return false;
    for (; i < s.size(); ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

QCoro::Task<> HiveStorageService::migrateLegacyLibraryKeys() {
    if (m_favorites->isOpen()) co_await migrateBox(*m_favorites);
    if (m_history->isOpen()) co_await migrateBox(*m_history);
}

QCoro::Task<> HiveStorageService::migrateBox(Box& box) {
    // A separate list of the keys, because the loop adds and removes entries in the box it walks
    // through.
    const std::vector<BoxKey> keys = box.keys();
    for (const BoxKey& key : keys) {
        if (!readsAsInteger(key)) continue;
        const json::object* map = stored::object(box.get(key));
        if (!map) continue;
        try {
            // The copy is what gets stored, since map points into the box and must not be relied
            // on once entries change. The new key is computed before the copy is moved into put.
            json::object copy = *map;
            MediaItem item = MediaItem::fromMap(copy);
            std::string newKey = entryKey(item);
            // An entry already under the new key is kept and the old one dropped. The write comes
            // before the removal, so if put throws, the old entry is still there for the next
            // start.
            if (!box.contains(newKey)) co_await box.put(newKey, std::move(copy));
            co_await box.remove(key);
        } catch (const std::exception& e) {
            storageLog("[HiveStorage] legacy entry " + boxKeyText(key) + " left as it is: " + e.what());
        }
    }
}

namespace {
constexpr const char* kAuthTokenKey = "auth_token";
constexpr const char* kAnilistTokenKey = "anilist_access_token";
}  // namespace

// Handles each token on its own. With usable text in the box and nothing in the store, storeSecret
// takes it over. With a token already in the store, that one wins and the box copy is just
// removed, as is an empty or non-text value. A store that cannot be read counts as having no
// token, so the box copy is offered to it and, if refused, survives in memory for this run.
QCoro::Task<> HiveStorageService::migrateLegacyTokens() {
    if (!m_settings->isOpen()) co_return;
    static constexpr std::array<const char*, 2> kTokenKeys{kAuthTokenKey, kAnilistTokenKey};
    for (const char* key : kTokenKeys) {
        if (!m_settings->contains(std::string(key))) continue;
        auto legacy = stored::text(m_settings->get(std::string(key)));
        if (legacy && !legacy->empty()) {
            std::optional<std::string> current;
            try {
                if (m_credentials) current = co_await m_credentials->read(key);
            } catch (const std::exception&) {
            }
            if (!current || current->empty()) {
                co_await storeSecret(key, *legacy);
                continue;  // storeSecret removed the clear-text copy
            }
        }
        try {
            co_await m_settings->remove(std::string(key));
        } catch (const std::exception& e) {
            storageLog(std::string("[HiveStorage] cannot remove the clear-text ") + key + ": " + e.what());
        }
    }
}

QCoro::Task<std::optional<std::string>> HiveStorageService::readSecret(std::string key) {
    try {
        if (m_credentials) {
            auto value = co_await m_credentials->read(key);
            // An empty value counts as missing, so the fallbacks below still get their turn.
            if (value && !value->empty()) co_return value;
        }
    } catch (const std::exception&) {
        // Unavailable store: fall back below.
    }
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    if (auto it = m_sessionSecrets.find(key); it != m_sessionSecrets.end())
        co_return std::optional<std::string>(it->second);
    if (!m_settings->isOpen()) co_return std::nullopt;
    co_return stored::text(m_settings->get(key));
}

QCoro::Task<> HiveStorageService::storeSecret(std::string key, std::optional<std::string> token) {
    // Dropped first in either case, so an older session copy cannot outlive a new token or a
    // deletion.
    m_sessionSecrets.erase(key);
    if (token) {
        try {
            // Thrown into the handler just below, so having no store ends the same way as a store
            // that refuses the write.
            if (!m_credentials) throw CredentialStoreError("no credential store");
            co_await m_credentials->write(key, *token);
        } catch (const std::exception& e) {
            m_sessionSecrets[key] = *token;
            storageLog("[HiveStorage] credential store refused " + key + ", keeping it in memory for this run: " +
                       e.what());
        }
    } else {
        try {
            if (m_credentials) co_await m_credentials->remove(key);
        } catch (const std::exception&) {
            // A failed delete of a token is ignored, as a failed write of none would be.
        }
    }
    // Runs even when the store refused the token, which then lives only as long as this object.
    if (m_settings->isOpen()) co_await m_settings->remove(key);
}

// With the box closed the value is dropped and the task completes without an error, so callers
// cannot tell this from a successful write. Errors from put itself do reach them.
QCoro::Task<> HiveStorageService::putSetting(const char* key, json::value value) {
    if (!m_settings->isOpen()) co_return;
    co_await m_settings->put(std::string(key), std::move(value));
}

QCoro::Task<> HiveStorageService::deleteSetting(const char* key) {
    if (!m_settings->isOpen()) co_return;
    co_await m_settings->remove(std::string(key));
}

// Returns a copy, so the caller holds nothing that points into the box.
std::optional<json::object> HiveStorageService::settingsMap(const char* key) const {
    if (!m_settings->isOpen()) return std::nullopt;
    if (const json::object* map = stored::object(m_settings->get(std::string(key)))) return *map;
    return std::nullopt;
}

// 0 stands for a closed box, a missing entry and a value that is not an integer alike.
std::int64_t HiveStorageService::getLastSyncTime() const {
    if (!m_settings->isOpen()) return 0;
    return stored::integer(m_settings->get(std::string("last_sync_time"))).value_or(0);
}
QCoro::Task<> HiveStorageService::setLastSyncTime(std::int64_t time) { return putSetting("last_sync_time", time); }

std::int64_t HiveStorageService::getHistoryClearedBefore() const {
    if (!m_settings->isOpen()) return 0;
    return stored::integer(m_settings->get(std::string("history_cleared_before"))).value_or(0);
}
QCoro::Task<> HiveStorageService::setHistoryClearedBefore(std::int64_t time) {
    return putSetting("history_cleared_before", time);
}

std::string HiveStorageService::getAuthServerUrl() const {
    if (!m_settings->isOpen()) return m_options.defaultAuthServerUrl;
    return stored::text(m_settings->get(std::string("auth_server_url"))).value_or(m_options.defaultAuthServerUrl);
}

// Being synchronous, this looks only at the session copy and the settings box. A token held by the
// credential store is reached through readSecret, which has to be awaited.
std::optional<std::string> HiveStorageService::getAuthToken() const {
    if (auto it = m_sessionSecrets.find(kAuthTokenKey); it != m_sessionSecrets.end()) return it->second;
    if (!m_settings->isOpen()) return std::nullopt;
    return stored::text(m_settings->get(std::string(kAuthTokenKey)));
}

QCoro::Task<> HiveStorageService::setAuthToken(std::optional<std::string>) { return deleteSetting(kAuthTokenKey); }

std::optional<json::object> HiveStorageService::getAuthUser() const { return settingsMap("auth_user"); }
// No user means the entry is deleted rather than stored as null. This is not a coroutine itself:
// it hands on the inner task, whose failure shows when the caller awaits it.
QCoro::Task<> HiveStorageService::setAuthUser(std::optional<json::object> user) {
    if (!user) return deleteSetting("auth_user");
    return putSetting("auth_user", std::move(*user));
}

QCoro::Task<std::optional<std::string>> HiveStorageService::getAnilistAccessToken() {
    return readSecret(kAnilistTokenKey);
}
QCoro::Task<> HiveStorageService::setAnilistAccessToken(std::optional<std::string> token) {
    return storeSecret(kAnilistTokenKey, std::move(token));
}

std::optional<json::object> HiveStorageService::getAnilistViewer() const { return settingsMap("anilist_viewer"); }
QCoro::Task<> HiveStorageService::setAnilistViewer(std::optional<json::object> viewer) {
    if (!viewer) return deleteSetting("anilist_viewer");
    return putSetting("anilist_viewer", std::move(*viewer));
}

// Unlike the other time getters, this one keeps "never set" apart from a stored 0.
std::optional<std::int64_t> HiveStorageService::getAnilistUnlinkedAt() const {
    if (!m_settings->isOpen()) return std::nullopt;
    return stored::integer(m_settings->get(std::string("anilist_unlinked_at")));
}
QCoro::Task<> HiveStorageService::setAnilistUnlinkedAt(std::optional<std::int64_t> time) {
    if (!time) return deleteSetting("anilist_unlinked_at");
    return putSetting("anilist_unlinked_at", *time);
}

std::int64_t HiveStorageService::getAnilistLinkUpdatedAt() const {
    if (!m_settings->isOpen()) return 0;
    return stored::integer(m_settings->get(std::string("anilist_link_updated_at"))).value_or(0);
}
QCoro::Task<> HiveStorageService::setAnilistLinkUpdatedAt(std::int64_t time) {
    return putSetting("anilist_link_updated_at", time);
}

std::vector<json::object> HiveStorageService::getAnilistScrobbleQueue() const {
    std::vector<json::object> out;
    if (!m_settings->isOpen()) return out;
    const json::value* v = m_settings->get(std::string("anilist_scrobble_queue"));
    if (!v || !v->is_array()) return out;
    // Elements that are not objects are skipped, so the result can be shorter than the stored
    // list.
    for (const auto& e : v->get_array())
        if (e.is_object()) out.push_back(e.get_object());
    return out;
}
QCoro::Task<> HiveStorageService::setAnilistScrobbleQueue(std::vector<json::object> queue) {
    // An empty queue removes the key; the getter returns an empty vector for a missing key, so
    // reading back gives the same result.
    if (queue.empty()) return deleteSetting("anilist_scrobble_queue");
    json::array list;
    for (auto& e : queue) list.emplace_back(std::move(e));
    return putSetting("anilist_scrobble_queue", std::move(list));
}

namespace {
// Shared by both home-feed caches, which live under separate keys of one box. A closed box, a
// missing entry and a value that is not an object all read as no cache.
std::optional<json::object> cacheMap(const Box& box, const char* key) {
    if (!box.isOpen()) return std::nullopt;
    if (const json::object* map = stored::object(box.get(std::string(key)))) return *map;
    return std::nullopt;
}
}  // namespace

std::optional<json::object> HiveStorageService::readHomeFeedCache() const { return cacheMap(*m_homeFeed, "latest"); }
std::optional<json::object> HiveStorageService::readAsianCatalogCache() const {
    return cacheMap(*m_homeFeed, "asian_catalog");
}
QCoro::Task<> HiveStorageService::writeHomeFeedCache(json::object map) {
    if (!m_homeFeed->isOpen()) co_return;
    co_await m_homeFeed->put(std::string("latest"), std::move(map));
}
QCoro::Task<> HiveStorageService::writeAsianCatalogCache(json::object map) {
    if (!m_homeFeed->isOpen()) co_return;
    co_await m_homeFeed->put(std::string("asian_catalog"), std::move(map));
}

}  // namespace zelvik::app

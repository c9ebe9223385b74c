// The one owner of the app's local state: five boxes and typed operations over them.
#pragma once

#include "core/models/iptv_channel.hpp"
#include "core/models/media_item.hpp"
#include "core/storage/hive_storage/app_settings.hpp"
#include "core/storage/hive_storage/box.hpp"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <boost/json/object.hpp>
#include <boost/json/array.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

class CredentialStore;

inline constexpr const char* kSettingsBoxName = "rovella_settings";
inline constexpr const char* kFavoritesBoxName = "rovella_favorites";
inline constexpr const char* kHistoryBoxName = "rovella_watch_history";
inline constexpr const char* kPlaybackBoxName = "rovella_playback_data";
inline constexpr const char* kHomeFeedBoxName = "rovella_home_feed_cache";

// Epoch milliseconds; tests inject their own.
using Clock = std::function<std::int64_t()>;
std::int64_t systemClockMs();

struct SeriesProgress {
    std::int64_t seasonNumber = 1;
    std::int64_t episodeNumber = 1;
    std::int64_t episodeIndex = 0;
    std::int64_t positionMs = 0;
    std::int64_t durationMs = 0;
    // nullopt when a value has the wrong type.
    static std::optional<SeriesProgress> fromMap(const boost::json::object& map);
    bool operator==(const SeriesProgress&) const = default;
};

struct StorageOptions {
    QString directory;                 // where the box files live
    std::string defaultAuthServerUrl;  // the account server when none is stored
    // Settings-box keys that outlive a reset of the box (the service addresses): a copy of them
    // is kept beside the box and put back when the box has to be recreated.
    std::vector<std::string> keptSettingsKeys = {};
};

class HiveStorageService : public QObject {
    Q_OBJECT
public:
    HiveStorageService(StorageOptions options, std::shared_ptr<CredentialStore> credentials,
                       Clock clock = systemClockMs, QObject* parent = nullptr);
    ~HiveStorageService() override;

    // Start-up: the four library boxes in parallel, the legacy key migration, then the
    // settings box. A box file that SQLite reads as damaged is moved aside and the box
    // recreated; one that cannot be opened for another reason (a full disk, a read-only folder)
    // is left alone and its box runs on memory for this run.
    QCoro::Task<> init();
    QCoro::Task<> compactAll();
    QCoro::Task<> migrateLegacyLibraryKeys();
    // Moves clear-text token copies left in the settings box into the credential store.
    QCoro::Task<> migrateLegacyTokens();

    // The boxes whose file could not be read at start-up and were recreated (their readable
    // entries carried over, the file moved aside), in no particular order.
    const std::vector<std::string>& resetBoxes() const { return m_resetBoxes; }
    // The boxes that run on memory alone, their files left as they were, in no particular order.
    const std::vector<std::string>& unsavedBoxes() const { return m_unsavedBoxes; }
    // Whether one of them failed because the disk is full.
    bool unsavedForLackOfSpace() const { return m_unsavedForLackOfSpace; }
    // Where the copy of the kept settings keys lives.
    QString keptSettingsPath() const;

    bool isSettingsBoxOpen() const { return m_settings->isOpen(); }
    bool isFavoritesBoxOpen() const { return m_favorites->isOpen(); }
    bool isHistoryBoxOpen() const { return m_history->isOpen(); }
    bool isPlaybackBoxOpen() const { return m_playback->isOpen(); }
    bool isHomeFeedBoxOpen() const { return m_homeFeed->isOpen(); }

    // The box whose `changed` signal tells of its changes; nullptr while it is not open.
    // The account synchronisation also reads and writes these boxes directly.
    Box* settingsListenable() const { return openOrNull(m_settings); }
    Box* favoritesListenable() const { return openOrNull(m_favorites); }
    Box* historyListenable() const { return openOrNull(m_history); }
    Box* playbackListenable() const { return openOrNull(m_playback); }
    Box* homeFeedBox() const { return openOrNull(m_homeFeed); }

    // Account, AniList and synchronisation keys of the settings box.
    std::int64_t getLastSyncTime() const;
    QCoro::Task<> setLastSyncTime(std::int64_t time);
    std::int64_t getHistoryClearedBefore() const;
    QCoro::Task<> setHistoryClearedBefore(std::int64_t time);
    std::string getAuthServerUrl() const;
    std::optional<std::string> getAuthToken() const;
    QCoro::Task<> setAuthToken(std::optional<std::string> token);
    std::optional<boost::json::object> getAuthUser() const;
    QCoro::Task<> setAuthUser(std::optional<boost::json::object> user);
    QCoro::Task<std::optional<std::string>> getAnilistAccessToken();
    QCoro::Task<> setAnilistAccessToken(std::optional<std::string> token);
    std::optional<boost::json::object> getAnilistViewer() const;
    QCoro::Task<> setAnilistViewer(std::optional<boost::json::object> viewer);
    std::optional<std::int64_t> getAnilistUnlinkedAt() const;
    QCoro::Task<> setAnilistUnlinkedAt(std::optional<std::int64_t> time);
    std::int64_t getAnilistLinkUpdatedAt() const;
    QCoro::Task<> setAnilistLinkUpdatedAt(std::int64_t time);
    std::vector<boost::json::object> getAnilistScrobbleQueue() const;
    QCoro::Task<> setAnilistScrobbleQueue(std::vector<boost::json::object> queue);

    // A token in the credential store, else the copy kept for this run when the store refused
    // it, else a clear-text copy left in the settings box by earlier versions.
    QCoro::Task<std::optional<std::string>> readSecret(std::string key);
    // Writes or deletes the token in the credential store; never in the clear. A token the
    // store refuses is kept in memory for this run. Removes any settings-box copy.
    QCoro::Task<> storeSecret(std::string key, std::optional<std::string> token);

    std::optional<boost::json::object> readHomeFeedCache() const;
    QCoro::Task<> writeHomeFeedCache(boost::json::object map);
    std::optional<boost::json::object> readAsianCatalogCache() const;
    QCoro::Task<> writeAsianCatalogCache(boost::json::object map);

    // Settings.
    AppSettings getSettings() const;
    QCoro::Task<> saveSettings(AppSettings settings);

    // Favourites, history, tombstones and recent channels.
    static std::string entryKey(const MediaItem& item);
    std::vector<MediaItem> getFavorites() const;
    QCoro::Task<> toggleFavorite(MediaItem item);
    std::map<std::string, std::int64_t> getFavoriteTombstones() const;
    std::map<std::string, std::int64_t> getHistoryTombstones() const;
    QCoro::Task<> recordFavoriteTombstone(std::string key, std::int64_t time);
    QCoro::Task<> removeFavoriteTombstone(std::string key);
    QCoro::Task<> removeHistoryTombstone(std::string key);
    std::vector<MediaItem> getHistory() const;
    QCoro::Task<> recordWatchHistory(MediaItem item);
    QCoro::Task<> clearHistory();
    std::vector<IptvChannel> getRecentIptvChannels() const;
    QCoro::Task<> recordRecentIptvChannel(IptvChannel channel);

    // Playback positions, series progress and stream source memory.
    static std::string playbackPositionKey(std::int64_t id, const std::string& mediaType,
                                           std::optional<std::int64_t> seasonNumber,
                                           std::optional<std::int64_t> episodeNumber);
    static std::string seriesProgressKey(const std::string& mediaType, std::int64_t id);
    QCoro::Task<> savePlaybackPosition(std::int64_t id, std::string mediaType,
                                       std::optional<std::int64_t> seasonNumber,
                                       std::optional<std::int64_t> episodeNumber,
                                       std::int64_t positionMs, std::int64_t durationMs);
    std::int64_t getSavedPositionMs(std::int64_t id, const std::string& mediaType,
                                    std::optional<std::int64_t> episodeNumber = std::nullopt,
                                    std::optional<std::int64_t> seasonNumber = std::nullopt) const;
    std::int64_t getSavedDurationMs(std::int64_t id) const;
    QCoro::Task<> saveSeriesProgress(std::int64_t id, std::string mediaType, std::int64_t seasonNumber,
                                     std::int64_t episodeNumber, std::int64_t episodeIndex,
                                     std::int64_t positionMs, std::int64_t durationMs);
    std::optional<SeriesProgress> getSeriesProgress(const std::string& mediaType, std::int64_t id) const;
    QCoro::Task<> setPreferredStreamSource(std::string key, std::string sourceId);
    std::optional<std::string> getPreferredStreamSource(const std::string& key) const;
    QCoro::Task<> clearPreferredStreamSource(std::string key);
    QCoro::Task<> recordStreamSourceFailure(std::string key, std::optional<std::int64_t> now = std::nullopt);
    int streamSourceFailures(const std::string& key) const;

    std::int64_t now() const { return m_clock(); }

private:
    static Box* openOrNull(const std::unique_ptr<Box>& box) { return box->isOpen() ? box.get() : nullptr; }
    QCoro::Task<> openLibraryBox(Box& box);
    QCoro::Task<> openSettingsBoxEncrypted();
    QCoro::Task<> openSettingsBoxPlaintext();
    QCoro::Task<> migrateBox(Box& box);
    QCoro::Task<> putSetting(const char* key, boost::json::value value);
    QCoro::Task<> deleteSetting(const char* key);
    std::optional<boost::json::object> settingsMap(const char* key) const;
    std::map<std::string, std::int64_t> tombstones(const char* key) const;
    QCoro::Task<> removeTombstone(const char* key, std::string entry, const char* operation);
    QString brokenStamp() const;
    QCoro::Task<> recreate(Box& box);
    void keepInMemory(Box& box, const char* error);
    void saveKeptSettings();
    QCoro::Task<> restoreKeptSettings();

    StorageOptions m_options;
    std::shared_ptr<CredentialStore> m_credentials;
    Clock m_clock;
    std::unique_ptr<Box> m_settings, m_favorites, m_history, m_playback, m_homeFeed;
    std::map<std::string, std::string> m_sessionSecrets;
    std::vector<std::string> m_resetBoxes;
    std::vector<std::string> m_unsavedBoxes;
    bool m_unsavedForLackOfSpace = false;
};

// The watched share of an item, 0.05 to 1.0, or none.
std::optional<double> savedWatchFraction(const MediaItem& item, const HiveStorageService& storage);
std::optional<MediaCategory> mediaCategoryFor(const std::string& mediaType);
int enumerationConcurrencyFor(int requested, DeviceTier tier);

class DeviceFormFactor {
public:
    // Whether the device is a television: never on this platform.
    static QCoro::Task<bool> isTelevision();
    static DeviceTier deviceTier();

private:
    static std::optional<bool> s_isTelevision;
};

// Writes one line to the app's debug log.
void storageLog(const std::string& line);

}  // namespace zelvik::app

/*
 * Keeps the favourites, the watch history and the recently watched channels. Favourites and
 * history entries are stored one by one under a key made of media type and id, while the channels
 * are a single list in the settings box. Taking a favourite out leaves a tombstone, its key with
 * the time of removal, in the settings box; adding the title again deletes it. With a closed box
 * the lists come back empty, and writers log a line and return without an error.
 */
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/storage_values.hpp"

#include <algorithm>

namespace zelvik::app {
namespace json = boost::json;

namespace {
// The product, 7,776,000,000, does not fit in 32 bits, hence the LL.
constexpr std::int64_t kTombstoneMaxAgeMs = 7'776'000LL * 1000;  // 90 days
constexpr std::size_t kHistoryLimit = 500;
constexpr std::size_t kRecentChannelLimit = 8;

// An entry without a readable time counts as 0, the oldest, so it is the first to go when the
// history is full.
std::int64_t watchedAt(const json::value& v) {
    const json::object* map = stored::object(&v);
    return map ? stored::integer(stored::member(*map, "watched_at")).value_or(0) : 0;
}
}  // namespace

// The type is part of the key because ids of different types may be equal: id 42 gives "tv_42" or
// "movie_42". An empty type counts as a movie. Stored entries and tombstones are found by this
// text, so a change to it would orphan them.
std::string HiveStorageService::entryKey(const MediaItem& item) {
    return (item.mediaType.empty() ? std::string("movie") : item.mediaType) + "_" + std::to_string(item.id);
}

std::vector<MediaItem> HiveStorageService::getFavorites() const {
    std::vector<MediaItem> out;
    if (!m_favorites->isOpen()) return out;
    for (const auto& [key, value] : m_favorites->entries()) {
        const json::object* map = stored::object(&value);
        if (!map) continue;
        // An entry that cannot be turned into an item is left out of the list but stays in the
        // box.
        try {
            out.push_back(MediaItem::fromMap(*map));
        } catch (const std::exception&) {
        }
    }
    // The list is the box's own order turned round.
    std::reverse(out.begin(), out.end());
    return out;
}

// What the box holds decides the direction: a stored key is removed, a missing one is added.
QCoro::Task<> HiveStorageService::toggleFavorite(MediaItem item) {
    if (!m_favorites->isOpen()) {
        storageLog("[HiveStorage] toggleFavorite: box not open, skipping write");
        co_return;
    }
    std::string key = entryKey(item);
    if (m_favorites->contains(key)) {
        co_await m_favorites->remove(key);
        // Recorded only after the removal has finished; if that throws, no tombstone claims that
        // the title is gone.
        co_await recordFavoriteTombstone(key, m_clock());
    } else {
        json::object map = item.toMap();
        map["updated_at"] = m_clock();
        co_await m_favorites->put(key, std::move(map));
        // Otherwise the title would be a favourite and marked as removed at the same time.
        co_await removeFavoriteTombstone(key);
    }
}

// Reads a map of entry key to time in milliseconds. A missing map gives an empty result, and
// values that are not numbers are skipped.
std::map<std::string, std::int64_t> HiveStorageService::tombstones(const char* key) const {
    std::map<std::string, std::int64_t> out;
    auto map = settingsMap(key);
    if (!map) return out;
    for (const auto& entry : *map) {
        // Only integer times are written; any other number is read by its integer part.
        if (auto t = stored::integer(&entry.value())) out[std::string(entry.key())] = *t;
        else if (entry.value().is_double()) out[std::string(entry.key())] = static_cast<std::int64_t>(entry.value().get_double());
    }
    return out;
}

std::map<std::string, std::int64_t> HiveStorageService::getFavoriteTombstones() const {
    return tombstones("favorite_tombstones");
}
std::map<std::string, std::int64_t> HiveStorageService::getHistoryTombstones() const {
    return tombstones("history_tombstones");
}

// Rewrites the whole map and drops outdated tombstones on the way, so they are cleared out only
// when a new one is recorded. One that is exactly 90 days old is still kept.
QCoro::Task<> HiveStorageService::recordFavoriteTombstone(std::string key, std::int64_t time) {
    if (!m_settings->isOpen()) {
        storageLog("[HiveStorage] recordFavoriteTombstone: box not open, skipping write");
        co_return;
    }
    const std::int64_t oldest = m_clock() - kTombstoneMaxAgeMs;
    json::object map;
    for (const auto& [entry, at] : getFavoriteTombstones())
        if (at >= oldest) map[entry] = at;
    // Set after the copy, so that the new time replaces an older one for the same key.
    map[key] = time;
    co_await m_settings->put(std::string("favorite_tombstones"), std::move(map));
}

// Shared by favourites and history: `key` names the map in the settings box, `entry` the title in
// it, and `operation` appears only in the log line.
QCoro::Task<> HiveStorageService::removeTombstone(const char* key, std::string entry, const char* operation) {
    if (!m_settings->isOpen()) {
        storageLog(std::string("[HiveStorage] ") + operation + ": box not open, skipping write");
        co_return;
    }
    auto map = settingsMap(key);
    // Nothing to remove, so the file write is spared.
    if (!map || !map->contains(entry)) co_return;
    map->erase(entry);
    co_await m_settings->put(std::string(key), std::move(*map));
}

QCoro::Task<> HiveStorageService::removeFavoriteTombstone(std::string key) {
    return removeTombstone("favorite_tombstones", std::move(key), "removeFavoriteTombstone");
}
QCoro::Task<> HiveStorageService::removeHistoryTombstone(std::string key) {
    return removeTombstone("history_tombstones", std::move(key), "removeHistoryTombstone");
}

std::vector<MediaItem> HiveStorageService::getHistory() const {
    std::vector<MediaItem> out;
    if (!m_history->isOpen()) return out;
    // Pointers into the box are sorted instead of copies of the entries. They stay valid because
    // nothing here writes to the box or suspends before they are used.
    std::vector<const json::object*> maps;
    for (const auto& [key, value] : m_history->entries())
        if (const json::object* map = stored::object(&value)) maps.push_back(map);
    auto at = [](const json::object* m) { return stored::integer(stored::member(*m, "watched_at")).value_or(0); };
    // Newest first; entries with equal times keep the box's order, and those without a time come
    // last.
    std::stable_sort(maps.begin(), maps.end(), [&](auto* a, auto* b) { return at(a) > at(b); });
    for (const json::object* map : maps) {
        try {
            out.push_back(MediaItem::fromMap(*map));
        } catch (const std::exception&) {
        }
    }
    return out;
}

QCoro::Task<> HiveStorageService::recordWatchHistory(MediaItem item) {
    if (!m_history->isOpen()) {
        storageLog("[HiveStorage] recordWatchHistory: box not open, skipping write");
        co_return;
    }
    std::string key = entryKey(item);
    // Read once, so that both times in the entry and the age comparison below agree.
    const std::int64_t now = m_clock();
    json::object map = item.toMap();
    map["watched_at"] = now;
    map["updated_at"] = now;
    // The entry is replaced as a whole and the oldest beyond the limit go in the same file write,
    // so that no moment on disk lacks the title.
    std::vector<std::pair<BoxKey, std::optional<json::value>>> changes;
    changes.emplace_back(key, json::value(std::move(map)));
    // The size after this write. With 500 stored titles, a new one makes 501 and one must go;
    // watching a stored one again leaves 500 and none goes.
    const std::size_t count = m_history->size() + (m_history->contains(key) ? 0 : 1);
    if (count > kHistoryLimit) {
        std::vector<std::pair<std::int64_t, BoxKey>> byAge;
        // The title being recorded takes part with its new time; with its stored one it could be
        // picked as the oldest and deleted by the same write.
        for (const auto& [k, value] : m_history->entries())
            byAge.emplace_back(k == BoxKey(key) ? now : watchedAt(value), k);
        // A new title is not in the box yet and is added by hand, so that byAge has exactly
        // `count` elements.
        if (!m_history->contains(key)) byAge.emplace_back(now, key);
        std::stable_sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < count - kHistoryLimit; ++i) changes.emplace_back(byAge[i].second, std::nullopt);
    }
    co_await m_history->writeAll(std::move(changes));
    co_await removeHistoryTombstone(key);
}

// Empties the whole playback box too, so series progress, preferred stream sources and their
// recorded failures go along with the positions. One cut-off time is stored in place of a
// tombstone for each title.
QCoro::Task<> HiveStorageService::clearHistory() {
    if (!m_history->isOpen()) {
        storageLog("[HiveStorage] clearHistory: box not open, skipping write");
        co_return;
    }
    co_await m_history->clear();
    if (m_playback->isOpen()) co_await m_playback->clear();
    co_await setHistoryClearedBefore(m_clock());
}

std::vector<IptvChannel> HiveStorageService::getRecentIptvChannels() const {
    std::vector<IptvChannel> out;
    if (!m_settings->isOpen()) return out;
    const json::value* list = m_settings->get(std::string("recent_iptv_channels"));
    if (!list || !list->is_array()) return out;
    for (const auto& element : list->get_array()) {
        // Counts accepted channels only, so skipped elements do not use up a place.
        if (out.size() >= kRecentChannelLimit) break;
        const json::object* map = stored::object(&element);
        if (!map) continue;
        IptvChannel channel = IptvChannel::fromJson(*map);
        if (channel.streamUrl.empty()) continue;
        out.push_back(std::move(channel));
    }
    return out;
}

QCoro::Task<> HiveStorageService::recordRecentIptvChannel(IptvChannel channel) {
    if (!m_settings->isOpen()) {
        storageLog("[HiveStorage] recordRecentIptvChannel: box not open, skipping write");
        co_return;
    }
    // The stream address identifies a channel in this list; without one it could not be told from
    // the others.
    if (channel.streamUrl.empty()) co_return;
    json::array list;
    list.emplace_back(channel.toJson());
    // The new channel is already in front and the others follow in their old order, without an
    // earlier entry for the same address. With eight stored, a new channel pushes out the last;
    // watching the third again moves it to the front and keeps eight.
    for (const IptvChannel& recent : getRecentIptvChannels()) {
        if (list.size() >= kRecentChannelLimit) break;
        if (recent.streamUrl != channel.streamUrl) list.emplace_back(recent.toJson());
    }
    co_await m_settings->put(std::string("recent_iptv_channels"), std::move(list));
}

}  // namespace zelvik::app

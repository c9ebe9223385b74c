/*
 * Remembers in the playback box where the user stopped, how far a series has got, which stream
 * source was preferred and when sources failed. Positions and series progress have a record of
 * their own for each title or episode; preferences and failures are two maps that are read,
 * changed and written back whole. Their age is checked against the clock on reading, so an
 * outdated entry may still be in the box. The functions at the end derive a progress fraction, a
 * media category and limits by device tier.
 */
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/storage_values.hpp"

#include <algorithm>

namespace zelvik::app {
namespace json = boost::json;

namespace {
constexpr std::int64_t kPreferenceMaxAgeMs = 604'800'000;  // 7 days
constexpr std::int64_t kFailureWindowMs = 86'400'000;      // 24 hours
constexpr const char* kPreferencesKey = "stream_source_preferences";
constexpr const char* kFailuresKey = "stream_source_failures";

// Tells whether a position is not worth resuming: before the first millisecond, in the last 10
// seconds or past 95 percent. For an hour, 3,600,000 ms, the 95 percent rule starts first, at
// 3,420,000. Under 200 seconds the 10-second rule does: at 100,000 ms it starts at 90,000. With a
// duration of 10 seconds or less, zero included, the end rules do not apply.
bool inFinishedZone(std::int64_t positionMs, std::int64_t durationMs) {
    if (positionMs < 1) return true;
    return durationMs > 10'000 &&
           (positionMs >= durationMs - 10'000 || static_cast<double>(positionMs) >= 0.95 * static_cast<double>(durationMs));
}

// Keeps a barely started title visible and a position past the end within bounds: 0.01 becomes
// 0.05 and 1.2 becomes 1.
double clampFraction(double f) { return std::clamp(f, 0.05, 1.0); }
}  // namespace

// A missing field keeps its default, but one that is present and not an integer rejects the whole
// record.
std::optional<SeriesProgress> SeriesProgress::fromMap(const json::object& map) {
    SeriesProgress p;
    // Pairs each stored name with the member it fills, so that one loop can check them all.
    const std::pair<const char*, std::int64_t*> fields[] = {
        {"seasonNumber", &p.seasonNumber}, {"episodeNumber", &p.episodeNumber}, {"episodeIndex", &p.episodeIndex},
        {"positionMs", &p.positionMs},     {"durationMs", &p.durationMs},
    };
    for (const auto& [key, field] : fields) {
        const json::value* v = stored::member(map, key);
        if (!v) continue;
        auto n = stored::integer(v);
        if (!n) return std::nullopt;
        *field = *n;
    }
    // Only checked: the time is not part of the result, yet an unreadable one rejects the record
    // like any other field.
    if (const json::value* v = stored::member(map, "updatedAt"); v && !stored::integer(v)) return std::nullopt;
    return p;
}

// Id 42 gives "pos_tv_42_s2e5" for season 2, episode 5, "pos_anime_42_ep5" for anime, where the
// season is ignored, and "pos_movie_42" for every other type. A missing number counts as 1.
// Reading and writing must build the same text, so a change here loses the positions already
// saved.
std::string HiveStorageService::playbackPositionKey(std::int64_t id, const std::string& mediaType,
                                                    std::optional<std::int64_t> seasonNumber,
                                                    std::optional<std::int64_t> episodeNumber) {
    const std::string idText = std::to_string(id);
    if (mediaType == "tv")
        return "pos_tv_" + idText + "_s" + std::to_string(seasonNumber.value_or(1)) + "e" +
               std::to_string(episodeNumber.value_or(1));
    if (mediaType == "anime" || mediaType == "anilist")
        return "pos_anime_" + idText + "_ep" + std::to_string(episodeNumber.value_or(1));
    return "pos_movie_" + idText;
}

// Uses the type as given: unlike in the position key, "anilist" and "anime" are different here,
// and the caller must settle on one.
std::string HiveStorageService::seriesProgressKey(const std::string& mediaType, std::int64_t id) {
    return "series_" + mediaType + "_" + std::to_string(id);
}

QCoro::Task<> HiveStorageService::savePlaybackPosition(std::int64_t id, std::string mediaType,
                                                       std::optional<std::int64_t> seasonNumber,
                                                       std::optional<std::int64_t> episodeNumber,
                                                       std::int64_t positionMs, std::int64_t durationMs) {
    if (!m_playback->isOpen()) {
        storageLog("[HiveStorage] savePlaybackPosition: box not open, skipping write");
        co_return;
    }
    std::string key = playbackPositionKey(id, mediaType, seasonNumber, episodeNumber);
    // The old record is removed and not just left alone, or the title would resume from an earlier
    // position.
    if (inFinishedZone(positionMs, durationMs)) {
        co_await m_playback->remove(key);
        co_return;
    }
    json::object record;
    record["positionMs"] = positionMs;
    record["durationMs"] = durationMs;
    record["updatedAt"] = m_clock();
    co_await m_playback->put(key, std::move(record));
}

// Takes the episode before the season, the other way round from savePlaybackPosition. Both have
// the same type, so swapped arguments compile. 0 means start from the beginning, also for a closed
// box or an unreadable record.
std::int64_t HiveStorageService::getSavedPositionMs(std::int64_t id, const std::string& mediaType,
                                                    std::optional<std::int64_t> episodeNumber,
                                                    std::optional<std::int64_t> seasonNumber) const {
    if (!m_playback->isOpen()) return 0;
    const json::object* map = stored::object(m_playback->get(playbackPositionKey(id, mediaType, seasonNumber, episodeNumber)));
    if (!map) return 0;
    const json::value* pos = stored::member(*map, "positionMs");
    const json::value* dur = stored::member(*map, "durationMs");
    // A missing field counts as 0 below, but one that is not an integer makes the whole record
    // count as absent.
    if ((pos && !stored::integer(pos)) || (dur && !stored::integer(dur))) return 0;
    const std::int64_t position = pos ? *stored::integer(pos) : 0;
    const std::int64_t duration = dur ? *stored::integer(dur) : 0;
    // Too short or unknown a duration to judge the end by, so the position is returned as stored.
    if (duration <= 10'000) return position;
    // The end rule used on saving is applied again, so a stored record that falls under it starts
    // from 0.
    if (position >= duration - 10'000 || static_cast<double>(position) >= 0.95 * static_cast<double>(duration)) return 0;
    return position;
}

// Looks under the movie key only; durations of episodes are not found here.
std::int64_t HiveStorageService::getSavedDurationMs(std::int64_t id) const {
    if (!m_playback->isOpen()) return 0;
    const json::object* map = stored::object(m_playback->get("pos_movie_" + std::to_string(id)));
    if (!map) return 0;
    return stored::integer(stored::member(*map, "durationMs")).value_or(0);
}

// Stores the position as it is, without the end rule, so an episode watched to its end stays
// recorded as the last one.
QCoro::Task<> HiveStorageService::saveSeriesProgress(std::int64_t id, std::string mediaType,
                                                     std::int64_t seasonNumber, std::int64_t episodeNumber,
                                                     std::int64_t episodeIndex, std::int64_t positionMs,
                                                     std::int64_t durationMs) {
    if (!m_playback->isOpen()) {
        storageLog("[HiveStorage] saveSeriesProgress: box not open, skipping write");
        co_return;
    }
    json::object record;
    record["seasonNumber"] = seasonNumber;
    record["episodeNumber"] = episodeNumber;
    record["episodeIndex"] = episodeIndex;
    record["positionMs"] = positionMs;
    record["durationMs"] = durationMs;
    record["updatedAt"] = m_clock();
    co_await m_playback->put(seriesProgressKey(mediaType, id), std::move(record));
}

std::optional<SeriesProgress> HiveStorageService::getSeriesProgress(const std::string& mediaType, std::int64_t id) const {
    if (!m_playback->isOpen()) return std::nullopt;
    const json::object* map = stored::object(m_playback->get(seriesProgressKey(mediaType, id)));
    if (!map) return std::nullopt;
    return SeriesProgress::fromMap(*map);
}

namespace {

// Returns a copy for the writers to change. Entries that are not objects are left out and so
// vanish from the box with the next write.
json::object readPreferences(const Box& box) {
    json::object out;
    const json::object* map = stored::object(box.get(std::string(kPreferencesKey)));
    if (!map) return out;
    for (const auto& entry : *map)
        if (entry.value().is_object()) out[entry.key()] = entry.value();
    return out;
}

// Source key to failure times, dropping anything that is not a list of integers.
json::object readFailures(const Box& box) {
    json::object out;
    const json::object* map = stored::object(box.get(std::string(kFailuresKey)));
    if (!map) return out;
    for (const auto& entry : *map) {
        if (!entry.value().is_array()) continue;
        json::array times;
        for (const auto& t : entry.value().get_array())
            if (auto n = stored::integer(&t)) times.emplace_back(*n);
        // A list without usable times is kept as an empty one. Each value returned is thus an
        // array of 64-bit integers, which the get_array and get_int64 calls of the callers rely
        // on.
        out[entry.key()] = std::move(times);
    }
    return out;
}

}  // namespace

// An empty source id is ignored; it does not clear the preference, which is what
// clearPreferredStreamSource is for.
QCoro::Task<> HiveStorageService::setPreferredStreamSource(std::string key, std::string sourceId) {
    if (!m_playback->isOpen() || sourceId.empty()) co_return;
    json::object prefs = readPreferences(*m_playback);
    json::object record;
    record["sourceId"] = sourceId;
    record["updatedAtMs"] = m_clock();
    // Replaces the record for this key only; outdated ones for other keys are written back
    // unchanged.
    prefs[key] = std::move(record);
    co_await m_playback->put(std::string(kPreferencesKey), std::move(prefs));
}

std::optional<std::string> HiveStorageService::getPreferredStreamSource(const std::string& key) const {
    if (!m_playback->isOpen()) return std::nullopt;
    const json::object* prefs = stored::object(m_playback->get(std::string(kPreferencesKey)));
    if (!prefs) return std::nullopt;
    const json::object* record = stored::object(stored::member(*prefs, key.c_str()));
    if (!record) return std::nullopt;
    auto sourceId = stored::text(stored::member(*record, "sourceId"));
    auto updatedAt = stored::integer(stored::member(*record, "updatedAtMs"));
    if (!sourceId || sourceId->empty() || !updatedAt) return std::nullopt;
    const std::int64_t age = m_clock() - *updatedAt;
    // A negative age means that the clock has been set back since, and the record is not used. At
    // exactly 7 days it has expired.
    if (age < 0 || age >= kPreferenceMaxAgeMs) return std::nullopt;
    return sourceId;
}

QCoro::Task<> HiveStorageService::clearPreferredStreamSource(std::string key) {
    if (!m_playback->isOpen()) co_return;
    json::object prefs = readPreferences(*m_playback);
    // Without such an entry the file write is spared.
    if (!prefs.contains(key)) co_return;
    prefs.erase(key);
    co_await m_playback->put(std::string(kPreferencesKey), std::move(prefs));
}

// Adds one failure time for the source and drops its times of 24 hours or more ago. Old times of
// other sources stay until those fail again, which does no harm to the count, as it checks the age
// itself. `now` takes the place of the clock when given.
QCoro::Task<> HiveStorageService::recordStreamSourceFailure(std::string key, std::optional<std::int64_t> now) {
    if (!m_playback->isOpen() || key.empty()) co_return;
    const std::int64_t time = now.value_or(m_clock());
    json::object failures = readFailures(*m_playback);
    json::array kept;
    if (auto it = failures.find(key); it != failures.end())
        for (const auto& t : it->value().get_array())
            if (t.get_int64() > time - kFailureWindowMs) kept.emplace_back(t);
    kept.emplace_back(time);
    failures[key] = std::move(kept);
    co_await m_playback->put(std::string(kFailuresKey), std::move(failures));
}

int HiveStorageService::streamSourceFailures(const std::string& key) const {
    if (!m_playback->isOpen()) return 0;
    const json::object failures = readFailures(*m_playback);
    auto it = failures.find(key);
    if (it == failures.end()) return 0;
    // The same bound as on recording: a failure exactly 24 hours old no longer counts.
    const std::int64_t since = m_clock() - kFailureWindowMs;
    int count = 0;
    for (const auto& t : it->value().get_array())
        if (t.get_int64() > since) ++count;
    return count;
}

// The watched share of a title, or none when it has no usable position or duration. A position of
// 1,800,000 ms in 7,200,000 gives 0.25.
std::optional<double> savedWatchFraction(const MediaItem& item, const HiveStorageService& storage) {
    if (item.mediaType == "movie" || item.mediaType == "asian_drama") {
        // Both types are stored under the movie key. A position near the end comes back as 0, so a
        // finished title shows no progress.
        const std::int64_t position = storage.getSavedPositionMs(item.id, "movie");
        if (position <= 0) return std::nullopt;
        std::int64_t duration = storage.getSavedDurationMs(item.id);
        // Without a saved duration the item's runtime in minutes is used: 120 becomes 7,200,000
        // ms.
        if (duration < 1) duration = item.runtime && *item.runtime >= 1 ? *item.runtime * 60'000 : 0;
        if (duration <= 0) return std::nullopt;
        return clampFraction(static_cast<double>(position) / static_cast<double>(duration));
    }
    // Progress is looked up under "anime" for both names, as the series key does not join them
    // itself.
    auto progress = storage.getSeriesProgress(item.mediaType == "anilist" ? "anime" : item.mediaType, item.id);
    if (!progress || progress->durationMs <= 0 || progress->positionMs <= 0) return std::nullopt;
    return clampFraction(static_cast<double>(progress->positionMs) / static_cast<double>(progress->durationMs));
}

// The text must match exactly; "anilist", like any unknown type, has no category.
std::optional<MediaCategory> mediaCategoryFor(const std::string& mediaType) {
    if (mediaType == "movie") return MediaCategory::movie;
    if (mediaType == "tv") return MediaCategory::tv;
    if (mediaType == "anime") return MediaCategory::anime;
    if (mediaType == "sports") return MediaCategory::sports;
    if (mediaType == "asian_drama") return MediaCategory::asianDrama;
    return std::nullopt;
}

// The fallback is also the lower bound: the result is 6 to 16 on a television and 16 to 48
// elsewhere. On a desktop, 0 and 4 both give 16, 30 stays and 100 gives 48.
int enumerationConcurrencyFor(int requested, DeviceTier tier) {
    const int fallback = tier == DeviceTier::television ? 6 : 16;
    const int maximum = tier == DeviceTier::television ? 16 : 48;
    if (requested < 1) requested = fallback;
    return std::clamp(requested, fallback, maximum);
}

// Empty until isTelevision has run; deviceTier reads that as not a television.
std::optional<bool> DeviceFormFactor::s_isTelevision;

// Stores and returns false without asking the system, so deviceTier gives desktop both before and
// after this call.
QCoro::Task<bool> DeviceFormFactor::isTelevision() {
    s_isTelevision = false;
    co_return false;
}

DeviceTier DeviceFormFactor::deviceTier() {
    return s_isTelevision.value_or(false) ? DeviceTier::television : DeviceTier::desktop;
}

}  // namespace zelvik::app

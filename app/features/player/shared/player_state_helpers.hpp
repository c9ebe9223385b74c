// Source bookkeeping both player screens share: the key of a title's stored preferred source,
// failures recorded once per start and sources that failed often moved back, forgetting a
// remembered source that failed, and loading the skip intervals of what plays.
#pragma once

#include "core/models/playback_source.hpp"
#include "core/services/skip_service.hpp"
#include "core/storage/hive_storage/app_settings.hpp"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelvik::app {

class HiveStorageService;
class SessionSourceMemory;

// "<media type>:<media id>:<episode index>"; the media id is the TMDB id, else the MAL id, else
// the item id, else "none".
std::string streamSourceCacheKey(int episodeIndex, std::optional<std::int64_t> itemId,
                                 std::optional<std::int64_t> malId, const std::string& mediaType,
                                 std::optional<std::int64_t> tmdbId);

// Records a failure of the source's key (serverId, else id) now, unless `seen` (one set per start
// attempt) already holds the key.
QCoro::Task<> recordFailureOncePerEvent(std::set<std::string>& seen, const PlaybackSource& source,
                                        HiveStorageService& storage);

// The sources with fewer than 2 recorded failures, in order, then the others, in order.
std::vector<PlaybackSource> demoteFailingSources(std::vector<PlaybackSource> sources,
                                                 const std::function<int(const std::string& key)>& failureCount);

// Forgets `source` where the session memory or the stored preferred source names it (by its key
// or its id). Nothing for a media type without a category.
QCoro::Task<> forgetRememberedSourceIfMatched(std::string preferredSourceKey, std::string mediaType,
                                              SessionSourceMemory& memory, HiveStorageService& storage,
                                              PlaybackSource source);

// What the skip-interval loading reads of the app.
struct SkipIntervalSources {
    SkipService* skip = nullptr;
    // A title's MyAnimeList id through the AniList catalogue; none when unknown.
    std::function<QCoro::Task<std::optional<std::int64_t>>(std::string title)> findMalIdByTitle;
};

// The skip intervals of one episode, delivered to `onIntervals` only when there are some and
// `isMounted` still answers true; every failure delivers nothing.
QCoro::Task<> loadSkipIntervals(std::optional<std::int64_t> malId, std::int64_t episodeNumber,
                                std::function<bool()> isMounted, std::string mediaType,
                                std::function<void(std::vector<SkipInterval>)> onIntervals,
                                SkipIntervalSources sources, std::optional<std::int64_t> seasonNumber,
                                AppSettings settings, std::string title, std::optional<std::int64_t> tmdbId);

}  // namespace zelvik::app

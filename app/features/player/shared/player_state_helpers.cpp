/*
 * Keeps track of which sources failed or were remembered, and fetches the skip intervals for what
 * plays. A source is known by one key, its server id or else its own id, and failure records,
 * ordering and forgetting all go through it. Interval loading picks a lookup by media type and
 * settings, then hands over the result only if the screen is still there. The coroutines use
 * services passed by reference or pointer, which must outlive them.
 */
#include "features/player/shared/player_state_helpers.hpp"

#include "core/services/zelvik_engine_client.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "features/player/session_source_memory.hpp"

namespace zelvik::app {

namespace {

std::string keyOf(const PlaybackSource& source) { return source.serverId.value_or(source.id); }

// A remembered value may hold either form, so the plain id matches even when the source has a
// server id.
bool names(const PlaybackSource& source, const std::string& key) { return key == keyOf(source) || key == source.id; }

// A given id wins, so the title lookup runs only when there is none.
QCoro::Task<std::optional<std::int64_t>> malIdFor(std::optional<std::int64_t> given, const SkipIntervalSources& sources,
                                                  std::string title) {
    if (given) co_return given;
    if (!sources.findMalIdByTitle) co_return std::nullopt;
    co_return co_await sources.findMalIdByTitle(std::move(title));
}

// The reference parameters point into the frame of loadSkipIntervals, which owns the values and
// awaits this task. Anime is looked up by MAL id alone, other types by TMDB id; an exception from
// a lookup leaves at once, without trying the next one.
QCoro::Task<std::vector<SkipInterval>> skipIntervalsOf(std::optional<std::int64_t> givenMalId,
                                                       std::int64_t episodeNumber, const std::string& mediaType,
                                                       const SkipIntervalSources& sources,
                                                       std::optional<std::int64_t> seasonNumber,
                                                       const AppSettings& settings, const std::string& title,
                                                       std::optional<std::int64_t> tmdbId) {
    std::vector<SkipInterval> found;
    if (mediaType == "sports" || !sources.skip) co_return found;
    if (mediaType == "anime") {
        if (!settings.aniSkipEnabled) co_return found;
        const auto malId = co_await malIdFor(givenMalId, sources, title);
        if (malId) found = co_await sources.skip->getAnimeSkipTimes(*malId, episodeNumber);
        co_return found;
    }
    if (!tmdbId) co_return found;
    if (settings.introDbEnabled) {
        const bool tv = mediaType == "tv";
        // Season and episode are passed on for "tv" only; for a film the TMDB id alone names the
        // title.
        const std::optional<std::int64_t> season = tv ? seasonNumber : std::nullopt;
        const std::optional<std::int64_t> episode = tv ? std::optional<std::int64_t>(episodeNumber) : std::nullopt;
        found = co_await sources.skip->getTmdbSkipTimes(*tmdbId, season, episode);
    }
    // A series falls back to the anime lookup when the first one is switched off or finds nothing.
    if (found.empty() && mediaType == "tv" && settings.aniSkipEnabled) {
        const auto malId = co_await malIdFor(givenMalId, sources, title);
        if (malId) found = co_await sources.skip->getAnimeSkipTimes(*malId, episodeNumber);
    }
    co_return found;
}

}  // namespace

// Without a TMDB id, a MAL id of 21 and episode index 3 of type "tv" give "tv:21:3". Preferences
// are stored under this text, so a changed format would no longer find those already saved.
std::string streamSourceCacheKey(int episodeIndex, std::optional<std::int64_t> itemId,
                                 std::optional<std::int64_t> malId, const std::string& mediaType,
                                 std::optional<std::int64_t> tmdbId) {
    const auto mediaId = tmdbId ? tmdbId : malId ? malId : itemId;
    return mediaType + ":" + (mediaId ? std::to_string(*mediaId) : std::string("none")) + ":" +
           std::to_string(episodeIndex);
}

QCoro::Task<> recordFailureOncePerEvent(std::set<std::string>& seen, const PlaybackSource& source,
                                        HiveStorageService& storage) {
    std::string key = keyOf(source);
    // The key goes in before the write is awaited, so a second report of the same failure returns
    // even while the first is still being stored.
    if (!seen.insert(key).second) co_return;
    co_await storage.recordStreamSourceFailure(std::move(key));
}

std::vector<PlaybackSource> demoteFailingSources(std::vector<PlaybackSource> sources,
                                                 const std::function<int(const std::string& key)>& failureCount) {
    std::vector<PlaybackSource> healthy, failing;
    // Failure counts of 0, 3, 1, 2 for A, B, C, D give A, C, B, D. No source is dropped, so one
    // that failed often can still be tried last.
    for (auto& source : sources) (failureCount(keyOf(source)) < 2 ? healthy : failing).push_back(std::move(source));
    for (auto& source : failing) healthy.push_back(std::move(source));
    return healthy;
}

QCoro::Task<> forgetRememberedSourceIfMatched(std::string preferredSourceKey, std::string mediaType,
                                              SessionSourceMemory& memory, HiveStorageService& storage,
                                              PlaybackSource source) {
    const auto category = mediaCategoryFor(mediaType);
    // The session memory is kept per category, so without one neither it nor the stored preference
    // is touched.
    if (!category) co_return;
    if (const auto remembered = memory.read(*category); remembered && names(source, *remembered))
        memory.forget(*category);
    // Tested apart from the session memory, since the two may name different sources; the stored
    // one is cleared only if it names this source.
    if (const auto preferred = storage.getPreferredStreamSource(preferredSourceKey); preferred && names(source, *preferred))
        co_await storage.clearPreferredStreamSource(std::move(preferredSourceKey));
}

// Takes its arguments by value, because the task may go on after the caller's variables are gone.
QCoro::Task<> loadSkipIntervals(std::optional<std::int64_t> malId, std::int64_t episodeNumber,
                                std::function<bool()> isMounted, std::string mediaType,
                                std::function<void(std::vector<SkipInterval>)> onIntervals,
                                SkipIntervalSources sources, std::optional<std::int64_t> seasonNumber,
                                AppSettings settings, std::string title, std::optional<std::int64_t> tmdbId) {
    std::vector<SkipInterval> intervals;
    try {
        intervals = co_await skipIntervalsOf(malId, episodeNumber, mediaType, sources, seasonNumber, settings, title,
                                             tmdbId);
    } catch (const std::exception& e) {
        engineLog(std::string("[PLAYER] skip intervals unavailable: ") + e.what());
        co_return;
    }
    // Asked after the await, as the screen may have closed in the meantime. A missing isMounted
    // counts as closed.
    if (intervals.empty() || !isMounted || !isMounted()) co_return;
    onIntervals(std::move(intervals));
}

}  // namespace zelvik::app

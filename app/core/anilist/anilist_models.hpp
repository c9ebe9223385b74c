// The AniList records the app keeps: list statuses and entries, the list state, queued
// scrobbles, and the linked AniList user with its link state.
#pragma once

#include "core/models/media_item.hpp"

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvik::app {

// In AniList's order, which comparisons use.
enum class AniListListStatus { current, planning, completed, paused, dropped, repeating };

// "CURRENT", "PLANNING", ...: what the save sends.
std::string_view anilistStatusText(AniListListStatus status);
// The status whose AniList text is the upper-cased `text`; none for anything else.
std::optional<AniListListStatus> anilistStatusFromGraphql(std::optional<std::string_view> text);
// The label in the language of `locale` ("zh…" Chinese, "vi…" Vietnamese, else English).
std::string_view anilistStatusLabel(AniListListStatus status, std::string_view locale);
// "AniListListStatus.current", ...
std::string anilistStatusName(AniListListStatus status);
inline constexpr AniListListStatus kAllAniListStatuses[] = {
    AniListListStatus::current, AniListListStatus::planning, AniListListStatus::completed,
    AniListListStatus::paused,  AniListListStatus::dropped,  AniListListStatus::repeating};

struct AniListMediaEntry {
    std::int64_t id = 0;       // the list entry's id; 0 until AniList saved it
    std::int64_t mediaId = 0;  // the anime's id, the list's key
    std::optional<AniListListStatus> status;
    std::optional<double> score;  // 0 to 10
    std::optional<std::int64_t> progress;
    std::optional<std::int64_t> repeat;
    std::int64_t updatedAt = 0;  // epoch seconds
    std::optional<std::int64_t> episodes;
    std::optional<std::int64_t> nextAiringEpisode;
    MediaItem media;

    // Status, progress and the change time replaced; the score only when `setScore`.
    AniListMediaEntry copyWith(std::optional<AniListListStatus> newStatus, std::optional<std::int64_t> newProgress,
                               std::int64_t newUpdatedAt, bool setScore = false,
                               std::optional<double> newScore = std::nullopt) const;

    // Equal on id, mediaId, status, score, progress, repeat and updatedAt; the anime's record and
    // episode counts take no part.
    bool operator==(const AniListMediaEntry& other) const;
};

struct AniListMediaEntryHash {
    std::size_t operator()(const AniListMediaEntry& entry) const;
};

struct AniListListState {
    // Media id to entry, in insertion order.
    std::vector<AniListMediaEntry> entries;
    bool isLoading = false;
    std::optional<std::int64_t> lastFetchedAt;  // epoch ms
    std::optional<std::string> error;
    std::string scoreFormat = "POINT_10_DECIMAL";

    const AniListMediaEntry* entryFor(std::int64_t mediaId) const;
    // Replaces the entry of its media in place, or appends it.
    void put(AniListMediaEntry entry);
    // True when an entry was removed.
    bool remove(std::int64_t mediaId);
    // The entries of `status`, most recently changed first.
    std::vector<AniListMediaEntry> byStatus(AniListListStatus status) const;
};

// One progress update waiting to be sent again.
struct PendingScrobble {
    std::int64_t mediaId = 0;
    std::int64_t episodeNumber = 0;
    std::optional<std::int64_t> totalEpisodes;
    std::int64_t queuedAt = 0;  // epoch ms
    std::int64_t attempts = 0;

    // Keys "mediaId", "episodeNumber", "totalEpisodes" (only when set), "queuedAt", "attempts".
    boost::json::object toMap() const;
    // None without numeric "mediaId" and "episodeNumber"; numbers truncated, others read as 0.
    static std::optional<PendingScrobble> fromMap(const boost::json::object& map);
    // The same queued item: media, episode and queue time.
    bool sameItem(const PendingScrobble& other) const {
        return mediaId == other.mediaId && episodeNumber == other.episodeNumber && queuedAt == other.queuedAt;
    }
    bool operator==(const PendingScrobble&) const = default;
};

struct AniListViewer {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> avatarUrl;
    std::optional<std::string> scoreFormat;

    // "id", "name", "avatarUrl" (null when none) and "scoreFormat" (only when set).
    boost::json::object toMap() const;
    // Numbers as integers, other values through their text form; missing ones 0 or empty.
    static AniListViewer fromMap(const boost::json::object& map);
    bool operator==(const AniListViewer&) const = default;
};

struct AniListAuthState {
    std::optional<AniListViewer> viewer;
    std::optional<std::string> accessToken;  // a secret: never logged or shown
    std::optional<std::int64_t> expiresAt;   // epoch ms
    bool isLoading = false;
    std::optional<std::string> error;

    bool isLinked() const { return viewer.has_value() && accessToken.has_value(); }
    // Keeps the link; `error` replaces the error (none clears it).
    AniListAuthState copyWith(bool loading, std::optional<std::string> newError) const;
    static AniListAuthState empty() { return {}; }
    bool operator==(const AniListAuthState&) const = default;
};

}  // namespace zelvik::app

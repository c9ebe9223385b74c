// The app's client of AniList's GraphQL API: five anonymous catalogue reads (browse, search,
// airing schedule, anime details, ids by title) and three operations for the linked user (the
// anime list collection, saving and deleting a list entry). The caller passes the user's token
// with each call; the client keeps no account state.
#pragma once

#include "core/anilist/anilist_models.hpp"
#include "core/api/api_client_factory.hpp"
#include "core/models/media_details.hpp"

#include <boost/json/fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvik::app {

// AniList refused the access token. what() is "AniListUnauthorizedException: " + message().
class AniListUnauthorizedException : public std::runtime_error {
public:
    explicit AniListUnauthorizedException(const std::string& message);
    const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

struct AniListAiringSlot {
    MediaItem media;
};

struct AniListIds {
    std::optional<std::int64_t> anilistId;
    std::optional<std::int64_t> malId;
};

struct AniListListCollection {
    std::vector<AniListMediaEntry> entries;
    std::optional<std::string> scoreFormat;
};

struct AniListBrowseQuery {
    std::string sort = "TRENDING_DESC";  // an AniList MediaSort name
    std::optional<std::string> genre;      // "All" and empty: any
    std::optional<int> seasonYear;
    std::optional<std::string> season;  // WINTER, SPRING, SUMMER, FALL in any case; others: any
    std::optional<std::string> format;
    int page = 1;
    std::shared_ptr<CancelToken> cancelToken;
};

struct AniListServiceOptions {
    QString endpoint;  // the GraphQL endpoint; every request goes to it
    // The client's retry waits (tests make them instant).
    RetryHooks retryHooks;
    // The wait before repeating a 429 reply. Default: a timer.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> rateLimitWait;
};

// A value sent for `score` (0 to 10) in the user's score format.
double scaleScoreForAnilistFormat(double score, const std::string& format);
// Tags removed, character references decoded (as text), runs of white space made one space, trimmed.
std::string cleanAniListHtml(const std::optional<std::string>& html);
// One AniList media object as a catalogue item.
MediaItem aniListMediaToMediaItem(const boost::json::object& media);
// One list entry; none when its "media" is not an object.
std::optional<AniListMediaEntry> aniListEntryFromGraphQL(const boost::json::object& entry);

// Calls may overlap; each copies what it needs, so the service may go while they run.
class AniListService {
public:
    static constexpr const char* kDefaultEndpoint = "https://graphql.anilist.co";
    static constexpr const char* kUserAgent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/124.0.0.0 Safari/537.36";

    explicit AniListService(AniListServiceOptions options);

    // Fail with the client's error, or "AniList returned an invalid ... response".
    QCoro::Task<std::vector<MediaItem>> browseAnime(AniListBrowseQuery query);
    QCoro::Task<std::vector<MediaItem>> searchAnime(std::string query, std::shared_ptr<CancelToken> cancelToken = nullptr);
    QCoro::Task<std::vector<AniListAiringSlot>> getAiringSchedule(std::int64_t start, std::int64_t end, int page = 1,
                                                                  std::shared_ptr<CancelToken> cancelToken = nullptr);
    // None on any failure.
    QCoro::Task<std::optional<MediaDetails>> getAnimeDetails(std::int64_t id);
    // Both none on any failure; a blank title sends nothing.
    QCoro::Task<AniListIds> findAniListIdsByTitle(std::string title);
    QCoro::Task<std::optional<std::int64_t>> findMalIdByTitle(std::string title);

    // Fail with AniListUnauthorizedException, a std::runtime_error naming what failed, or the
    // client's error.
    QCoro::Task<AniListListCollection> fetchUserAnimeListCollection(std::string accessToken, std::int64_t userId);
    // `score` (0 to 10) is converted to `scoreFormat` and sent only when given.
    QCoro::Task<AniListMediaEntry> saveMediaListEntry(std::string accessToken, std::int64_t mediaId,
                                                      std::int64_t progress, AniListListStatus status,
                                                      std::optional<double> score = std::nullopt,
                                                      std::string scoreFormat = "POINT_10_DECIMAL");
    // True when AniList reports the entry (by its list-entry id) deleted.
    QCoro::Task<bool> deleteMediaListEntry(std::string accessToken, std::int64_t entryId);

    struct Shared;  // the client and the waits, kept alive by calls in flight

private:
    std::shared_ptr<const Shared> m_shared;
};

}  // namespace zelvik::app

// The app's client of TMDB's REST API version 3: home lists, discover, multi search, title
// details, season episodes, people and genre names, read into the catalogue records.
#pragma once

#include "core/api/api_client_factory.hpp"
#include "core/models/media_details.hpp"
#include "core/models/person_details.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

struct ServiceConfig;

struct DiscoverQuery {
    std::vector<std::int64_t> genreIds;
    std::string mediaType = "movie";  // "tv" asks for series; anything else for films
    int page = 1;
    std::string sortBy;  // empty: "popularity.desc"
    std::optional<int> year;
    std::optional<std::string> originCountry;     // none, empty or "ALL": no filter
    std::optional<std::string> originalLanguage;  // likewise
    std::shared_ptr<CancelToken> cancelToken;
};

// Operations copy what they need when called, so a service may be dropped while they run.
// The list operations, discover, search, details and season episodes fail with an exception
// (transport, status, cancellation, a reply of the wrong shape, an entry its reader refuses);
// without a read token every operation fails with "TMDB read token is not configured", unsent.
class TmdbService {
public:
    static constexpr const char* kTokenMissing = "TMDB read token is not configured";

    // `language` goes with every request ("en-US", "vi-VN", "zh-CN").
    TmdbService(const ServiceConfig& config, std::string language, RetryHooks retryHooks = {});

    // "zh" gives "zh-CN", "vi" gives "vi-VN", anything else "en-US".
    static std::string languageFor(const std::string& localeCode);
    const std::string& language() const { return m_language; }

    QCoro::Task<std::vector<MediaItem>> getTrending();
    QCoro::Task<std::vector<MediaItem>> getPopularMovies();
    QCoro::Task<std::vector<MediaItem>> getTopRatedMovies();
    QCoro::Task<std::vector<MediaItem>> getNowPlayingMovies();
    QCoro::Task<std::vector<MediaItem>> getPopularTv();
    QCoro::Task<std::vector<MediaItem>> getByGenre(std::int64_t genreId);
    QCoro::Task<std::vector<MediaItem>> discover(DiscoverQuery query);
    // Films and series with artwork; a blank query answers nothing, unsent.
    QCoro::Task<std::vector<MediaItem>> searchMulti(std::string query, std::shared_ptr<CancelToken> cancelToken = nullptr);
    // `mediaType` "movie" or "tv"; anything else fails unsent.
    QCoro::Task<MediaDetails> getDetails(std::int64_t id, std::string mediaType);
    QCoro::Task<std::vector<TvEpisode>> getTvSeasonEpisodes(std::int64_t seriesId, std::int64_t seasonNumber);
    // None on any failure.
    QCoro::Task<std::optional<PersonDetails>> getPersonDetails(std::int64_t personId);
    // Genre id to name; empty on any failure.
    QCoro::Task<std::map<std::int64_t, std::string>> getGenres(std::string mediaType);

private:
    std::string m_language;
    ApiClient m_client;
    bool m_configured;
};

}  // namespace zelvik::app

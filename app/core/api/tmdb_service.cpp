/*
 * Reads titles, details, episodes, people and genres from TMDB's JSON API into the app's models.
 * The service's methods hand a copy of the client and their arguments to free coroutines, which
 * check the token, fetch through getObject and read the reply. None of these coroutines refers to
 * the service itself, so a task can outlive it. A failed main request for lists, search, details
 * or episodes reaches the awaiting caller; for people and genres it is logged and answered with
 * none or an empty map.
 */
#include "core/api/tmdb_service.hpp"

#include "core/constants/service_config.hpp"
#include "core/models/json_fields.hpp"
#include "core/models/json_text.hpp"

#include <QDebug>

#include <boost/json.hpp>

#include <algorithm>
#include <set>
#include <span>
#include <stdexcept>

namespace zelvik::app {

namespace json = boost::json;

namespace {

constexpr std::size_t kPageSize = 20;
constexpr std::size_t kMaxRecommendations = 40;

bool hasArtwork(const MediaItem& item) { return item.posterPath || item.backdropPath; }

void requireToken(bool configured) {
    // Called inside the coroutines, so the throw surfaces when the task is awaited, not when the
    // service method is called.
    if (!configured) throw std::runtime_error(TmdbService::kTokenMissing);
}

void requireMediaType(const std::string& mediaType) {
    // The text becomes part of the request path, so it is held to the two words the paths are
    // built for.
    if (mediaType != "movie" && mediaType != "tv") throw std::invalid_argument("TMDB media type must be movie or tv");
}

json::object replyObject(const ApiResponse& response) {
    // Parses straight from the body's bytes. Malformed or empty text throws, as does a reply whose
    // root is an array or a plain value.
    json::value body = json::parse(std::string_view(response.body.constData(), static_cast<size_t>(response.body.size())));
    if (!body.is_object()) throw std::invalid_argument("TMDB reply is not a JSON object");
    return std::move(body.get_object());
}

QCoro::Task<json::object> getObject(ApiClient client, QString path, QueryParameters query = {},
                                    std::shared_ptr<CancelToken> cancelToken = nullptr) {
    // The parameters come by value because the coroutine's frame must own them across the wait; a
    // reference could dangle.
    auto fetching = client.get(std::move(path), std::move(query), std::move(cancelToken));
    ApiResponse response = co_await fetching;
    co_return replyObject(response);
}

// The first kMaxListEntries entries of a reply's list; the rest is never read.
std::span<const json::value> listHead(const json::array& list) {
    // The span points into `list` and copies nothing, so the reply must outlive it.
    return {list.data(), std::min(list.size(), kMaxListEntries)};
}

// Every entry of the reply's "results" (none when absent), read with `defaultType`.
std::vector<MediaItem> readResults(const json::object& reply, const std::string& defaultType) {
    std::vector<MediaItem> items;
    const json::array* results = JsonFields(reply, "TMDB reply").optArray("results");
    if (!results) return items;
    for (const auto& entry : listHead(*results))
        items.push_back(MediaItem::fromJson(asObject(entry, "TMDB result"), defaultType));
    return items;
}

std::vector<MediaItem> withArtwork(std::vector<MediaItem> items) {
    std::erase_if(items, [](const MediaItem& item) { return !hasArtwork(item); });
    return items;
}

// The object entries of `section`."results" (other entries skipped, a missing list gives none).
std::vector<MediaItem> relatedTitles(const json::object& reply, const char* section, const std::string& defaultType) {
    std::vector<MediaItem> items;
    // Each level is tested by hand, so a section that is absent or of another type gives an empty
    // list and does not fail the whole details reply.
    auto sectionIt = reply.find(section);
    if (sectionIt == reply.end() || !sectionIt->value().is_object()) return items;
    const json::object& page = sectionIt->value().get_object();
    auto results = page.find("results");
    if (results == page.end() || !results->value().is_array()) return items;
    for (const auto& entry : listHead(results->value().get_array()))
        if (entry.is_object()) items.push_back(MediaItem::fromJson(entry.get_object(), defaultType));
    return items;
}

std::optional<std::string> nonEmptyText(const json::value* v) {
    // Absent, not a string and empty all become none, so the caller can fall back to another field
    // with one test.
    if (v && v->is_string() && !v->get_string().empty()) return std::string(v->get_string());
    return std::nullopt;
}

QCoro::Task<std::vector<MediaItem>> fetchList(ApiClient client, bool configured, QString path,
                                              QueryParameters query, std::string defaultType, bool artworkOnly,
                                              std::shared_ptr<CancelToken> cancelToken = nullptr) {
    requireToken(configured);
    auto fetching = getObject(std::move(client), std::move(path), std::move(query), std::move(cancelToken));
    json::object reply = co_await fetching;
    std::vector<MediaItem> items = readResults(reply, defaultType);
    co_return artworkOnly ? withArtwork(std::move(items)) : items;
}

QCoro::Task<std::vector<MediaItem>> fetchSearch(ApiClient client, bool configured, std::string query,
                                                std::shared_ptr<CancelToken> cancelToken) {
    // A blank query answers an empty list before the token check, so it is no error even without a
    // token. The unsigned char parameter matters: isspace is undefined for most negative values,
    // and UTF-8 bytes can be negative as plain char.
    const auto blank = std::find_if_not(query.begin(), query.end(), [](unsigned char c) { return std::isspace(c); });
    if (blank == query.end()) co_return std::vector<MediaItem>{};
    requireToken(configured);
    QueryParameters parameters{{"query", QString::fromStdString(query)}, {"page", 1}, {"include_adult", false}};
    auto fetching = getObject(std::move(client), "/search/multi", std::move(parameters), std::move(cancelToken));
    json::object reply = co_await fetching;
    std::vector<MediaItem> items;
    if (const json::array* results = JsonFields(reply, "TMDB reply").optArray("results")) {
        for (const auto& entry : listHead(*results)) {
            const json::object& object = asObject(entry, "TMDB result");
            auto type = object.find("media_type");
            // Multi search mixes people with titles. An entry without a type, or of type "person",
            // is passed over, and the rest must also have a picture, so fewer items can come back
            // than the reply listed.
            if (type == object.end() || !type->value().is_string()) continue;
            if (type->value().get_string() != "movie" && type->value().get_string() != "tv") continue;
            MediaItem item = MediaItem::fromJson(object);
            if (hasArtwork(item)) items.push_back(std::move(item));
        }
    }
    co_return items;
}

QCoro::Task<MediaDetails> fetchDetails(ApiClient client, bool configured, std::int64_t id, std::string mediaType) {
    requireToken(configured);
    requireMediaType(mediaType);
    const QString path = QStringLiteral("/%1/%2").arg(QString::fromStdString(mediaType)).arg(id);
    // One request brings five related blocks along. The client is copied here, not moved, because
    // the second recommendations page needs it again.
    auto fetching = getObject(client, path, {{"append_to_response", "videos,credits,recommendations,similar,external_ids"}});
    const json::object reply = co_await fetching;

    MediaDetails details;
    details.item = MediaItem::fromJson(reply, mediaType);
    const JsonFields fields(reply, "MediaDetails");
    if (const json::object* videos = fields.optObject("videos")) {
        if (const json::array* results = JsonFields(*videos, "MediaDetails.videos").optArray("results"))
            for (const auto& v : listHead(*results)) details.videos.push_back(VideoItem::fromJson(asObject(v, "TMDB video")));
    }
    if (const json::object* credits = fields.optObject("credits")) {
        if (const json::array* cast = JsonFields(*credits, "MediaDetails.credits").optArray("cast")) {
            for (std::size_t i = 0; i < cast->size() && i < 12; ++i)
                details.cast.push_back(CastItem::fromJson(asObject((*cast)[i], "TMDB cast entry")));
        }
    }

    std::vector<MediaItem> recommendations = relatedTitles(reply, "recommendations", mediaType);
    // Twenty usable entries suggest a further page; with 19 or fewer there is no second request.
    if (recommendations.size() == kPageSize) {
        try {
            // This page only adds to the list, so its failure is logged and the first 20 titles
            // stand.
            auto second = getObject(client, path + QStringLiteral("/recommendations"), {{"page", 2}});
            const json::object page = co_await second;
            // The page has its results at the top level; wrapping it under the section name lets
            // relatedTitles read it like an appended block.
            for (auto& item : relatedTitles(json::object{{"recommendations", page}}, "recommendations", mediaType))
                recommendations.push_back(std::move(item));
        } catch (const std::exception& e) {
            qDebug().noquote() << "[tmdb] Second recommendations page failed:" << e.what();
        }
    }
    const std::vector<MediaItem> similar = relatedTitles(reply, "similar", mediaType);
    // Starting with the title's own id keeps it out of its own recommendations.
    std::set<std::int64_t> seen{details.item.id};
    auto take = [&](const std::vector<MediaItem>& from, std::size_t limit) {
        for (std::size_t i = 0; i < from.size() && i < limit && details.recommendations.size() < kMaxRecommendations; ++i) {
            const MediaItem& item = from[i];
            // The poster test comes first, so an entry without one does not use up its id, and a
            // later duplicate with a poster can still be taken.
            if (item.posterPath && seen.insert(item.id).second) details.recommendations.push_back(item);
        }
    };
    // Recommendations go first and similar titles fill what is left. With 40 distinct
    // recommendations of which 6 lack a poster, 34 are taken, and similar adds at most 6 from its
    // first 20 entries.
    take(recommendations, kMaxRecommendations);
    take(similar, kPageSize);

    if (mediaType == "tv") {
        // A missing count becomes 1, a negative one 0, and a huge one is cut to the list cap.
        details.numberOfSeasons = std::clamp<std::int64_t>(fields.optInt("number_of_seasons").value_or(1), 0,
                                                           std::int64_t(kMaxListEntries));
        if (const json::array* seasons = fields.optArray("seasons")) {
            for (const auto& s : listHead(*seasons)) {
                TvSeasonInfo season = TvSeasonInfo::fromJson(asObject(s, "TMDB season"));
                // TMDB keeps a series' specials under season 0; they are left out.
                if (season.seasonNumber > 0) details.seasons.push_back(std::move(season));
            }
        }
    }
    details.imdbId = nonEmptyText(fields.present("imdb_id"));
    // For a series the id comes in the appended external_ids block, so that is tried when the
    // top-level field gives none. Both may lack it, and imdbId then stays empty.
    if (!details.imdbId) {
        if (auto external = reply.find("external_ids"); external != reply.end() && external->value().is_object())
            details.imdbId = nonEmptyText(JsonFields(external->value().get_object(), "external_ids").present("imdb_id"));
    }
    details.status = fields.optText("status");
    co_return details;
}

QCoro::Task<std::vector<TvEpisode>> fetchEpisodes(ApiClient client, bool configured, std::int64_t seriesId,
                                                  std::int64_t seasonNumber) {
    requireToken(configured);
    auto fetching = getObject(std::move(client), QStringLiteral("/tv/%1/season/%2").arg(seriesId).arg(seasonNumber));
    const json::object reply = co_await fetching;
    std::vector<TvEpisode> episodes;
    // At most the first kMaxEpisodes entries are read. A reply without the list gives an empty
    // result, while a failed request throws.
    if (const json::array* list = JsonFields(reply, "TMDB season").optArray("episodes"))
        for (std::size_t i = 0; i < list->size() && i < std::size_t(kMaxEpisodes); ++i)
            episodes.push_back(TvEpisode::fromJson(asObject((*list)[i], "TMDB episode")));
    co_return episodes;
}

QCoro::Task<std::optional<PersonDetails>> fetchPerson(ApiClient client, bool configured, std::int64_t personId) {
    // The block covers the token check, the request and the reading, so a std::exception from any
    // of them ends as none with a log line.
    try {
        requireToken(configured);
        auto fetching = getObject(std::move(client), QStringLiteral("/person/%1").arg(personId),
                                  {{"append_to_response", "combined_credits"}});
        const json::object reply = co_await fetching;
        co_return PersonDetails::fromJson(reply);
    } catch (const std::exception& e) {
        qDebug().noquote() << "[tmdb] Person" << personId << "failed:" << e.what();
    }
    co_return std::nullopt;
}

QCoro::Task<std::map<std::int64_t, std::string>> fetchGenres(ApiClient client, bool configured, std::string mediaType) {
    std::map<std::int64_t, std::string> names;
    try {
        requireToken(configured);
        requireMediaType(mediaType);
        auto fetching = getObject(std::move(client), QStringLiteral("/genre/%1/list").arg(QString::fromStdString(mediaType)));
        const json::object reply = co_await fetching;
        if (const json::array* genres = JsonFields(reply, "TMDB genres").optArray("genres")) {
            for (const auto& g : *genres) {
                const JsonFields genre(asObject(g, "TMDB genre"), "TMDB genre");
                names[genre.requiredInt("id")] = genre.text("name", "");
            }
        }
        co_return names;
    } catch (const std::exception& e) {
        qDebug().noquote() << "[tmdb] Genres of" << QString::fromStdString(mediaType) << "failed:" << e.what();
    }
    // A fresh empty map, not `names`: when the third entry cannot be read, the two before it are
    // not returned as if they were the full list.
    co_return std::map<std::int64_t, std::string>{};
}

ApiClient makeClient(const ServiceConfig& config, const std::string& language, RetryHooks hooks) {
    ApiClientOptions options;
    options.baseUrl = QString::fromStdString(config.tmdbApiUrl);
    options.headers = {{"Authorization", QByteArray("Bearer ") + QByteArray::fromStdString(config.tmdbReadToken)},
                       {"Content-Type", "application/json"},
                       {"Accept", "application/json"}};
    // A base parameter, merged into every request of this client; a change of language therefore
    // needs a new service.
    options.queryParameters = {{"language", QString::fromStdString(language)}};
    options.retryHooks = std::move(hooks);
    return ApiClientFactory::create(std::move(options));
}

}  // namespace

TmdbService::TmdbService(const ServiceConfig& config, std::string language, RetryHooks retryHooks)
    : m_language(std::move(language)),
      m_client(makeClient(config, m_language, std::move(retryHooks))),
      m_configured(isReadTokenShaped(config.tmdbReadToken)) {}

std::string TmdbService::languageFor(const std::string& localeCode) {
    // Exact matches only: a code such as "zh_TW" gets "en-US".
    if (localeCode == "zh") return "zh-CN";
    if (localeCode == "vi") return "vi-VN";
    return "en-US";
}

QCoro::Task<std::vector<MediaItem>> TmdbService::getTrending() {
    // The list mixes films and series, so "movie" is only the default type handed on. Items
    // without any picture are dropped.
    return fetchList(m_client, m_configured, "/trending/all/day", {}, "movie", true);
}

QCoro::Task<std::vector<MediaItem>> TmdbService::getPopularMovies() {
    // Unlike in trending, items without artwork stay in this list and in the three below.
    return fetchList(m_client, m_configured, "/movie/popular", {{"page", 1}}, "movie", false);
}

QCoro::Task<std::vector<MediaItem>> TmdbService::getTopRatedMovies() {
    return fetchList(m_client, m_configured, "/movie/top_rated", {{"page", 1}}, "movie", false);
}

QCoro::Task<std::vector<MediaItem>> TmdbService::getNowPlayingMovies() {
    return fetchList(m_client, m_configured, "/movie/now_playing", {{"page", 1}}, "movie", false);
}

QCoro::Task<std::vector<MediaItem>> TmdbService::getPopularTv() {
    return fetchList(m_client, m_configured, "/tv/popular", {{"page", 1}}, "tv", false);
}

QCoro::Task<std::vector<MediaItem>> TmdbService::getByGenre(std::int64_t genreId) {
    // The media type stays at DiscoverQuery's default.
    DiscoverQuery query;
    query.genreIds = {genreId};
    query.sortBy = "popularity.desc";
    return discover(std::move(query));
}

QCoro::Task<std::vector<MediaItem>> TmdbService::discover(DiscoverQuery query) {
    const bool tv = query.mediaType == "tv";
    const QString sortBy = query.sortBy.empty() ? QStringLiteral("popularity.desc") : QString::fromStdString(query.sortBy);
    QueryParameters parameters{{"page", query.page}, {"include_adult", false}, {"include_video", true}, {"sort_by", sortBy}};
    if (!query.genreIds.empty()) {
        QStringList ids;
        for (std::int64_t id : query.genreIds) ids.push_back(QString::number(id));
        // A comma asks for titles that have all the genres: ids 28 and 12 give "28,12".
        parameters.emplace_back("with_genres", ids.join(QLatin1Char(',')));
    }
    // Sorted by average alone, a title with a single top vote could lead the list, so at least 100
    // votes are asked for.
    if (sortBy == QLatin1String("vote_average.desc")) parameters.emplace_back("vote_count.gte", 100);
    // 1900 and earlier count as no year. Films and series name the year parameter differently.
    if (query.year && *query.year > 1900)
        parameters.emplace_back(tv ? "first_air_date_year" : "primary_release_year", *query.year);
    auto filter = [&](const char* key, const std::optional<std::string>& value) {
        // None, empty and "ALL" each mean no restriction, so no parameter is added.
        if (value && !value->empty() && *value != "ALL") parameters.emplace_back(key, QString::fromStdString(*value));
    };
    filter("with_origin_country", query.originCountry);
    filter("with_original_language", query.originalLanguage);
    // The parameters are moved away here, so every filter must be added above this call.
    return fetchList(m_client, m_configured, tv ? "/discover/tv" : "/discover/movie", std::move(parameters),
                     tv ? "tv" : query.mediaType, true, std::move(query.cancelToken));
}

QCoro::Task<std::vector<MediaItem>> TmdbService::searchMulti(std::string query, std::shared_ptr<CancelToken> cancelToken) {
    return fetchSearch(m_client, m_configured, std::move(query), std::move(cancelToken));
}

QCoro::Task<MediaDetails> TmdbService::getDetails(std::int64_t id, std::string mediaType) {
    return fetchDetails(m_client, m_configured, id, std::move(mediaType));
}

QCoro::Task<std::vector<TvEpisode>> TmdbService::getTvSeasonEpisodes(std::int64_t seriesId, std::int64_t seasonNumber) {
    return fetchEpisodes(m_client, m_configured, seriesId, seasonNumber);
}

QCoro::Task<std::optional<PersonDetails>> TmdbService::getPersonDetails(std::int64_t personId) {
    return fetchPerson(m_client, m_configured, personId);
}

QCoro::Task<std::map<std::int64_t, std::string>> TmdbService::getGenres(std::string mediaType) {
    // An empty map can mean a failed request as well as an empty list; the log tells which.
    return fetchGenres(m_client, m_configured, std::move(mediaType));
}

}  // namespace zelvik::app

/*
 * Finds a title on a video source's catalogue and answers which catalogue id a source should use.
 * A lookup takes the catalogue source's id, asks the engine for the best match, registers a hit
 * with the anime service and returns it under the video source's id, the key by which
 * AnimeEpisodesState keeps its matches.
 */
#include "core/anime/anime_episodes.hpp"

#include "core/services/hianime_service.hpp"
#include "core/services/zelvik_engine_client.hpp"

#include <boost/json.hpp>

namespace zelvik::app {

namespace json = boost::json;

std::optional<AnimeProviderMatch> AnimeEpisodesState::matchFor(const std::string& videoSourceId) const {
    if (const auto it = matches.find(videoSourceId); it != matches.end()) return it->second;
    // The fallback needs an empty map: with primary id "42" and no matches "artemis" gets "42",
    // but one match for any other source is enough to make this none.
    if (matches.empty() && videoSourceId == "artemis" && !primaryId.empty())
        return AnimeProviderMatch{"artemis", primaryId, {}};
    return std::nullopt;
}

// Null means no lookup exists, while an entry with an empty value means one is loading or has
// failed. The pointer stays valid until that query is removed.
const AnimeEpisodesFamily::Entry* AnimeEpisodesFamily::find(const AnimeEpisodesQuery& query) const {
    const auto it = m_entries.find(query);
    return it == m_entries.end() ? nullptr : &it->second;
}

std::string resolveAnimeCatalogTarget(const std::vector<engine_binding::SourceDto>&, const std::string& videoSourceId) {
    return videoSourceId + "_catalog";
}

// The engine is held by a shared pointer across the wait, but the service is only a reference and
// must outlive the task.
QCoro::Task<std::optional<AnimeProviderMatch>> lookupAnimeCatalogMatch(std::string catalogSourceId,
                                                                       std::shared_ptr<ZelvikEngineClient> engine,
                                                                       const HiAnimeService& service,
                                                                       std::optional<std::string> romajiTitle,
                                                                       std::string title, std::string videoSourceId) {
    if (!engine) co_return std::nullopt;
    json::object params{{"mode", "searchBestMatch"}, {"title", title}};
    if (romajiTitle) params["romajiTitle"] = *romajiTitle;
    try {
        const json::value reply = co_await engine->invokeSource(catalogSourceId, std::move(params));
        const auto* map = reply.if_object();
        const auto* id = map ? map->if_contains("id") : nullptr;
        // A reply that is no object, or whose id is missing or null, ends as an empty id and so as
        // no match.
        const std::string catalogId = id && !id->is_null() ? engine_binding::textForm(*id) : std::string();
        if (catalogId.empty()) co_return std::nullopt;
        std::optional<std::string> foundTitle;
        if (const auto* t = map->if_contains("title"); t && !t->is_null()) foundTitle = engine_binding::textForm(*t);
        // Registration runs inside the try, so if it throws, the lookup also logs the error and
        // returns none.
        service.registerCatalogMatch(catalogId, catalogSourceId, foundTitle);
        co_return AnimeProviderMatch{videoSourceId, catalogId, {}};
    } catch (const std::exception& e) {
        engineLog("[animeEpisodesProvider] Failed to query " + catalogSourceId + ": " + e.what());
    }
    co_return std::nullopt;
}

}  // namespace zelvik::app

/*
 * Reads TMDB episode and season objects into records and formats an episode's running time and
 * still address. Absent fields get defaults, except an episode's id, which is required.
 */
#include "core/models/tv_episode.hpp"

#include "core/constants/tmdb_config.hpp"
#include "core/models/json_fields.hpp"
#include "core/models/json_text.hpp"

#include <algorithm>

namespace zelvik::app {

TvEpisode TvEpisode::fromJson(const boost::json::object& json) {
    const JsonFields f(json, "TvEpisode");
    TvEpisode e;
    e.id = f.requiredInt("id");
    e.episodeNumber = f.optInt("episode_number").value_or(1);
    e.seasonNumber = f.optInt("season_number").value_or(1);
    e.name = f.text("name", "Episode");
    e.overview = f.text("overview", "");
    e.stillPath = f.optText("still_path");
    e.voteAverage = f.optNumber("vote_average").value_or(0);
    e.runtime = f.optInt("runtime");
    return e;
}

std::string TvEpisode::formattedRuntime() const {
    // Zero counts as unknown. Longer times are not split into hours: 125 gives "125m".
    if (!runtime || *runtime == 0) return {};
    return std::to_string(*runtime) + "m";
}

std::string TvEpisode::stillUrl() const {
    return TmdbConfig::imageUrl(stillPath, "w500", "/500x280/1E1E1E/808080", "No+Preview");
}

// The episode count is held between 0 and kMaxEpisodes, so a missing or negative count gives 0 and
// an oversized one gives the limit.
TvSeasonInfo TvSeasonInfo::fromJson(const boost::json::object& json) {
    const JsonFields f(json, "TvSeasonInfo");
    return TvSeasonInfo{f.optInt("season_number").value_or(1), f.text("name", "Season"),
                        std::clamp<std::int64_t>(f.optInt("episode_count").value_or(0), 0, kMaxEpisodes)};
}

}  // namespace zelvik::app

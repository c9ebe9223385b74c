// A series' episode and season records, as TMDB answers them.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace zelvik::app {

struct TvEpisode {
    std::int64_t id = 0;
    std::int64_t episodeNumber = 1;
    std::int64_t seasonNumber = 1;
    std::string name;
    std::string overview;
    std::optional<std::string> stillPath;
    double voteAverage = 0;
    std::optional<std::int64_t> runtime;  // minutes

    // Throws std::invalid_argument when "id" is missing or a value has the wrong type.
    static TvEpisode fromJson(const boost::json::object& json);
    // "42m"; empty without a running time.
    std::string formattedRuntime() const;
    std::string stillUrl() const;

    bool operator==(const TvEpisode&) const = default;
};

struct TvSeasonInfo {
    std::int64_t seasonNumber = 1;
    std::string name;
    std::int64_t episodeCount = 0;

    static TvSeasonInfo fromJson(const boost::json::object& json);
    bool operator==(const TvSeasonInfo&) const = default;
};

}  // namespace zelvik::app

// The catalogue item record shared by every list, row, card, favourite and history entry.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

struct MediaItem {
    std::int64_t id = 0;
    std::string title;
    std::string overview;
    std::optional<std::string> posterPath;
    std::optional<std::string> backdropPath;
    double voteAverage = 0;
    std::optional<std::string> releaseDate;
    std::string mediaType = "movie";
    std::vector<std::int64_t> genreIds;
    std::vector<std::string> genreNames;
    std::optional<std::int64_t> runtime;  // minutes
    std::optional<std::string> tagline;
    std::optional<std::string> romajiTitle;
    std::optional<std::string> originalLanguage;

    // The map form, which is also the stored and synchronised form.
    boost::json::object toMap() const;
    // Throws std::invalid_argument when a required key is missing or a value has the wrong type.
    static MediaItem fromMap(const boost::json::object& map);
    // A TMDB result object; "media_type" when present, else `defaultType`. Throws as fromMap.
    static MediaItem fromJson(const boost::json::object& json, const std::string& defaultType = "movie");

    std::string posterUrl() const;
    std::string backdropUrl() const;
    // The release date's part before its first "-"; empty without a date.
    std::string year() const;
    // One decimal ("7.5", "10.0"); "N/A" when not above 0.
    std::string formattedRating() const;
    // "45m", "2h 5m"; empty without a running time.
    std::string formattedDuration() const;

    bool operator==(const MediaItem&) const = default;
};

}  // namespace zelvik::app

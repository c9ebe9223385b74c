// One show of the Asian-drama catalogue, read from the edge content service's JSON.
#pragma once

#include "core/models/media_item.hpp"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvik::app {

struct AsianDramaShow {
    std::string slug;
    std::string url;  // the show's page on its source site
    std::string type = "drama";  // "movie" marks a film
    std::string title;
    std::optional<std::string> poster;
    std::optional<std::string> description;
    std::optional<std::string> synopsis;
    std::vector<std::string> genres;
    std::optional<std::string> year;
    std::optional<std::string> country;
    std::optional<std::int64_t> episodeCount;
    std::optional<std::int64_t> tmdbId;
    std::optional<std::string> tmdbTitle;
    std::optional<std::string> tmdbPoster;
    std::optional<std::string> tmdbBackdrop;
    std::optional<double> tmdbRating;

    // Throws std::invalid_argument when a value has the wrong type.
    static AsianDramaShow fromJson(const boost::json::object& json);

    // The TMDB title when it has any non-blank character, else the title without a trailing
    // " (YYYY)".
    std::string displayTitle() const;
    // The TMDB id when above 0, else a 31-bit FNV-1a hash of the slug (or the url) over its
    // UTF-16 code units; never 0.
    std::int64_t mediaItemId() const;
    MediaItem toMediaItem() const;

    bool operator==(const AsianDramaShow&) const = default;
};

// 32-bit FNV-1a over the UTF-16 code units of UTF-8 `text`.
std::uint32_t fnv1aUtf16(std::string_view text);

}  // namespace zelvik::app

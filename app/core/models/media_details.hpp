// The detail record of one title, with its videos, cast and related records. TMDB fills the
// catalogue fields; AniList fills the anime ones.
#pragma once

#include "core/models/media_item.hpp"
#include "core/models/tv_episode.hpp"

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

struct CastItem {
    std::int64_t id = 0;
    std::string name;
    std::string character;
    std::optional<std::string> profilePath;

    static CastItem fromJson(const boost::json::object& json);
    std::string profileUrl() const;
    bool operator==(const CastItem&) const = default;
};

struct VideoItem {
    std::string key;  // the video's id on its site
    std::string site;
    std::string type;

    static VideoItem fromJson(const boost::json::object& json);
    bool isYouTube() const;
    bool isTrailer() const;
    bool operator==(const VideoItem&) const = default;
};

struct AnimeCharacter {
    std::string name = "Unknown";
    std::optional<std::string> imageUrl;
    std::optional<std::string> voiceActorName;
    bool operator==(const AnimeCharacter&) const = default;
};

struct AnimeRelation {
    std::string relationType = "RELATED";
    MediaItem media;
    bool operator==(const AnimeRelation&) const = default;
};

struct AnimeNextAiring {
    std::int64_t episode = 0;
    std::int64_t airingAt = 0;  // epoch seconds, as AniList gives it
    bool operator==(const AnimeNextAiring&) const = default;
};

struct MediaDetails {
    MediaItem item;
    std::vector<VideoItem> videos;
    std::vector<CastItem> cast;
    std::vector<MediaItem> recommendations;
    std::vector<TvSeasonInfo> seasons;
    std::int64_t numberOfSeasons = 0;
    std::optional<std::string> romajiTitle;
    std::optional<std::int64_t> episodeCount;
    std::optional<std::string> format;
    std::optional<std::string> status;
    std::optional<std::int64_t> malId;
    std::optional<std::string> imdbId;
    std::vector<TvEpisode> animeEpisodes;
    std::vector<AnimeCharacter> characters;
    std::vector<AnimeRelation> relations;
    std::vector<std::string> studios;
    std::optional<AnimeNextAiring> nextAiring;
    std::optional<std::string> season;
    std::optional<std::int64_t> seasonYear;

    // Whether the status says the title can be watched, by its media type.
    bool isReleased() const;
    // The first YouTube trailer, else the first YouTube video, else the first video.
    std::optional<VideoItem> primaryTrailer() const;

    bool operator==(const MediaDetails&) const = default;
};

}  // namespace zelvik::app

// Starting one episode from the seasons section: which sources the player gets, or that there
// is nothing to play.
#pragma once

#include "core/models/asian_drama_show.hpp"
#include "core/models/media_details.hpp"
#include "core/models/playback_source.hpp"
#include "features/player/playback_sources.hpp"
#include "features/player/tv_player_state.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

struct EpisodeLaunchParams {
    std::string title;
    std::string mediaType;  // "anime" for an AniList title
    MediaItem item;
    std::vector<TvEpisode> episodes;  // the whole season (or anime)
    int episodeIndex = 0;
    std::optional<std::vector<PlaybackSource>> sources;
    PlaybackSource::StreamLoader fallbackResolver;
    std::optional<std::int64_t> malId;
    std::optional<std::int64_t> tmdbId;
    std::optional<std::chrono::milliseconds> initialPosition;
    std::optional<int> totalEpisodes;
};

// None when there is neither a source nor a fallback: the caller tells the user. `dramaShows`
// are the series' drama matches read now (empty while unknown).
std::optional<EpisodeLaunchParams> planEpisodeLaunch(const PlaybackSourcesContext& context,
                                                     const std::optional<std::vector<PlaybackSource>>& animeSources,
                                                     const MediaDetails& details, int episodeIndex,
                                                     std::vector<TvEpisode> episodes,
                                                     const std::vector<AsianDramaShow>& dramaShows,
                                                     int preferredIndex,
                                                     const PlaybackSource::StreamLoader& fallbackResolver,
                                                     std::optional<std::chrono::milliseconds> initialPosition = {});

// The TV player for a launch: no subtitle, start position or runtime check, so the player
// resumes the episode from its own stored position.
TvPlayerParams tvPlayerParamsFor(EpisodeLaunchParams params);

}  // namespace zelvik::app

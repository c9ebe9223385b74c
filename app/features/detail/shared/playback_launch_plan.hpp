// What the title page's play buttons hand the player: the ordered sources of a film, and for a
// series or an anime the episode list, the episode to start with and where to resume.
#pragma once

#include "core/anime/anime_episodes.hpp"
#include "core/models/asian_drama_show.hpp"
#include "core/models/media_details.hpp"
#include "core/models/playback_source.hpp"
#include "features/player/anime_sources.hpp"
#include "features/player/tv_player_state.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace zelvik::app {

struct SeriesProgress;

struct PlaybackLaunchPlan {
    std::vector<TvEpisode> episodes;
    int startIndex = 0;
    std::vector<PlaybackSource> sources;  // never empty
    std::optional<std::chrono::milliseconds> startPosition;
};

struct AnimePlaybackLaunchPlan {
    std::vector<TvEpisode> episodes;
    int startIndex = 0;
    std::vector<PlaybackSource> sources;  // may be empty when there is a fallback
    std::optional<std::chrono::milliseconds> startPosition;
    PlaybackSource::StreamLoader fallbackResolver;
    std::optional<std::int64_t> malId;
    std::optional<int> totalEpisodes;
};

// The series' sources put in order by the preferred index read now; none when there are none.
// Playback starts at the episode numbered `episodeNumber` at `resumeMs` (none below 1 ms); when
// the list lacks that episode it starts at the first one from its own stored position.
std::optional<PlaybackLaunchPlan> buildPlaybackLaunchPlan(const PlaybackSourcesContext& context,
                                                          const std::vector<AsianDramaShow>& dramaShows,
                                                          std::vector<TvEpisode> episodes,
                                                          std::optional<std::int64_t> resumeMs,
                                                          const std::function<int()>& preferredIndex,
                                                          std::int64_t episodeNumber, std::int64_t seriesId);

// `progress` is the anime's saved progress read now (ignored with `startOver`); the catalogue
// lookup's state is the one the context finds for `query`, not waited for. None when there is
// neither a source nor a fallback.
std::optional<AnimePlaybackLaunchPlan> buildAnimePlaybackLaunchPlan(const AnimeSourcesContext& context,
                                                                    const AnimeEpisodesQuery& query,
                                                                    const std::optional<MediaDetails>& details,
                                                                    const MediaItem& item,
                                                                    std::optional<SeriesProgress> progress,
                                                                    const std::function<int()>& preferredIndex,
                                                                    bool startOver = false);

// The player's parameters for each play button.
TvPlayerParams moviePlayerParams(const MediaItem& item, const std::optional<MediaDetails>& details,
                                 std::vector<PlaybackSource> orderedSources);
TvPlayerParams seriesPlayerParams(const MediaItem& item, PlaybackLaunchPlan plan);
TvPlayerParams animePlayerParams(const MediaItem& item, const std::optional<MediaDetails>& details,
                                 AnimePlaybackLaunchPlan plan);

}  // namespace zelvik::app

/*
 * Decides what the player gets when one episode is started, and copies that into the player's
 * parameters. planEpisodeLaunch fills the common fields, then splits by media type: AniList titles
 * use the sources handed in, other titles build theirs from the context and the drama matches.
 * With neither a source nor a fallback it returns nothing; otherwise its result can go on to
 * tvPlayerParamsFor.
 */
#include "features/detail/shared/episode_launch.hpp"

#include "features/player/playback_source.hpp"

namespace zelvik::app {

std::optional<EpisodeLaunchParams> planEpisodeLaunch(const PlaybackSourcesContext& context,
                                                     const std::optional<std::vector<PlaybackSource>>& animeSources,
                                                     const MediaDetails& details, int episodeIndex,
                                                     std::vector<TvEpisode> episodes,
                                                     const std::vector<AsianDramaShow>& dramaShows,
                                                     int preferredIndex,
                                                     const PlaybackSource::StreamLoader& fallbackResolver,
                                                     std::optional<std::chrono::milliseconds> initialPosition) {
    const MediaItem& item = details.item;
    EpisodeLaunchParams p;
    p.title = item.title;
    p.mediaType = item.mediaType == "anilist" ? "anime" : item.mediaType;
    p.item = item;
    p.episodeIndex = episodeIndex;
    p.malId = details.malId;
    p.initialPosition = initialPosition;
    if (details.episodeCount) p.totalEpisodes = static_cast<int>(*details.episodeCount);
    if (item.mediaType == "anilist") {
        // An anime can carry both ready sources and the fallback; the fallback alone is enough
        // when the list is missing or empty.
        if (animeSources && !animeSources->empty()) {
            p.sources = orderPlaybackSources(*animeSources, preferredIndex);
            p.fallbackResolver = fallbackResolver;
        } else if (fallbackResolver) {
            p.fallbackResolver = fallbackResolver;
        } else {
            return std::nullopt;
        }
    } else {
        p.tmdbId = item.id;
        // Here the fallback wins: with one given, no sources are built and p.sources stays unset.
        if (fallbackResolver) {
            p.fallbackResolver = fallbackResolver;
        } else {
            // Reads episodes, so it has to run before they are moved into p below.
            auto sources = orderPlaybackSources(buildEpisodeSources(context, dramaShows, episodes, item.id), preferredIndex);
            if (sources.empty()) return std::nullopt;
            p.sources = std::move(sources);
        }
    }
    p.episodes = std::move(episodes);
    return p;
}

// Takes the launch by value and moves its parts out; initialPosition is the one field not passed
// on.
TvPlayerParams tvPlayerParamsFor(EpisodeLaunchParams params) {
    TvPlayerParams p;
    p.title = std::move(params.title);
    p.mediaType = std::move(params.mediaType);
    p.item = std::move(params.item);
    p.episodes = std::move(params.episodes);
    p.initialEpisodeIndex = params.episodeIndex;
    p.fallbackResolver = std::move(params.fallbackResolver);
    p.sources = std::move(params.sources);
    p.malId = params.malId;
    p.tmdbId = params.tmdbId;
    p.totalEpisodes = params.totalEpisodes;
    return p;
}

}  // namespace zelvik::app

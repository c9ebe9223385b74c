/*
 * Builds what the play buttons need in two steps: a plan with sources, start episode and resume
 * position, then the player's parameters from that plan. Series and anime each have a plan builder
 * that returns nothing when there is nothing to play; a film goes straight to its parameters with
 * sources already ordered. The plans are passed by value, so their lists move on into the
 * parameters without a copy.
 */
#include "features/detail/shared/playback_launch_plan.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "features/player/playback_source.hpp"
#include "features/player/playback_sources.hpp"

#include <algorithm>

namespace zelvik::app {

std::optional<PlaybackLaunchPlan> buildPlaybackLaunchPlan(const PlaybackSourcesContext& context,
                                                          const std::vector<AsianDramaShow>& dramaShows,
                                                          std::vector<TvEpisode> episodes,
                                                          std::optional<std::int64_t> resumeMs,
                                                          const std::function<int()>& preferredIndex,
                                                          std::int64_t episodeNumber, std::int64_t seriesId) {
    // Points into episodes, so its index has to be worked out before the list is moved into the
    // plan.
    const auto found = std::find_if(episodes.begin(), episodes.end(),
                                    [&](const TvEpisode& e) { return e.episodeNumber == episodeNumber; });
    auto sources = orderPlaybackSources(buildEpisodeSources(context, dramaShows, episodes, seriesId),
                                        preferredIndex ? preferredIndex() : 0);
    if (sources.empty()) return std::nullopt;
    PlaybackLaunchPlan plan;
    // A saved position belongs to its own episode: elsewhere it would seek into the wrong one.
    if (found != episodes.end()) {
        // When the number is not in the list, startIndex stays 0 and no start position is set.
        plan.startIndex = static_cast<int>(found - episodes.begin());
        if (resumeMs && *resumeMs >= 1) plan.startPosition = std::chrono::milliseconds(*resumeMs);
    }
    plan.episodes = std::move(episodes);
    plan.sources = std::move(sources);
    return plan;
}

std::optional<AnimePlaybackLaunchPlan> buildAnimePlaybackLaunchPlan(const AnimeSourcesContext& context,
                                                                    const AnimeEpisodesQuery& query,
                                                                    const std::optional<MediaDetails>& details,
                                                                    const MediaItem& item,
                                                                    std::optional<SeriesProgress> progress,
                                                                    const std::function<int()>& preferredIndex,
                                                                    bool startOver) {
    // Dropping the progress here clears both the start episode and the position, since both are
    // read from it below.
    if (startOver) progress.reset();
    AnimePlaybackLaunchPlan plan;
    // A film starts at index 0 without a start position, even when progress was saved. Missing
    // details count as not a film.
    const bool film = details && details->format == "MOVIE";
    if (!film && progress && progress->episodeNumber >= 1) {
        // The episode number only shows that the progress is usable; the start comes from the
        // saved index.
        plan.startIndex = static_cast<int>(progress->episodeIndex);
        if (progress->positionMs >= 1) plan.startPosition = std::chrono::milliseconds(progress->positionMs);
    }
    // Stays empty without a lookup function or without an entry for the query. The sources are
    // then built without it and no fallback resolver is made.
    std::optional<AnimeEpisodesState> state;
    if (context.findLookup)
        if (const auto* entry = context.findLookup(query)) state = entry->value;
    // Has to be filled before buildAnimeSources, which reads plan.episodes.
    if (details && !details->animeEpisodes.empty()) plan.episodes = details->animeEpisodes;
    const std::optional<std::int64_t> malId = details ? details->malId : std::nullopt;
    plan.sources = orderPlaybackSources(buildAnimeSources(context, item.id, query, state, plan.episodes, malId),
                                        preferredIndex ? preferredIndex() : 0);
    if (state) plan.fallbackResolver = buildArtemisFallbackResolver(context, state, malId);
    // An empty source list alone does not stop the launch: the fallback resolver is enough.
    if (plan.sources.empty() && !plan.fallbackResolver) return std::nullopt;
    plan.malId = malId;
    if (details && details->episodeCount) plan.totalEpisodes = static_cast<int>(*details->episodeCount);
    return plan;
}

TvPlayerParams moviePlayerParams(const MediaItem& item, const std::optional<MediaDetails>& details,
                                 std::vector<PlaybackSource> orderedSources) {
    TvPlayerParams p;
    p.title = item.title;
    p.mediaType = "movie";
    p.item = item;
    p.sources = std::move(orderedSources);
    p.tmdbId = item.id;
    // Without a known runtime the field keeps its default.
    if (details && details->item.runtime) p.expectedRuntimeMinutes = static_cast<int>(*details->item.runtime);
    return p;
}

// The plan carries no fallback, so its sources are all the player gets; buildPlaybackLaunchPlan
// makes sure there is at least one.
TvPlayerParams seriesPlayerParams(const MediaItem& item, PlaybackLaunchPlan plan) {
    TvPlayerParams p;
    p.title = item.title;
    p.mediaType = "tv";
    p.item = item;
    p.episodes = std::move(plan.episodes);
    p.initialEpisodeIndex = plan.startIndex;
    p.startPosition = plan.startPosition;
    p.sources = std::move(plan.sources);
    p.tmdbId = item.id;
    return p;
}

TvPlayerParams animePlayerParams(const MediaItem& item, const std::optional<MediaDetails>& details,
                                 AnimePlaybackLaunchPlan plan) {
    TvPlayerParams p;
    p.title = item.title;
    p.mediaType = "anime";
    p.item = item;
    p.episodes = std::move(plan.episodes);
    p.initialEpisodeIndex = plan.startIndex;
    p.startPosition = plan.startPosition;
    p.fallbackResolver = std::move(plan.fallbackResolver);
    // Left unset rather than set to an empty list. A plan from buildAnimePlaybackLaunchPlan then
    // has its fallback resolver.
    if (!plan.sources.empty()) p.sources = std::move(plan.sources);
    p.malId = plan.malId;
    if (details && details->item.runtime) p.expectedRuntimeMinutes = static_cast<int>(*details->item.runtime);
    p.totalEpisodes = plan.totalEpisodes;
    return p;
}

}  // namespace zelvik::app

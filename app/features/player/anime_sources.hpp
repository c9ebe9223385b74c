// An anime title as playback sources: each engine anime source finds the title on its own
// catalogue (the title page's lookup, else one lookup per source and build), turns an episode
// number into the provider's episode, and resolves or lists streams in the user's audio mode,
// then in the other. "artemis" can also be served by the anime source service.
#pragma once

#include "core/anime/anime_episodes.hpp"
#include "core/models/tv_episode.hpp"
#include "features/player/playback_sources.hpp"

#include <functional>
#include <stdexcept>

namespace zelvik::app {

class AppContainer;
class HiAnimeService;

// What anime source builders read of the app besides the engine.
struct AnimeSourcesContext {
    PlaybackSourcesContext playback;
    const HiAnimeService* hianime = nullptr;
    // The anime audio mode when a callback runs ("sub" or "dub").
    std::function<std::string()> audioMode;
    // The title page's lookup for a query, when one exists (its value may be none).
    std::function<const AnimeEpisodesFamily::Entry*(const AnimeEpisodesQuery&)> findLookup;
};
AnimeSourcesContext animeSourcesContext(AppContainer& app);

// A video source without a catalogue match: "No match for anime source <id>".
class NoAnimeCatalogMatch : public std::logic_error {
public:
    explicit NoAnimeCatalogMatch(const std::string& sourceId)
        : std::logic_error("No match for anime source " + sourceId) {}
};

// The sources that take the AniList id and the episode number directly.
bool isDirectAnimeSource(const std::string& sourceId);

std::vector<PlaybackSource> buildAnimeSources(const AnimeSourcesContext& context, std::int64_t anilistId,
                                              AnimeEpisodesQuery query, std::optional<AnimeEpisodesState> state,
                                              std::optional<std::vector<TvEpisode>> episodes,
                                              std::optional<std::int64_t> malId);

// A loader that plays the primary catalogue through the anime source service alone, always
// "sub"; empty without a lookup state.
PlaybackSource::StreamLoader buildArtemisFallbackResolver(const AnimeSourcesContext& context,
                                                          std::optional<AnimeEpisodesState> state,
                                                          std::optional<std::int64_t> malId);

}  // namespace zelvik::app

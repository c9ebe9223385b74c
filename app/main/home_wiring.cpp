/*
 * Connects the home to the container's services and lists. Library holders are passed as pointers,
 * while services sit behind callbacks that ask the container when they run. The callbacks keep the
 * container's address, so it must outlive whatever holds them.
 */
#include "main/home_wiring.hpp"

#include "core/services/iptv/iptv_service.hpp"
#include "core/services/sports/sports_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "features/home/providers/home_live_provider.hpp"
#include "features/home/providers/home_section_providers.hpp"
#include "main/app_container.hpp"

namespace zelvik::app {

IptvLaunch containerIptvLaunch(AppContainer& container, PlayerBuilder player) {
    return IptvLaunch{&IptvService::buildPlaybackSources,
                      [&container](IptvChannel channel) { return container.recentIptvChannels().record(std::move(channel)); },
                      std::move(player)};
}

HomeDependencies homeDependencies(AppContainer& container, IptvLaunch channels) {
    HomeDependencies home;
    AppContainer* c = &container;
    home.storage = &container.storage();
    home.favorites = &container.favorites();
    home.history = &container.history();
    home.recentChannels = &container.recentIptvChannels();
    // Deferred, because building the sections makes the TMDB client, the AniList client and the
    // drama service if they do not exist yet.
    home.sections = [c] {
        HomeSectionServices services;
        services.tmdb = &c->tmdb();
        services.trendingAnime = trendingAnimeFetch(c->anilistService());
        services.drama = c->asianDrama();
        return makeHomeSectionProviders(std::move(services));
    };
    home.liveSports = [c] { return fetchHomeLiveSports(c->sports()); };
    home.sportsSources = [c](const SportsEvent& event) { return c->sports().buildPlaybackSources(event); };
    // Captures only the player builder, not the container. launchPlayback takes the subtitle
    // before the title, the other way round from this callback.
    home.openLivePlayer = [player = channels.player](QQuickItem* context,
                                                     const std::function<std::vector<PlaybackSource>()>& sources,
                                                     QString title, std::optional<QString> subtitle,
                                                     std::optional<QString> emptyMessage) {
        launchPlayback(sources, context, player, std::move(subtitle), std::move(title), std::move(emptyMessage));
    };
    // Keeps its own copy of the launch, since the parameter ends with this function.
    home.openIptvChannel = [channels](QQuickItem* context, const IptvChannel& channel, const QString& noStreams) {
        openIptvChannel(channel, context, channels, noStreams);
    };
    return home;
}

HomeProviders* makeHomeProviders(AppContainer& container, HomeDependencies dependencies, QObject* parent) {
    auto* providers = new HomeProviders(std::move(dependencies), parent);
    // Joined before the object is returned, so the caller publishes providers that already follow
    // the AniList link.
    providers->followAnilist(container.anilistAuth(), container.anilistList());
    return providers;
}

}  // namespace zelvik::app

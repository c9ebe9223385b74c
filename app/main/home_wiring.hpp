// The home's view of the container: where its lists come from and how it leaves for the player.
#pragma once

#include "features/home/providers/home_screen_model.hpp"
#include "features/iptv/providers/iptv_provider.hpp"

namespace zelvik::app {

class AppContainer;

// The IPTV launch over the container: a channel's one source, the recent channels list, `player`.
IptvLaunch containerIptvLaunch(AppContainer& container, PlayerBuilder player);

// The home's dependencies: the library lists, the ten section requests (AniList's trending anime
// among them), the stages' live events, live events played through `channels.player` and IPTV
// channels opened through `channels`, as the IPTV page opens them.
HomeDependencies homeDependencies(AppContainer& container, IptvLaunch channels);

// The home's providers over `dependencies`, their AniList row following the container's link
// and list.
HomeProviders* makeHomeProviders(AppContainer& container, HomeDependencies dependencies, QObject* parent);

}  // namespace zelvik::app

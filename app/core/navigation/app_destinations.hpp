// The hubs of the navigation chrome and their entries in the two densities.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/theme/app_skin.hpp"

namespace zelvik::app {

class AppLocalizations;

enum class AppHubId {
    search, home, movies, tv, anime, asianDrama, catalog, sports, liveTv, live, myList,
    history, library, settings
};

std::string_view nameOf(AppHubId v);
std::string toString(AppHubId v);

struct NavDestinationSpec {
    AppHubId hubId;
    std::string icon;          // glyph name, drawn when the entry is not the current hub
    std::string selectedIcon;  // glyph name, drawn when it is
    std::string label;
};

std::vector<NavDestinationSpec> tvDestinationsFor(ResolvedNavDensity density,
                                                  const AppLocalizations& l10n);

}  // namespace zelvik::app

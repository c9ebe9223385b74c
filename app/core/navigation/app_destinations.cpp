/*
 * Turns a navigation density into the ordered list of hub entries to draw. tvDestinationsFor picks
 * one of two constant tables, and build copies its rows and adds labels from the localisation
 * object. The tables differ in their hubs as well as their icons: the compact one uses catalog,
 * live and library where the expanded one lists separate hubs such as movies, liveTv and history.
 */
#include "core/navigation/app_destinations.hpp"

#include "l10n/app_localizations.hpp"

namespace zelvik::app {

namespace {

// Indexed by enumerator value, so the order must match AppHubId: home has value 1 and reads
// "home". A hub added to the enum needs its name at the same position.
constexpr std::string_view kNames[] = {
    "search", "home", "movies", "tv", "anime", "asianDrama", "catalog", "sports", "liveTv",
    "live", "myList", "history", "library", "settings"};

struct Entry {
    AppHubId hub;
    std::string_view icon, selectedIcon;
};

// Row order is the order of the returned entries.
constexpr Entry kCompact[] = {
    {AppHubId::home, "home_outlined", "home_rounded"},
    {AppHubId::catalog, "explore_outlined", "explore_rounded"},
    {AppHubId::live, "live_tv_outlined", "live_tv_rounded"},
    {AppHubId::library, "collections_bookmark_outlined", "collections_bookmark_rounded"},
    {AppHubId::search, "search_rounded", "search_rounded"},
    {AppHubId::settings, "settings_outlined", "settings_rounded"},
};

// Both glyphs are the same in each row, so here the icon alone does not show the current hub.
constexpr Entry kExpanded[] = {
    {AppHubId::search, "search_rounded", "search_rounded"},
    {AppHubId::home, "home_rounded", "home_rounded"},
    {AppHubId::movies, "movie_rounded", "movie_rounded"},
    {AppHubId::tv, "tv_rounded", "tv_rounded"},
    {AppHubId::anime, "animation_rounded", "animation_rounded"},
    {AppHubId::asianDrama, "theater_comedy_rounded", "theater_comedy_rounded"},
    {AppHubId::sports, "sports_basketball_rounded", "sports_basketball_rounded"},
    {AppHubId::liveTv, "live_tv_rounded", "live_tv_rounded"},
    {AppHubId::myList, "bookmark_rounded", "bookmark_rounded"},
    {AppHubId::history, "history_rounded", "history_rounded"},
    {AppHubId::settings, "settings_rounded", "settings_rounded"},
};

// N comes from the table itself, so adding a row needs no other change. Labels are copied at the
// call, so a language change needs a new list.
template <std::size_t N>
std::vector<NavDestinationSpec> build(const Entry (&entries)[N], const AppLocalizations& l10n) {
    std::vector<NavDestinationSpec> out;
    out.reserve(N);
    for (const Entry& e : entries)
        out.push_back({e.hub, std::string(e.icon), std::string(e.selectedIcon),
                       std::string(l10n.hubLabel(e.hub))});
    return out;
}

}  // namespace

// There is no range check, so `v` must be a declared enumerator.
std::string_view nameOf(AppHubId v) { return kNames[static_cast<int>(v)]; }
std::string toString(AppHubId v) { return "AppHubId." + std::string(nameOf(v)); }

std::vector<NavDestinationSpec> tvDestinationsFor(ResolvedNavDensity density,
                                                  const AppLocalizations& l10n) {
    return density == ResolvedNavDensity::compact ? build(kCompact, l10n)
                                                  : build(kExpanded, l10n);
}

}  // namespace zelvik::app

/*
 * Answers which screen, inner pages and navigation sizes belong to a hub or theme, all from
 * constant tables. Compact navigation merges several hubs into catalog, live and library, and
 * expanded navigation keeps them apart; normalizeTvHubId trades one form for the other.
 * shellHubScreen accepts both forms, and hubSegments gives the pages inside a merged hub. Screens
 * and sizes are found by using the enum's number as an index, so the table rows have to keep the
 * order of their enums.
 */
#include "features/shell/providers/shell_hubs.hpp"

namespace zelvik::app {

namespace {

// shellHubScreen picks a row by position and does not compare the id in its first column. A hub
// added in the middle of AppHubId needs its row at the same place here, or the hubs after it get
// the wrong screens.
constexpr ShellHubScreen kScreens[] = {
    {AppHubId::search, "TvSearchScreen", "", "", "", false},
    {AppHubId::home, "TvHomeScreen", "", "", "", false},
    {AppHubId::movies, "TvFilteredBrowseScreen", "browse_movies", "movie", "movie", true},
    {AppHubId::tv, "TvFilteredBrowseScreen", "browse_tv", "tv", "tv", true},
    {AppHubId::anime, "TvFilteredBrowseScreen", "browse_anime", "anime", "animation", true},
    {AppHubId::asianDrama, "TvFilteredBrowseScreen", "browse_asian_drama", "asian_drama",
     "theater_comedy", true},
    {AppHubId::catalog, "TvCatalogHubScreen", "", "", "", false},
    {AppHubId::sports, "TvSportsScreen", "", "", "", true},
    {AppHubId::liveTv, "TvIptvScreen", "", "", "", true},
    {AppHubId::live, "TvLiveHubScreen", "", "", "", false},
    {AppHubId::myList, "TvMyListScreen", "", "", "", true},
    {AppHubId::history, "TvHistoryScreen", "", "", "", true},
    {AppHubId::library, "TvLibraryHubScreen", "", "", "", false},
    {AppHubId::settings, "TvSettingsScreen", "", "", "", false},
};

// These pages use the same screen as the separate hubs but under their own names,
// "hub_browse_movies" beside "browse_movies", so the two uses stay distinct.
constexpr HubSegmentPage kCatalogPages[] = {
    {"Movies", "Phim", "电影", "movie", "TvFilteredBrowseScreen", "hub_browse_movies", "movie", true, false},
    {"TV Shows", "Chương trình TV", "剧集", "tv", "TvFilteredBrowseScreen", "hub_browse_tv", "tv", true, false},
    {"Anime", "Anime", "动漫", "animation", "TvFilteredBrowseScreen", "hub_browse_anime", "anime", true, false},
    {"Asian Drama", "Phim châu Á", "亚洲剧", "theater_comedy", "TvFilteredBrowseScreen", "hub_browse_asian_drama",
     "asian_drama", true, false},
};
constexpr HubSegmentPage kLibraryPages[] = {
    {"My List", "Danh sách của tôi", "我的收藏", "bookmark", "TvMyListScreen", "hub_library_my_list", "", true, false},
    {"History", "Lịch sử", "观看记录", "history", "TvHistoryScreen", "hub_library_history", "", true, false},
    {"AniList", "AniList", "AniList", "auto_awesome", "TvAnilistLibraryScreen", "hub_library_anilist", "", false, true},
};
constexpr HubSegmentPage kLivePages[] = {
    {"Sports", "Thể thao", "体育赛事", "sports_basketball", "TvSportsScreen", "hub_live_sports", "", true, false},
    {"Live TV", "Truyền hình trực tiếp", "电视直播", "live_tv", "TvIptvScreen", "hub_live_iptv", "", true, false},
};

// Each layout below has either a rail or a top bar, and 0 stands for the part it lacks.
struct ChromeSize {
    double railCollapsed, railExpanded, topBar;
};
// In AppThemePreset order.
constexpr ChromeSize kChromeSizes[] = {
    {72, 240, 0},   // classic: sidebar
    {0, 0, 56},     // cinemaProgram: top bar
    {0, 0, 52},     // broadcastDeck: deck bar
    {0, 0, 64},     // ambientStage: pill bar
    {64, 216, 0},   // kineticHub: rail
};

}  // namespace

// Applying it twice at one density changes nothing more. Switching density and back can lose the
// exact hub: liveTv becomes live in compact, and live becomes sports in expanded.
AppHubId normalizeTvHubId(AppHubId hub, ResolvedNavDensity density) {
    const bool compact = density == ResolvedNavDensity::compact;
    switch (hub) {
    case AppHubId::movies: case AppHubId::tv: case AppHubId::anime: case AppHubId::asianDrama:
        return compact ? AppHubId::catalog : hub;
    case AppHubId::catalog:
        // A merged hub opens as the first of its pages, here the first row of kCatalogPages.
        return compact ? AppHubId::catalog : AppHubId::movies;
    case AppHubId::sports: case AppHubId::liveTv:
        return compact ? AppHubId::live : hub;
    case AppHubId::live:
        return compact ? AppHubId::live : AppHubId::sports;
    case AppHubId::myList: case AppHubId::history:
        return compact ? AppHubId::library : hub;
    case AppHubId::library:
        return compact ? AppHubId::library : AppHubId::myList;
    case AppHubId::home: case AppHubId::search: case AppHubId::settings:
        return hub;
    }
    return hub;
}

// Tries each id from 0 up to settings, which must therefore stay the last enumerator. The match is
// exact, case included, and an unknown name gives nullopt.
std::optional<AppHubId> parseAppHubId(std::string_view name) {
    for (int i = 0; i <= static_cast<int>(AppHubId::settings); ++i)
        if (nameOf(static_cast<AppHubId>(i)) == name) return static_cast<AppHubId>(i);
    return std::nullopt;
}

// The index is not checked, so `hub` must be a real enumerator. The reference points into the
// constant table and stays valid.
const ShellHubScreen& shellHubScreen(AppHubId hub) { return kScreens[static_cast<int>(hub)]; }

// An empty result means that the hub is a single screen without tabs.
std::optional<HubSegments> hubSegments(AppHubId hub) {
    switch (hub) {
    case AppHubId::catalog: return HubSegments{"CatalogHub", "tv_catalog_hub_tab_", kCatalogPages};
    case AppHubId::library: return HubSegments{"LibraryHub", "tv_library_hub_tab_", kLibraryPages};
    case AppHubId::live: return HubSegments{"LiveHub", "tv_live_hub_tab_", kLivePages};
    default: return std::nullopt;
    }
}

// As with the hubs, the preset's number is the index: kineticHub gives 64 here, and cinemaProgram
// gives 0 because it has a top bar.
double tvNavRailCollapsedWidth(AppThemePreset p) { return kChromeSizes[static_cast<int>(p)].railCollapsed; }
double tvNavRailExpandedWidth(AppThemePreset p) { return kChromeSizes[static_cast<int>(p)].railExpanded; }
double tvNavTopBarHeight(AppThemePreset p) { return kChromeSizes[static_cast<int>(p)].topBar; }

}  // namespace zelvik::app

// The shell's hubs: which hub a navigation density shows for another, which screen each hub
// builds, and how much room each navigation chrome takes.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/navigation/app_destinations.hpp"

namespace zelvik::app {

// The hub that `density`'s navigation shows in place of `hub`.
AppHubId normalizeTvHubId(AppHubId hub, ResolvedNavDensity density);

std::optional<AppHubId> parseAppHubId(std::string_view name);

// One hub's screen: the QML type and the arguments besides onReturnToSidebar.
struct ShellHubScreen {
    AppHubId hub;
    std::string_view type;
    std::string_view key;        // a hub with a keyed screen; empty otherwise
    std::string_view mediaType;  // filtered browse screens only
    std::string_view icon;       // filtered browse screens only
    bool hasAutofocusFirst;      // the screen takes autofocusFirst (always true when taken)
};

const ShellHubScreen& shellHubScreen(AppHubId hub);

// One segment of a compact-density hub and the page it builds.
struct HubSegmentPage {
    std::string_view en, vi, zh;  // the label
    std::string_view icon;        // a Material Icons name
    std::string_view type;        // the page's QML type
    std::string_view key;         // the page's identity key
    std::string_view mediaType;   // filtered browse pages only
    bool hasAutofocusFirst;       // the page takes autofocusFirst (always false inside a hub)
    bool arrowUpToSegment;        // the page's up arrow (`arrowUp`) returns to the selected segment
};

// The hubs that stand for several pages in the compact density (catalog, library, live).
struct HubSegments {
    std::string_view nodePrefix;    // "CatalogHub": segments "CatalogHubSegment_i", containers "CatalogHubTab_i"
    std::string_view tabKeyPrefix;  // the stacked child of page i is this + i
    std::span<const HubSegmentPage> pages;
};

// None for a hub that is a single page.
std::optional<HubSegments> hubSegments(AppHubId hub);

// Logical pixels each chrome takes: rails by width, top bars by height; 0 when the preset's
// chrome is of the other kind.
double tvNavRailCollapsedWidth(AppThemePreset preset);
double tvNavRailExpandedWidth(AppThemePreset preset);
double tvNavTopBarHeight(AppThemePreset preset);

}  // namespace zelvik::app

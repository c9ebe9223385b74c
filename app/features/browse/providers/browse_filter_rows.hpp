// The filter rows of the browse page: which rows a media type shows, their chips in order, which
// chip the present filter marks selected, and what activating a chip does. Texts that follow the
// language come in English, Vietnamese or Chinese ("en", "vi", "zh").
#pragma once

#include "features/browse/providers/browse_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvik::app {

class FilteredBrowseNotifier;

struct BrowseDecade {
    std::string_view label;
    int firstYear, lastYear;
    bool contains(int year) const { return year >= firstYear && year <= lastYear; }
};
// "2010s", "2000s", "1990s", "1980s" and "Classic" (1950 to 1979).
const std::vector<BrowseDecade>& browseDecades();

struct FilterChip {
    enum class Action {
        country, schedule, season, format, clearGenres, toggleGenre, year, decade, language, sort
    };
    std::string label;
    bool selected = false;
    Action action = Action::country;
    std::optional<std::string> text;      // country, season, format, language, sort; none: "All"
    std::optional<std::int64_t> number;   // genre key, year (none: "All"), schedule 0/1, decade index
};

struct FilterRow {
    std::string id;     // "country", "schedule", "season", "format", "genre", "year", "language", "sort"
    std::string label;
    // The right arrow on the last chip is swallowed (the season and format rows leave it to
    // ordinary traversal).
    bool holdsLastRight = true;
    std::vector<FilterChip> chips;
    // The genre row is listed always, so that a media type's rows keep their places, and shown
    // only while the state has genre choices.
    bool shown = true;
};

// The rows of `mediaType` for `state`.
std::vector<FilterRow> browseFilterRows(std::string_view mediaType, const BrowseState& state,
                                        std::string_view language);

// Runs the chip's setter on `notifier`; false for a decade chip, which opens the year picker.
bool applyFilterChip(FilteredBrowseNotifier& notifier, const FilterChip& chip);

// The page's own texts by key: "reset", "empty", "loadingMore", "cancel", "retry", "pickYear"
// (the picker's title before the decade's label).
std::string_view browseText(std::string_view key, std::string_view language);

}  // namespace zelvik::app

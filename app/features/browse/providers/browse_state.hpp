// The records of filtered browsing: the filter of one media type and the page state shown for
// it. Both are immutable values, replaced whole.
#pragma once

#include "core/models/media_item_list.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvik::app {

struct FilterState {
    std::optional<int> year;
    std::optional<std::string> originCountry;  // "US", "KR", ...
    // Selected genre keys, a set kept in selection order: TMDB genre ids for films and series,
    // positions in the genre list for dramas.
    std::vector<std::int64_t> genreIds;
    std::optional<std::string> animeGenre;        // the one AniList genre name
    std::optional<std::string> originalLanguage;  // "en", "ko", ...
    std::string sortBy;
    std::optional<std::string> animeSeason;  // WINTER, SPRING, SUMMER, FALL
    std::optional<std::string> animeFormat;  // TV, MOVIE, OVA, ONA, SPECIAL
    bool animeAiringSchedule = false;        // the coming seven days instead of the catalogue

    bool hasGenre(std::int64_t key) const;
    // The genre sets compare as sets.
    bool operator==(const FilterState& other) const;
};

struct FilterStateHash {
    std::size_t operator()(const FilterState& filter) const;
};

// No filter, genre-free, and the media type's default sort: "TRENDING_DESC" for "anime",
// "DEFAULT" for "asian_drama", "popularity.desc" for any other.
FilterState defaultFilterFor(std::string_view mediaType);

struct BrowseState {
    bool isLoading = true;       // the first page is loading
    bool isLoadingMore = false;  // a further page is loading
    std::optional<std::string> error;  // the last failed load's text
    MediaItemList items = makeItemList();  // never null; shared between copies
    int currentPage = 1;
    bool hasMore = true;
    FilterState filter;
    // The genre choices (key, name) in display order.
    std::vector<std::pair<std::int64_t, std::string>> genres;

    // A copy whose error is `error`: a copy made to change other fields clears it.
    BrowseState copyWith(std::optional<std::string> error = std::nullopt) const;
    // The name under `key`, if the genre list has it.
    std::optional<std::string> genreName(std::int64_t key) const;
};

}  // namespace zelvik::app

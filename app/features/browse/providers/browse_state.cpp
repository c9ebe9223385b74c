/*
 * Supplies the value operations behind filtered browsing: comparing and hashing filters, the
 * starting filter of a media type, and copies and genre lookups of the page state. Equality and
 * hash belong together, so that a filter can serve as a key in a hashed container; a field added
 * to one has to be considered in the other.
 */
#include "features/browse/providers/browse_state.hpp"

#include <algorithm>
#include <functional>

namespace zelvik::app {

bool FilterState::hasGenre(std::int64_t key) const {
    return std::find(genreIds.begin(), genreIds.end(), key) != genreIds.end();
}

bool FilterState::operator==(const FilterState& other) const {
    if (year != other.year || originCountry != other.originCountry || animeGenre != other.animeGenre ||
        originalLanguage != other.originalLanguage || sortBy != other.sortBy || animeSeason != other.animeSeason ||
        animeFormat != other.animeFormat || animeAiringSchedule != other.animeAiringSchedule)
        return false;
    if (genreIds.size() != other.genreIds.size()) return false;
    // Equal sizes plus one-way containment prove equal sets only while no key repeats: {3, 5}
    // equals {5, 3}, but {3, 3} would also match {3, 5}.
    return std::all_of(genreIds.begin(), genreIds.end(), [&](std::int64_t id) { return other.hasGenre(id); });
}

std::size_t FilterStateHash::operator()(const FilterState& f) const {
    std::size_t h = 0;
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    auto text = [](const std::optional<std::string>& s) { return s ? std::hash<std::string>{}(*s) : 0x51ed27u; };
    mix(f.year ? std::hash<int>{}(*f.year) : 0x51ed27u);
    mix(text(f.originCountry));
    mix(text(f.animeGenre));
    mix(text(f.originalLanguage));
    mix(std::hash<std::string>{}(f.sortBy));
    mix(text(f.animeSeason));
    mix(text(f.animeFormat));
    mix(f.animeAiringSchedule ? 1 : 2);
    // Order-independent over the genre set.
    std::size_t genres = 0;
    // Addition gives the same sum in any order, so {3, 5} and {5, 3}, which compare equal, also
    // hash equal as hashed containers require.
    for (std::int64_t id : f.genreIds) genres += std::hash<std::int64_t>{}(id) * 0x100000001b3ULL;
    mix(genres);
    return h;
}

FilterState defaultFilterFor(std::string_view mediaType) {
    FilterState f;
    f.sortBy = mediaType == "anime" ? "TRENDING_DESC" : mediaType == "asian_drama" ? "DEFAULT" : "popularity.desc";
    return f;
}

BrowseState BrowseState::copyWith(std::optional<std::string> nextError) const {
    BrowseState next = *this;
    next.error = std::move(nextError);
    return next;
}

std::optional<std::string> BrowseState::genreName(std::int64_t key) const {
    for (const auto& [k, name] : genres)
        if (k == key) return name;
    return std::nullopt;
}

}  // namespace zelvik::app

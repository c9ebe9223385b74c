/*
 * Sorts a person's credits by a code, working on its own copy of the list. The sorts are stable,
 * so credits that compare equal keep the order they came in.
 */
#include "features/detail/shared/person_credit_sort.hpp"

#include <QString>

#include <algorithm>
#include <charconv>

namespace zelvik::app {

namespace {

// The year is the part before the first '-', "2011" in "2011-07-15". The caller picks `missing` so
// that undated credits sort last: 0 when descending, 9999 when ascending.
int yearOf(const MediaItem& item, int missing) {
    if (!item.releaseDate) return missing;
    const std::string& date = *item.releaseDate;
    const std::string part = date.substr(0, date.find('-'));
    int year = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), year);
    // The end check rejects a part with trailing characters, such as "2011a", which from_chars
    // alone would read as 2011.
    if (part.empty() || error != std::errc() || end != part.data() + part.size()) return missing;
    return year;
}

}  // namespace

std::vector<MediaItem> sortCredits(std::vector<MediaItem> credits, const std::string& code) {
    if (code == "newest") {
        std::stable_sort(credits.begin(), credits.end(),
                         [](const MediaItem& a, const MediaItem& b) { return yearOf(a, 0) > yearOf(b, 0); });
    } else if (code == "oldest") {
        std::stable_sort(credits.begin(), credits.end(),
                         [](const MediaItem& a, const MediaItem& b) { return yearOf(a, 9999) < yearOf(b, 9999); });
    } else if (code == "rating") {
        std::stable_sort(credits.begin(), credits.end(),
                         [](const MediaItem& a, const MediaItem& b) { return a.voteAverage > b.voteAverage; });
    } else if (code == "title") {
        // Lower-case keys are made once per item, not in each comparison. They compare by UTF-16
        // code unit, not by a language's alphabet.
        std::vector<std::pair<std::u16string, MediaItem>> keyed;
        keyed.reserve(credits.size());
        for (MediaItem& item : credits)
            keyed.emplace_back(QString::fromStdString(item.title).toLower().toStdU16String(), std::move(item));
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        credits.clear();
        for (auto& [key, item] : keyed) credits.push_back(std::move(item));
    }
    return credits;
}

}  // namespace zelvik::app

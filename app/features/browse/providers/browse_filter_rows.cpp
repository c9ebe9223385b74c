/*
 * Turns a media type and a browse state into the rows of chips shown above the results, and turns
 * an activated chip back into a call on the notifier. browseFilterRows walks the fixed option
 * tables and the state's genres, and gives each chip an action with a text or a number;
 * applyFilterChip later switches on that action and hands the value to the matching setter.
 * Nothing is remembered between calls: selection marks come from the filter passed in, so the rows
 * have to be built again after the filter changes.
 */
#include "features/browse/providers/browse_filter_rows.hpp"

#include "features/browse/providers/filtered_browse_provider.hpp"

#include <array>

namespace zelvik::app {

namespace {

// Columns: key, English, Vietnamese, Chinese.
struct Text {
    // The views point at string literals, so a text handed out by browseText stays valid for the
    // whole run.
    std::string_view key, en, vi, zh;
};

// Page texts and option codes share this one key space: "WINTER" or "MOVIE" must be spelt here
// exactly as in the option tables below, or the chip's label comes out empty.
constexpr Text kTexts[] = {
    {"reset", "Reset Filters", "Đặt lại bộ lọc", "重置筛选"},
    {"empty", "No titles match your selected filters.", "Không có nội dung nào phù hợp với bộ lọc đã chọn.",
     "没有符合所选筛选条件的作品。"},
    {"schedule", "Schedule", "Lịch chiếu", "播出安排"},
    {"catalog", "Catalog", "Danh mục", "目录"},
    {"airing", "Airing This Week", "Phát sóng tuần này", "本周放送"},
    {"season", "Season", "Mùa", "季度"},
    {"format", "Format", "Định dạng", "格式"},
    {"all", "All", "Tất cả", "全部"},
    {"WINTER", "Winter", "Mùa đông", "冬季"},
    {"SPRING", "Spring", "Mùa xuân", "春季"},
    {"SUMMER", "Summer", "Mùa hè", "夏季"},
    {"FALL", "Fall", "Mùa thu", "秋季"},
    {"MOVIE", "Movie", "Phim lẻ", "剧场版"},
    {"SPECIAL", "Special", "Đặc biệt", "特别篇"},
    {"sortBy", "Sort By", "Sắp xếp theo", "排序方式"},
    {"TRENDING_DESC", "Trending", "Thịnh hành", "热门"},
    {"cancel", "Cancel", "Hủy", "取消"},
    {"retry", "Retry", "Thử lại", "重试"},
    {"loadFailed", "Couldn't load titles. Check your connection and try again.",
     "Không thể tải nội dung. Hãy kiểm tra kết nối và thử lại.", "无法加载内容，请检查网络连接后重试。"},
    // The same in every language.
    {"loadingMore", "Loading more titles...", "Loading more titles...", "Loading more titles..."},
    {"pickYear", "Select Year", "Select Year", "Select Year"},
};

struct Option {
    std::string_view code, label;  // a label of "" is looked up in kTexts under the code
};

// Table order is chip order. The label is filled in, so these names stay English in every
// language; only the code reaches the filter.
constexpr Option kCountries[] = {
    {"US", "USA"},     {"CN", "China"},  {"GB", "UK"},        {"KR", "South Korea"}, {"JP", "Japan"},
    {"FR", "France"},  {"IN", "India"},  {"ES", "Spain"},     {"DE", "Germany"},     {"CA", "Canada"},
    {"HK", "Hong Kong"}, {"TW", "Taiwan"}, {"IT", "Italy"},   {"AU", "Australia"},
};
// With "vi", the empty label of "WINTER" is looked up and becomes "Mùa đông", while the chip still
// carries "WINTER".
constexpr Option kSeasons[] = {{"WINTER", ""}, {"SPRING", ""}, {"SUMMER", ""}, {"FALL", ""}};
constexpr Option kFormats[] = {{"TV", "TV"}, {"MOVIE", ""}, {"OVA", "OVA"}, {"ONA", "ONA"}, {"SPECIAL", ""}};
constexpr Option kLanguages[] = {
    {"en", "English"}, {"zh", "Chinese"}, {"ko", "Korean"}, {"ja", "Japanese"}, {"es", "Spanish"},
    {"fr", "French"},  {"hi", "Hindi"},   {"de", "German"}, {"it", "Italian"},
};
// Each sort table has to contain the default sort that defaultFilterFor gives its media type,
// otherwise a fresh page would show no sort chip selected.
constexpr Option kAnimeSorts[] = {{"TRENDING_DESC", ""}, {"POPULARITY_DESC", "Popularity"}, {"SCORE_DESC", "Rating"},
                                  {"START_DATE_DESC", "Release Date"}, {"TITLE_ROMAJI", "A-Z"}};
constexpr Option kDramaSorts[] = {
    {"DEFAULT", "Default"}, {"RATING_DESC", "Rating"}, {"YEAR_DESC", "Release Date"}, {"TITLE_ASC", "A-Z"}};
constexpr Option kMovieSorts[] = {{"popularity.desc", "Popularity"}, {"vote_average.desc", "Rating"},
                                  {"primary_release_date.desc", "Release Date"}, {"original_title.asc", "A-Z"}};
// Series sort by first_air_date and name where films use primary_release_date and original_title,
// hence two tables with the same labels.
constexpr Option kTvSorts[] = {{"popularity.desc", "Popularity"}, {"vote_average.desc", "Rating"},
                               {"first_air_date.desc", "Release Date"}, {"name.asc", "A-Z"}};
// Single years stop at 2020 because the decades take over at 2019. The two must stay adjacent and
// not overlap, or a year would select two chips or none.
constexpr int kYears[] = {2026, 2025, 2024, 2023, 2022, 2021, 2020};

std::string labelOf(const Option& option, std::string_view language) {
    return std::string(option.label.empty() ? browseText(option.code, language) : option.label);
}

// The array's length is deduced, so a table can grow without other changes. An empty `chosen`
// equals no code, which leaves all these chips unselected; callers with an "All" chip select that
// one instead.
template <std::size_t N>
std::vector<FilterChip> textChips(const Option (&options)[N], FilterChip::Action action,
                                  const std::optional<std::string>& chosen, std::string_view language) {
    std::vector<FilterChip> chips;
    for (const Option& option : options)
        chips.push_back({labelOf(option, language), chosen == option.code, action, std::string(option.code), {}});
    return chips;
}

}  // namespace

const std::vector<BrowseDecade>& browseDecades() {
    // A decade chip stores its index in this vector as its number, and readers use that index to
    // find the decade again, so both sides must use this same list.
    static const std::vector<BrowseDecade> decades{
        {"2010s", 2010, 2019}, {"2000s", 2000, 2009}, {"1990s", 1990, 1999}, {"1980s", 1980, 1989},
        {"Classic", 1950, 1979}};
    return decades;
}

std::string_view browseText(std::string_view key, std::string_view language) {
    // A language other than "zh" or "vi" falls back to English, and an unknown key gives an empty
    // view.
    for (const Text& t : kTexts)
        if (t.key == key) return language == "zh" ? t.zh : language == "vi" ? t.vi : t.en;
    return {};
}

// Row order is part of the result, since chips are activated by row and chip index. "anime" gives
// schedule, season, format, genre, year, sort; "movie" and "tv" give country, genre, year,
// language, sort; other types get the same without language.
std::vector<FilterRow> browseFilterRows(std::string_view mediaType, const BrowseState& state,
                                        std::string_view language) {
    const FilterState& f = state.filter;
    const bool anime = mediaType == "anime";
    std::vector<FilterRow> rows;
    using A = FilterChip::Action;

    if (!anime) {
        FilterRow row{"country", "Country", true, {}, true};
        // The "All" chip has no text, so applying it passes an empty optional to the setter. It is
        // selected exactly when the filter has no country.
        row.chips.push_back({"All", !f.originCountry, A::country, std::nullopt, {}});
        for (FilterChip& chip : textChips(kCountries, A::country, f.originCountry, language))
            row.chips.push_back(std::move(chip));
        rows.push_back(std::move(row));
    } else {
        const std::string all(browseText("all", language));
        // The two chips are told apart by number, 0 for the catalogue and 1 for the airing week,
        // and exactly one is selected because both read the same flag.
        rows.push_back({"schedule", std::string(browseText("schedule", language)), true,
                        {{std::string(browseText("catalog", language)), !f.animeAiringSchedule, A::schedule, {}, 0},
                         {std::string(browseText("airing", language)), f.animeAiringSchedule, A::schedule, {}, 1}},
                        true});
        FilterRow season{"season", std::string(browseText("season", language)), false, {}, true};
        season.chips.push_back({all, !f.animeSeason, A::season, std::nullopt, {}});
        for (FilterChip& chip : textChips(kSeasons, A::season, f.animeSeason, language))
            season.chips.push_back(std::move(chip));
        rows.push_back(std::move(season));
        FilterRow format{"format", std::string(browseText("format", language)), false, {}, true};
        format.chips.push_back({all, !f.animeFormat, A::format, std::nullopt, {}});
        for (FilterChip& chip : textChips(kFormats, A::format, f.animeFormat, language))
            format.chips.push_back(std::move(chip));
        rows.push_back(std::move(format));
    }

    {
        FilterRow row{"genre", "Genre", true, {}, !state.genres.empty()};
        // Anime holds at most one genre, stored by name, while the other types hold a set of keys;
        // that is why the selection tests here and below have two forms.
        row.chips.push_back({"All", anime ? !f.animeGenre : f.genreIds.empty(), A::clearGenres, {}, {}});
        // The chip carries the key even for anime, where the mark is decided by comparing names.
        for (const auto& [key, name] : state.genres)
            row.chips.push_back({name, anime ? f.animeGenre == name : f.hasGenre(key), A::toggleGenre, {}, key});
        rows.push_back(std::move(row));
    }

    FilterRow year{"year", "Year", true, {}, true};
    year.chips.push_back({"All", !f.year, A::year, {}, std::nullopt});
    for (int y : kYears) year.chips.push_back({std::to_string(y), f.year == y, A::year, {}, y});
    const auto& decades = browseDecades();
    for (std::size_t i = 0; i < decades.size(); ++i) {
        const BrowseDecade& d = decades[i];
        // With the year 2015 the first decade holds it, so the chip reads "2010s (2015)" and is
        // selected; with 2023 no decade does, and the single year chip is marked instead.
        const bool holds = f.year && d.contains(*f.year);
        std::string label(d.label);
        if (holds) label += " (" + std::to_string(*f.year) + ")";
        // The number is the decade's index, not a year, so it must not be passed to setYear.
        year.chips.push_back({std::move(label), holds, A::decade, {}, static_cast<std::int64_t>(i)});
    }
    rows.push_back(std::move(year));

    if (mediaType == "movie" || mediaType == "tv") {
        FilterRow row{"language", "Language", true, {}, true};
        row.chips.push_back({"All", !f.originalLanguage, A::language, std::nullopt, {}});
        for (FilterChip& chip : textChips(kLanguages, A::language, f.originalLanguage, language))
            row.chips.push_back(std::move(chip));
        rows.push_back(std::move(row));
    }

    FilterRow sort{"sort", std::string(browseText("sortBy", language)), true, {}, true};
    // textChips expects an optional, so the plain sort string is wrapped. There is no "All" chip
    // in this row.
    const std::optional<std::string> chosen = f.sortBy;
    // The last branch serves "movie" and also any type not named here, matching the fallback in
    // defaultFilterFor.
    if (anime) sort.chips = textChips(kAnimeSorts, A::sort, chosen, language);
    else if (mediaType == "asian_drama") sort.chips = textChips(kDramaSorts, A::sort, chosen, language);
    else if (mediaType == "tv") sort.chips = textChips(kTvSorts, A::sort, chosen, language);
    else sort.chips = textChips(kMovieSorts, A::sort, chosen, language);
    rows.push_back(std::move(sort));
    return rows;
}

// Text and number are read only as the action demands. The result tells the caller whether the
// chip was dealt with here, not whether the filter changed.
bool applyFilterChip(FilteredBrowseNotifier& notifier, const FilterChip& chip) {
    using A = FilterChip::Action;
    switch (chip.action) {
    case A::country: notifier.setCountry(chip.text); return true;
    case A::schedule: notifier.setAnimeAiringSchedule(chip.number == 1); return true;
    case A::season: notifier.setAnimeSeason(chip.text); return true;
    case A::format: notifier.setAnimeFormat(chip.text); return true;
    case A::clearGenres: notifier.clearGenres(); return true;
    case A::toggleGenre:
        // A chip without a key toggles nothing but still counts as handled.
        if (chip.number) notifier.toggleGenre(*chip.number);
        return true;
    case A::year:
        // An empty number is the "All" chip and clears the year; otherwise the 64-bit number is
        // narrowed to the int that setYear takes.
        notifier.setYear(chip.number ? std::optional<int>(static_cast<int>(*chip.number)) : std::nullopt);
        return true;
    case A::decade: return false;
    case A::language: notifier.setLanguage(chip.text); return true;
    case A::sort:
        if (chip.text) notifier.setSortBy(*chip.text);
        return true;
    }
    // Reached only if the action is none of the enumerators. Without a default case, compilers can
    // warn when a new action is left out of the switch.
    return false;
}

}  // namespace zelvik::app

// Filtered browsing of one media type ("movie", "tv", "anime", "asian_drama"): the state holder
// that loads the first page for the present filter, appends further pages, loads the genre
// choices and turns every filter change into a fresh first load; and the provider that keeps one
// holder and one filter cell per media type for the whole run.
#pragma once

#include "core/api/anilist_service.hpp"
#include "core/services/asian_drama_service.hpp"
#include "features/browse/providers/paginated_browse_notifier.hpp"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

class TmdbService;
class TmdbServiceProvider;
class GenresProvider;

struct BrowseServices {
    std::shared_ptr<TmdbService> tmdb;
    GenresProvider* tmdbGenres = nullptr;  // TMDB's genre names, cached per service
    std::optional<AsianDramaService> drama;
    std::optional<AniListService> anilist;
    // Epoch seconds, for the airing schedule's window; the system clock when none.
    std::function<std::int64_t()> nowSeconds;
};

class FilteredBrowseNotifier : public PaginatedBrowseNotifier {
    Q_OBJECT
public:
    static constexpr int kDramaPageSize = 24;
    static constexpr std::int64_t kAiringWindowSeconds = 7 * 24 * 3600;

    // Publishes the creation state and starts loading at once (genres, then the first page).
    FilteredBrowseNotifier(BrowseServices services, std::string mediaType, FilterState initialFilter,
                           QObject* parent = nullptr);
    ~FilteredBrowseNotifier() override;

    const BrowseState& state() const { return m_state; }
    const std::string& mediaType() const { return m_mediaType; }

    // A fresh first load for the present filter that keeps the present items while it runs.
    QCoro::Task<> fetchInitial();
    // Appends the next page; nothing while a load runs or after the last page.
    QCoro::Task<> loadNextPage();
    QCoro::Task<> loadGenres();

    // Each setter that changes the filter publishes it and starts a first load; the same value
    // again does nothing.
    void setSortBy(const std::string& code);
    void setLanguage(const std::optional<std::string>& code);
    void setYear(std::optional<int> year);
    void setCountry(const std::optional<std::string>& code);
    void setAnimeFormat(const std::optional<std::string>& format);
    // Also turns the airing schedule off.
    void setAnimeSeason(const std::optional<std::string>& season);
    void setAnimeAiringSchedule(bool on);
    // Anime: selects the genre named under `key` (or clears it when already selected); others
    // add or remove `key`.
    void toggleGenre(std::int64_t key);
    void clearGenres();
    // Always reloads, even when the filter already is the default.
    void resetFilters();

Q_SIGNALS:
    void stateChanged();

private:
    QCoro::Task<> start();
    QCoro::Task<> fetchInitialKeeping(bool keepItems);
    QCoro::Task<std::vector<MediaItem>> loadPage(FilterState filter, int page, std::shared_ptr<CancelToken> token);
    // Dramas: the catalogue's first page at start, first loads through the service's search with
    // the local filter as fallback, and further pages.
    QCoro::Task<> loadAsianFirstPage(int startGeneration);
    QCoro::Task<> fetchAsianInitial(FilterState filter, std::vector<std::pair<std::int64_t, std::string>> genres,
                                    int requestGeneration);
    QCoro::Task<> loadAsianNextPage(FilterState filter, MediaItemList items, int requestGeneration);
    bool isAsian() const { return m_mediaType == "asian_drama"; }
    void setFilter(FilterState filter);
    void publish(BrowseState next);

    BrowseServices m_services;
    std::string m_mediaType;
    BrowseState m_state;
    // The locally filtered and sorted catalogue of the last first load that fell back to it;
    // dropped when the search serves a first load, so no later page comes from an older filter.
    std::optional<std::vector<AsianDramaShow>> m_dramaFallback;
};

// The drama helpers of the holder.
// ("desc", "rating") for "RATING_DESC", ("desc", "year") for "YEAR_DESC", ("asc", "title") for
// "TITLE_ASC", none for "DEFAULT" (the service's order).
std::pair<std::optional<std::string>, std::optional<std::string>> asianServerSort(const std::string& sortBy);
// The catalogue's name of a country code: "KR" "Korea", ... ; none for none or "ALL".
std::optional<std::string> asianCountryTerm(const std::optional<std::string>& code);
// The names of the selected genre keys, joined by ","; none when no name results.
std::optional<std::string> asianGenres(const FilterState& filter,
                                       const std::vector<std::pair<std::int64_t, std::string>>& genres);
// The local filter of the fallback: country, year and every selected genre must match.
bool matchesAsianFilter(const AsianDramaShow& show, const FilterState& filter,
                        const std::vector<std::pair<std::int64_t, std::string>>& genres);
// The local sort of the fallback by the filter's sort code (stable).
void sortAsianShows(std::vector<AsianDramaShow>& shows, const std::string& sortBy);

// The filter of one media type, kept apart from its holder so that a holder built again (the
// TMDB service follows the language) starts from it.
class BrowseFilterCell : public QObject {
    Q_OBJECT
public:
    explicit BrowseFilterCell(FilterState initial, QObject* parent = nullptr)
        : QObject(parent), m_value(std::move(initial)) {}
    const FilterState& value() const { return m_value; }
    void setValue(FilterState value);

Q_SIGNALS:
    void changed();

private:
    FilterState m_value;
};

// browseFilterProvider and filteredBrowseProvider: per media type one filter cell and one holder,
// made on first use and kept for the run. A new TMDB service replaces every holder (each new one
// starts from its cell's filter); `notifierReplaced` tells the screens.
class FilteredBrowseProvider : public QObject {
    Q_OBJECT
public:
    // The services of the present moment; called whenever a holder is built.
    using Services = std::function<BrowseServices()>;

    FilteredBrowseProvider(Services services, TmdbServiceProvider* tmdb, QObject* parent = nullptr);
    ~FilteredBrowseProvider() override;

    BrowseFilterCell& filterCell(const std::string& mediaType);
    FilteredBrowseNotifier& notifier(const std::string& mediaType);

    // The engine property through which start-up hands the provider to the browse screens.
    static constexpr const char* kEngineProperty = "zelvikFilteredBrowseProvider";

Q_SIGNALS:
    void notifierReplaced(const QString& mediaType);

private:
    FilteredBrowseNotifier* build(const std::string& mediaType);
    void rebuildAll();

    Services m_services;
    std::map<std::string, BrowseFilterCell*> m_cells;
    std::map<std::string, FilteredBrowseNotifier*> m_notifiers;
};

}  // namespace zelvik::app

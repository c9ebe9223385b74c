/*
 * Loads and pages the browse list of one media type and rebuilds the holders when the TMDB service
 * changes. A filter setter publishes the new filter, which makes requests for the old one stale,
 * and then starts a first load; results reach the screens through publish. Dramas go through their
 * own search with a locally filtered catalogue behind it, other types through loadPage. The
 * coroutines keep a copy of the alive flag and the request's generation, and check both after an
 * await before they write to the shared state. The provider pairs a holder with a filter cell that
 * outlives it.
 */
#include "features/browse/providers/filtered_browse_provider.hpp"

#include "core/api/anilist_service.hpp"
#include "core/api/api_client.hpp"
#include "core/api/tmdb_providers.hpp"
#include "core/api/tmdb_service.hpp"

#include <QDateTime>

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>

namespace zelvik::app {

namespace {

// Rethrowing is how the type behind an exception_ptr can be inspected. A load that was cancelled
// because a newer one replaced it must not appear as an error on the page, so callers test this
// before they publish a failure.
bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& e) {
        return e.kind() == ApiErrorKind::cancel;
    } catch (...) {
        return false;
    }
}

// Turns a stored failure into the text shown on the page. Something thrown that does not derive
// from std::exception has no message, hence the fixed text.
std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace

FilteredBrowseNotifier::FilteredBrowseNotifier(BrowseServices services, std::string mediaType,
                                               FilterState initialFilter, QObject* parent)
    : PaginatedBrowseNotifier(parent), m_services(std::move(services)), m_mediaType(std::move(mediaType)) {
    // Must be filled in before start(), since an anime load calls nowSeconds without testing it. A
    // caller's own clock is left in place.
    if (!m_services.nowSeconds)
        m_services.nowSeconds = [] { return QDateTime::currentSecsSinceEpoch(); };
    // The filter has to be in the state before start(): the coroutine runs inside this constructor
    // up to its first suspension and reads m_state on the way. Signals sent during that stretch
    // come before a caller can connect, so whoever builds a holder must read state() once
    // afterwards, as build does.
    m_state.filter = std::move(initialFilter);
    start();
}

FilteredBrowseNotifier::~FilteredBrowseNotifier() = default;

namespace {

// The returned reference points into the argument. Callers therefore keep a named copy of the
// optional in their coroutine frame, so that the service outlives the await even if the holder is
// destroyed meanwhile. An absent service becomes an exception and takes the same path as a failed
// request.
const AsianDramaService& require(const std::optional<AsianDramaService>& service) {
    if (!service) throw std::runtime_error("The drama catalogue is not available");
    return *service;
}

// AniList's genre names offered as anime genre choices, keyed by position.
constexpr const char* kAnimeGenres[] = {"Action",   "Adventure",     "Comedy",        "Drama",
                                        "Fantasy",  "Horror",        "Mecha",         "Music",
                                        "Mystery",  "Psychological", "Romance",       "Sci-Fi",
                                        "Slice of Life", "Sports",   "Supernatural",  "Thriller"};

// The week's airing list narrowed by genre and release year only: season, format and sort do not
// apply to a schedule, and a title airing twice stays twice.
std::vector<MediaItem> applyAiringFilters(std::vector<AniListAiringSlot> slots, const FilterState& filter) {
    std::vector<MediaItem> out;
    for (AniListAiringSlot& slot : slots) {
        const MediaItem& item = slot.media;
        // The genre must equal one of the item's names exactly, including case; an item without
        // genre names is dropped once a genre is chosen.
        if (filter.animeGenre &&
            std::find(item.genreNames.begin(), item.genreNames.end(), *filter.animeGenre) == item.genreNames.end())
            continue;
        // Compares the first four characters of the release date: "2024-10-05" gives 2024. A
        // missing date, one shorter than four characters or one that does not start with a number
        // leaves ok false, and the item is dropped.
        if (filter.year) {
            const std::string date = item.releaseDate.value_or("");
            bool ok = false;
            const int year = date.size() >= 4 ? QString::fromStdString(date.substr(0, 4)).toInt(&ok) : 0;
            if (!ok || year != *filter.year) continue;
        }
        // The move comes last because item refers to this same object and must not be read
        // afterwards.
        out.push_back(std::move(slot.media));
    }
    return out;
}

}  // namespace

// The state is replaced before the signal goes out, so a listener that reads state() or calls back
// into the holder meets the new values. A loadNextPage call made from such a listener is thus
// stopped by the loading flags just set.
void FilteredBrowseNotifier::publish(BrowseState next) {
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

// Dramas load genres and first page side by side, because the first page needs no genre names; the
// other types wait for the genres and then load. The generation noted at the start tells whether a
// filter change or a retry has begun its own load meanwhile, in which case this one stops and
// leaves the page to the newer request.
QCoro::Task<> FilteredBrowseNotifier::start() {
    auto alive = m_alive;
    const int startGeneration = generation();
    if (isAsian()) {
        // A QCoro task starts running when it is called, so the genre request is already under way
        // while the first page loads. Awaiting it here instead would delay the page.
        auto genres = loadGenres();
        co_await loadAsianFirstPage(startGeneration);
        if (!*alive || generation() != startGeneration) co_return;
        co_await genres;
        co_return;
    }
    try {
        co_await loadGenres();
    } catch (...) {
        // Without genre choices the page still loads.
    }
    if (!*alive || generation() != startGeneration) co_return;
    co_await fetchInitialKeeping(true);
}

QCoro::Task<> FilteredBrowseNotifier::fetchInitial() { return fetchInitialKeeping(true); }

// Fetches one page for a filter without touching m_state; the callers decide whether the result
// still counts. The filter is taken by value because the state's filter may change while the
// request runs.
QCoro::Task<std::vector<MediaItem>> FilteredBrowseNotifier::loadPage(FilterState filter, int page,
                                                                     std::shared_ptr<CancelToken> token) {
    if (m_mediaType == "anime") {
        if (!m_services.anilist) throw std::runtime_error("The AniList catalogue is not available");
        // A copy in the coroutine frame keeps the service usable across the await even if the
        // holder goes away.
        AniListService service = *m_services.anilist;
        if (filter.animeAiringSchedule) {
            // The window runs from now to 604800 seconds later (7 * 24 * 3600). The schedule
            // request takes no genre or year, which is why both are applied to its result
            // afterwards.
            const std::int64_t now = m_services.nowSeconds();
            auto fetching = service.getAiringSchedule(now, now + kAiringWindowSeconds, page, std::move(token));
            std::vector<AniListAiringSlot> slots = co_await fetching;
            co_return applyAiringFilters(std::move(slots), filter);
        }
        AniListBrowseQuery query;
        query.sort = filter.sortBy;
        query.genre = filter.animeGenre;
        query.seasonYear = filter.year;
        query.season = filter.animeSeason;
        query.format = filter.animeFormat;
        query.page = page;
        query.cancelToken = std::move(token);
        auto browsing = service.browseAnime(std::move(query));
        co_return co_await browsing;
    }
    DiscoverQuery query;
    query.genreIds = filter.genreIds;
    query.mediaType = m_mediaType;
    query.page = page;
    query.sortBy = filter.sortBy;
    query.year = filter.year;
    query.originCountry = filter.originCountry;
    query.originalLanguage = filter.originalLanguage;
    query.cancelToken = std::move(token);
    // Holding a shared_ptr of its own keeps the TMDB service alive until the request ends, also
    // when the holder is destroyed in between.
    auto service = m_services.tmdb;
    auto discovering = service->discover(std::move(query));
    co_return co_await discovering;
}

// Loads page 1 for the filter in the state. With keepItems the old items stay visible until the
// result replaces them; without it the list empties at once, so that titles of another filter do
// not linger. A failure leaves the items as they are and adds the error text.
QCoro::Task<> FilteredBrowseNotifier::fetchInitialKeeping(bool keepItems) {
    auto alive = m_alive;
    const FilterState filter = m_state.filter;
    // The generation is read after beginRequest so that it belongs to this request. Read earlier,
    // it would name the previous one and the result would be taken for stale.
    auto token = beginRequest();
    const int requestGeneration = generation();

    BrowseState loading = m_state.copyWith();
    loading.isLoading = true;
    // A page request that this load replaces will not publish its end, because it is no longer
    // current. Its flag has to be cleared here or the page would go on showing it as running.
    loading.isLoadingMore = false;
    if (!keepItems) {
        loading.items = makeItemList();
        loading.currentPage = 1;
        loading.hasMore = true;
    }
    publish(std::move(loading));

    if (isAsian()) {
        // Named: GCC 12 destroys temporaries of a co_await expression twice.
        auto searching = fetchAsianInitial(filter, m_state.genres, requestGeneration);
        co_await searching;
        // The drama calls take no cancel token, so a replaced search runs to its end and its
        // result is dropped by the checks in fetchAsianInitial. The token still has to be handed
        // back here.
        if (*alive) clearCancelToken(token);
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto fetching = loadPage(filter, 1, token);
        std::vector<MediaItem> items = co_await fetching;
        // The order matters: alive is a local copy of the shared flag and can be read after the
        // holder is gone, whereas m_state cannot. The filter is compared as well as the
        // generation, since setFilter publishes the new filter before the new request begins.
        if (*alive && isCurrentRequest(requestGeneration, filter, m_state.filter)) {
            BrowseState done = m_state.copyWith();
            done.isLoading = false;
            done.hasMore = !items.empty();
            done.items = makeItemList(std::move(items));
            done.currentPage = 1;
            publish(std::move(done));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing below may run once the holder is gone, as both the state and the token bookkeeping
    // belong to it.
    if (!*alive) co_return;
    if (failure && !isCancellation(failure) && isCurrentRequest(requestGeneration, filter, m_state.filter)) {
        BrowseState failed = m_state.copyWith(errorText(failure));
        failed.isLoading = false;
        publish(std::move(failed));
    }
    clearCancelToken(token);
}

// The guard and the isLoadingMore flag are both handled before the first suspension, so two calls
// in a row, as fast scrolling produces, start one request: the second sees the flag and returns.
QCoro::Task<> FilteredBrowseNotifier::loadNextPage() {
    if (m_state.isLoading || m_state.isLoadingMore || !m_state.hasMore) co_return;
    auto alive = m_alive;
    const FilterState filter = m_state.filter;
    // The items as they were when the request began. The new page is merged with this list, which
    // is sound because a result is accepted only while generation, filter and page number still
    // fit.
    const MediaItemList items = m_state.items;
    const int next = m_state.currentPage + 1;
    auto token = beginRequest();
    const int requestGeneration = generation();
    BrowseState loading = m_state.copyWith();
    loading.isLoadingMore = true;
    publish(std::move(loading));

    if (isAsian()) {
        auto paging = loadAsianNextPage(filter, items, requestGeneration);
        co_await paging;
        if (*alive) clearCancelToken(token);
        co_return;
    }
    std::exception_ptr failure;
    try {
        auto fetching = loadPage(filter, next, token);
        std::vector<MediaItem> page = co_await fetching;
        // Beyond the filter and generation, the page number must still fit: next is compared with
        // the state's present page so that a page is not appended twice.
        if (*alive &&
            isCurrentPageRequest(requestGeneration, filter, m_state.filter, next, m_state.currentPage)) {
            BrowseState done = m_state.copyWith();
            done.isLoadingMore = false;
            if (page.empty()) {
                done.hasMore = false;
            } else {
                // Fewer than 10 items counts as the last page: 20 items leave hasMore true, 7 are
                // still appended but end the paging. An empty page changes neither the items nor
                // currentPage.
                done.hasMore = page.size() >= 10;
                done.items = makeItemList(mergePage(*items, page));
                done.currentPage = next;
            }
            publish(std::move(done));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    // A failed page keeps hasMore, so the next scroll asks again.
    if (failure && !isCancellation(failure) &&
        isCurrentPageRequest(requestGeneration, filter, m_state.filter, next, m_state.currentPage)) {
        BrowseState failed = m_state.copyWith();
        failed.isLoadingMore = false;
        publish(std::move(failed));
    }
    clearCancelToken(token);
}

// Shows the catalogue's opening page at start, without a search. It makes no request of its own
// but relies on the generation start() noted, so a filter change made meanwhile wins.
QCoro::Task<> FilteredBrowseNotifier::loadAsianFirstPage(int startGeneration) {
    auto alive = m_alive;
    BrowseState loading = m_state.copyWith();
    loading.isLoading = true;
    loading.isLoadingMore = false;
    loading.items = makeItemList();
    loading.currentPage = 1;
    // False until a page has arrived. If the load fails the value stays, and scrolling does not
    // ask for a second page when there is no first.
    loading.hasMore = false;
    publish(std::move(loading));
    std::exception_ptr failure;
    try {
        const std::optional<AsianDramaService> service = m_services.drama;
        auto fetching = require(service).getCatalogPage();
        std::vector<AsianDramaShow> shows = co_await fetching;
        if (!*alive || generation() != startGeneration) co_return;
        std::vector<MediaItem> items;
        for (std::size_t i = 0; i < shows.size() && i < kDramaPageSize; ++i) items.push_back(shows[i].toMediaItem());
        BrowseState done = m_state.copyWith();
        done.isLoading = false;
        // A full page of 24 suggests that more follow; 23 or fewer mean the catalogue ends here.
        done.hasMore = shows.size() == kDramaPageSize;
        done.items = makeItemList(std::move(items));
        done.currentPage = 1;
        publish(std::move(done));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive || generation() != startGeneration) co_return;
    BrowseState failed = m_state.copyWith(errorText(failure));
    failed.isLoading = false;
    publish(std::move(failed));
}

namespace {

// Converts the shows from index from up to but not including to. A range past the end is cut
// short: 48 to 72 of 60 shows gives 12 items.
std::vector<MediaItem> dramaItems(const std::vector<AsianDramaShow>& shows, std::size_t from, std::size_t to) {
    std::vector<MediaItem> items;
    for (std::size_t i = from; i < to && i < shows.size(); ++i) items.push_back(shows[i].toMediaItem());
    return items;
}

}  // namespace

// Asks the service's search first and, if that throws, filters the complete catalogue locally.
// Filter and genres are passed by value, so both attempts use the same selection even if the
// state's genres are replaced between them. When both fail, the error text comes from the second
// attempt.
QCoro::Task<> FilteredBrowseNotifier::fetchAsianInitial(FilterState filter,
                                                        std::vector<std::pair<std::int64_t, std::string>> genres,
                                                        int requestGeneration) {
    auto alive = m_alive;
    const std::optional<AsianDramaService> service = m_services.drama;
    const auto sort = asianServerSort(filter.sortBy);
    std::exception_ptr failure;
    try {
        auto searching = require(service).search(asianCountryTerm(filter.originCountry), asianGenres(filter, genres), 0,
                                        sort.first, sort.second,
                                        filter.year ? std::optional<std::string>(std::to_string(*filter.year))
                                                    : std::nullopt);
        AsianDramaSearchResult result = co_await searching;
        if (!*alive || !isCurrentRequest(requestGeneration, filter, m_state.filter)) co_return;
        m_dramaFallback.reset();
        BrowseState done = m_state.copyWith();
        done.isLoading = false;
        done.items = makeItemList(dramaItems(result.shows, 0, result.shows.size()));
        done.currentPage = 1;
        // The total counts matches, not shows on this page: with 24 there is nothing more, with 25
        // a second page exists.
        done.hasMore = result.total > kDramaPageSize;
        publish(std::move(done));
        co_return;
    } catch (...) {
        // The exception is stored and the fallback placed after the handler because C++ does not
        // allow co_await inside a catch block.
        failure = std::current_exception();
    }
    if (!*alive || !isCurrentRequest(requestGeneration, filter, m_state.filter)) co_return;
    // The search failed: filter and sort the whole catalogue here.
    try {
        auto loading = require(service).getSortedCatalog();
        AsianDramaCatalogResult catalogue = co_await loading;
        if (!*alive || !isCurrentRequest(requestGeneration, filter, m_state.filter)) co_return;
        std::vector<AsianDramaShow> kept;
        for (AsianDramaShow& show : catalogue.shows)
            if (matchesAsianFilter(show, filter, genres)) kept.push_back(std::move(show));
        sortAsianShows(kept, filter.sortBy);
        BrowseState done = m_state.copyWith();
        done.isLoading = false;
        done.items = makeItemList(dramaItems(kept, 0, kDramaPageSize));
        done.currentPage = 1;
        done.hasMore = kept.size() > kDramaPageSize;
        // Moved after the first page has been cut from kept, and before publish, so that a
        // listener asking for the next page straight away already finds the list.
        m_dramaFallback = std::move(kept);
        publish(std::move(done));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive || !isCurrentRequest(requestGeneration, filter, m_state.filter)) co_return;
    BrowseState failed = m_state.copyWith(errorText(failure));
    failed.isLoading = false;
    publish(std::move(failed));
}

// Appends one drama page, from the search or, if that fails, from the stored fallback list. A
// failure here sets no error text; the page keeps its items.
QCoro::Task<> FilteredBrowseNotifier::loadAsianNextPage(FilterState filter, MediaItemList items,
                                                        int requestGeneration) {
    auto alive = m_alive;
    const std::optional<AsianDramaService> service = m_services.drama;
    const int page = m_state.currentPage;
    const int next = page + 1;
    // Pages count from 1, so the present page number is also the number of full pages to skip:
    // after page 2 the offset is 48 and page 3 is fetched.
    const std::size_t offset = static_cast<std::size_t>(page) * kDramaPageSize;
    const auto sort = asianServerSort(filter.sortBy);
    // Tests alive first, since the rest reads the holder's state. It captures locals of this
    // coroutine by reference and must stay within it.
    auto current = [&] {
        return *alive && isCurrentPageRequest(requestGeneration, filter, m_state.filter, next, m_state.currentPage);
    };
    try {
        auto searching = require(service).search(asianCountryTerm(filter.originCountry), asianGenres(filter, m_state.genres),
                                        static_cast<std::int64_t>(offset), sort.first, sort.second,
                                        filter.year ? std::optional<std::string>(std::to_string(*filter.year))
                                                    : std::nullopt);
        AsianDramaSearchResult result = co_await searching;
        if (!current()) co_return;
        BrowseState done = m_state.copyWith();
        done.isLoadingMore = false;
        done.items = makeItemList(mergePage(*items, dramaItems(result.shows, 0, result.shows.size())));
        done.currentPage = next;
        // Offset 24 with 24 shows gives 48, which is below a total of 60, so more follow; offset
        // 48 with 12 shows reaches 60 and ends the paging.
        done.hasMore = static_cast<std::int64_t>(offset + result.shows.size()) < result.total;
        publish(std::move(done));
        co_return;
    } catch (...) {
    }
    if (!current()) co_return;
    // The search failed: page through the fallback list of the last first load that used it.
    const std::size_t length = m_dramaFallback ? m_dramaFallback->size() : 0;
    BrowseState done = m_state.copyWith();
    done.isLoadingMore = false;
    if (offset < length) {
        const std::size_t end = std::min(offset + kDramaPageSize, length);
        done.items = makeItemList(mergePage(*items, dramaItems(*m_dramaFallback, offset, end)));
        done.currentPage = next;
        done.hasMore = end < length;
    } else {
        done.hasMore = false;
    }
    publish(std::move(done));
}

// Builds the choices as pairs of key and name. What a key means depends on the media type: TMDB's
// id for films and series, a position in the list for anime and dramas. A TMDB failure passes to
// the caller; drama failures are absorbed and can leave the list empty.
QCoro::Task<> FilteredBrowseNotifier::loadGenres() {
    auto alive = m_alive;
    std::vector<std::pair<std::int64_t, std::string>> genres;
    if (isAsian()) {
        const std::optional<AsianDramaService> service = m_services.drama;
        std::vector<std::string> names;
        try {
            auto loading = require(service).getFacets();
            AsianDramaFacets facets = co_await loading;
            names = std::move(facets.genres);
        } catch (...) {
        }
        // Reached when the facets failed or came back empty. The names are then gathered from the
        // shows themselves, trimmed and without blanks; matchesAsianFilter trims too, so a name
        // found here matches the show it came from.
        if (names.empty()) {
            try {
                auto loading = require(service).getSortedCatalog();
                AsianDramaCatalogResult catalogue = co_await loading;
                std::set<std::string> distinct;
                for (const AsianDramaShow& show : catalogue.shows)
                    for (const std::string& genre : show.genres) {
                        const QString trimmed = QString::fromStdString(genre).trimmed();
                        if (!trimmed.isEmpty()) distinct.insert(trimmed.toStdString());
                    }
                names.assign(distinct.begin(), distinct.end());
            } catch (...) {
            }
        }
        if (!*alive) co_return;
        // Keys are positions, so the order must not depend on how the names arrived, and
        // std::unique removes duplicates only when they are adjacent. Romance, Action, Romance
        // becomes Action with key 0 and Romance with key 1.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (std::size_t i = 0; i < names.size(); ++i) genres.emplace_back(static_cast<std::int64_t>(i), names[i]);
    } else if (m_mediaType == "anime") {
        for (std::size_t i = 0; i < std::size(kAnimeGenres); ++i)
            genres.emplace_back(static_cast<std::int64_t>(i), kAnimeGenres[i]);
    } else if (m_services.tmdbGenres) {
        auto loading = m_services.tmdbGenres->genres(m_mediaType);
        std::map<std::int64_t, std::string> names = co_await loading;
        for (auto& [id, name] : names) genres.emplace_back(id, std::move(name));
    }
    if (!*alive) co_return;
    // The genre choices say nothing of the page's load: a failure's text stays shown.
    BrowseState next = m_state.copyWith(m_state.error);
    // Set on a copy of the state as it is now, not as it was when loading began: the drama page
    // may have been published during the await and would otherwise be lost.
    next.genres = std::move(genres);
    publish(std::move(next));
}

// The filter must be published before the load starts, because fetchInitialKeeping takes it from
// the state. Dramas keep their old items on screen while the new ones load; the other types start
// from an empty list. The task is not awaited and goes on by itself.
void FilteredBrowseNotifier::setFilter(FilterState filter) {
    BrowseState next = m_state.copyWith();
    next.filter = std::move(filter);
    publish(std::move(next));
    fetchInitialKeeping(m_mediaType == "asian_drama");
}

void FilteredBrowseNotifier::setSortBy(const std::string& code) {
    if (code == m_state.filter.sortBy) return;
    FilterState f = m_state.filter;
    f.sortBy = code;
    setFilter(std::move(f));
}

void FilteredBrowseNotifier::setLanguage(const std::optional<std::string>& code) {
    if (code == m_state.filter.originalLanguage) return;
    FilterState f = m_state.filter;
    f.originalLanguage = code;
    setFilter(std::move(f));
}

void FilteredBrowseNotifier::setYear(std::optional<int> year) {
    if (year == m_state.filter.year) return;
    FilterState f = m_state.filter;
    f.year = year;
    setFilter(std::move(f));
}

void FilteredBrowseNotifier::setCountry(const std::optional<std::string>& code) {
    if (code == m_state.filter.originCountry) return;
    FilterState f = m_state.filter;
    f.originCountry = code;
    setFilter(std::move(f));
}

void FilteredBrowseNotifier::setAnimeFormat(const std::optional<std::string>& format) {
    if (format == m_state.filter.animeFormat) return;
    FilterState f = m_state.filter;
    f.animeFormat = format;
    setFilter(std::move(f));
}

void FilteredBrowseNotifier::setAnimeSeason(const std::optional<std::string>& season) {
    // The same season still counts as a change while the airing schedule is on, since choosing a
    // season is also the way back from the schedule.
    if (season == m_state.filter.animeSeason && !m_state.filter.animeAiringSchedule) return;
    FilterState f = m_state.filter;
    f.animeSeason = season;
    f.animeAiringSchedule = false;
    setFilter(std::move(f));
}

// The season stays in the filter while the schedule is on. loadPage ignores it then, and it
// applies again when the schedule is turned off.
void FilteredBrowseNotifier::setAnimeAiringSchedule(bool on) {
    if (on == m_state.filter.animeAiringSchedule) return;
    FilterState f = m_state.filter;
    f.animeAiringSchedule = on;
    setFilter(std::move(f));
}

void FilteredBrowseNotifier::toggleGenre(std::int64_t key) {
    FilterState f = m_state.filter;
    if (m_mediaType == "anime") {
        const std::optional<std::string> name = m_state.genreName(key);
        // An anime filter holds a single genre by name. Choosing Drama while Comedy is selected
        // replaces it, choosing Drama again clears it, and a key without a name also clears the
        // selection.
        f.animeGenre = name && name != f.animeGenre ? name : std::nullopt;
    } else if (f.hasGenre(key)) {
        // hasGenre has just confirmed the key, so find does not return end() here, which erase
        // would not accept.
        f.genreIds.erase(std::find(f.genreIds.begin(), f.genreIds.end(), key));
    } else {
        f.genreIds.push_back(key);
    }
    setFilter(std::move(f));
}

// Returns without a reload when nothing is selected, looking at the genre field that the media
// type uses.
void FilteredBrowseNotifier::clearGenres() {
    FilterState f = m_state.filter;
    if (m_mediaType == "anime") {
        if (!f.animeGenre) return;
        f.animeGenre.reset();
    } else {
        if (f.genreIds.empty()) return;
        f.genreIds.clear();
    }
    setFilter(std::move(f));
}

void FilteredBrowseNotifier::resetFilters() { setFilter(defaultFilterFor(m_mediaType)); }

std::pair<std::optional<std::string>, std::optional<std::string>> asianServerSort(const std::string& sortBy) {
    if (sortBy == "RATING_DESC") return {"desc", "rating"};
    if (sortBy == "YEAR_DESC") return {"desc", "year"};
    if (sortBy == "TITLE_ASC") return {"asc", "title"};
    // Sort codes other than the three above send no order or field, which leaves the sequence to
    // the service.
    return {std::nullopt, std::nullopt};
}

std::optional<std::string> asianCountryTerm(const std::optional<std::string>& code) {
    if (!code || *code == "ALL") return std::nullopt;
    static const std::map<std::string, std::string> kTerms{{"KR", "Korea"},     {"CN", "China"},
                                                           {"JP", "Japan"},     {"TW", "Taiwan"},
                                                           {"HK", "Hong Kong"}, {"US", "USA"}};
    auto it = kTerms.find(*code);
    // A code outside the table is sent unchanged: "TH" stays "TH", while "KR" becomes "Korea".
    return it == kTerms.end() ? *code : it->second;
}

namespace {

// Names come in the order in which the keys were selected. A key missing from the choices is
// skipped, so it does not narrow the search or the local filter.
std::vector<std::string> selectedGenreNames(const FilterState& filter,
                                            const std::vector<std::pair<std::int64_t, std::string>>& genres) {
    std::vector<std::string> names;
    for (std::int64_t key : filter.genreIds)
        for (const auto& [k, name] : genres)
            if (k == key) {
                names.push_back(name);
                break;
            }
    return names;
}

QString lowered(const std::string& text) { return QString::fromStdString(text).toLower(); }

// The catalogue's country is free text, so a part of it is enough: "South Korea" matches KR, and
// "chin" covers both China and Chinese. A show without a country matches only while no country, or
// "ALL", is chosen.
bool matchesAsianCountry(const std::optional<std::string>& country, const std::optional<std::string>& code) {
    if (!code || *code == "ALL") return true;
    if (!country) return false;
    const QString c = lowered(*country);
    if (*code == "KR") return c.contains(QLatin1String("korea"));
    if (*code == "CN") return c.contains(QLatin1String("chin"));
    if (*code == "JP") return c.contains(QLatin1String("japan"));
    if (*code == "TW") return c.contains(QLatin1String("taiwan"));
    if (*code == "HK") return c.contains(QLatin1String("hong kong"));
    if (*code == "US") return c.contains(QLatin1String("usa")) || c.contains(QLatin1String("united states"));
    return c.contains(lowered(*code));
}

}  // namespace

std::optional<std::string> asianGenres(const FilterState& filter,
                                       const std::vector<std::pair<std::int64_t, std::string>>& genres) {
    const std::vector<std::string> names = selectedGenreNames(filter, genres);
    if (names.empty()) return std::nullopt;
    std::string joined;
    // The comma goes before each name except the first: keys for Romance and Action, selected in
    // that order, give "Romance,Action".
    for (const std::string& name : names) joined += (joined.empty() ? "" : ",") + name;
    return joined;
}

bool matchesAsianFilter(const AsianDramaShow& show, const FilterState& filter,
                        const std::vector<std::pair<std::int64_t, std::string>>& genres) {
    if (!matchesAsianCountry(show.country, filter.originCountry)) return false;
    // The year is searched for inside the show's text, so "2021-2022" matches both 2021 and 2022.
    // A show without a year is left out once a year is chosen.
    if (filter.year && (!show.year || show.year->find(std::to_string(*filter.year)) == std::string::npos))
        return false;
    for (const std::string& wanted : selectedGenreNames(filter, genres)) {
        const QString name = lowered(wanted);
        const bool carried = std::any_of(show.genres.begin(), show.genres.end(), [&](const std::string& genre) {
            return QString::fromStdString(genre).trimmed().toLower() == name;
        });
        if (!carried) return false;
    }
    return true;
}

void sortAsianShows(std::vector<AsianDramaShow>& shows, const std::string& sortBy) {
    // The text must be a number as a whole: "2021" gives 2021, while "2021-2022" or a missing year
    // gives 0 and sorts last, because years run downwards.
    auto yearOf = [](const AsianDramaShow& s) {
        bool ok = false;
        const int year = s.year ? QString::fromStdString(*s.year).toInt(&ok) : 0;
        return ok ? year : 0;
    };
    if (sortBy == "RATING_DESC")
        std::stable_sort(shows.begin(), shows.end(), [](const AsianDramaShow& a, const AsianDramaShow& b) {
            // A missing rating counts as 0 and falls to the end; shows with equal ratings keep the
            // catalogue's order.
            return a.tmdbRating.value_or(0) > b.tmdbRating.value_or(0);
        });
    else if (sortBy == "YEAR_DESC")
        std::stable_sort(shows.begin(), shows.end(),
                         [&](const AsianDramaShow& a, const AsianDramaShow& b) { return yearOf(a) > yearOf(b); });
    else if (sortBy == "TITLE_ASC")
        std::stable_sort(shows.begin(), shows.end(), [](const AsianDramaShow& a, const AsianDramaShow& b) {
            // Titles are compared in lower case by character code, not by the rules of a language,
            // so "É" sorts after "z".
            return lowered(a.displayTitle()) < lowered(b.displayTitle());
        });
}

void BrowseFilterCell::setValue(FilterState value) {
    // The holder reports its filter after each state change, including mere progress of a load.
    // Without this test the cell would signal a change each time.
    if (value == m_value) return;
    m_value = std::move(value);
    Q_EMIT changed();
}

FilteredBrowseProvider::FilteredBrowseProvider(Services services, TmdbServiceProvider* tmdb, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {
    // With no TMDB provider the holders are simply not rebuilt.
    if (tmdb) connect(tmdb, &TmdbServiceProvider::serviceChanged, this, &FilteredBrowseProvider::rebuildAll);
}

FilteredBrowseProvider::~FilteredBrowseProvider() {
    // Disposed here while the map still exists. The holders are children of this object, and
    // QObject deletes them after this body has run.
    for (auto& [type, notifier] : m_notifiers) notifier->dispose();
}

BrowseFilterCell& FilteredBrowseProvider::filterCell(const std::string& mediaType) {
    // The reference to the map's pointer lets the new cell be stored in place; a first lookup
    // inserts a null pointer.
    BrowseFilterCell*& cell = m_cells[mediaType];
    if (!cell) cell = new BrowseFilterCell(defaultFilterFor(mediaType), this);
    return *cell;
}

// The returned reference is good until the next rebuild, which deletes the holder. Callers that
// keep it must fetch it again on notifierReplaced.
FilteredBrowseNotifier& FilteredBrowseProvider::notifier(const std::string& mediaType) {
    FilteredBrowseNotifier*& slot = m_notifiers[mediaType];
    if (!slot) slot = build(mediaType);
    return *slot;
}

// The new holder starts loading in its constructor with the cell's filter. The lambda may keep a
// reference to the cell because the cell is a child of the provider and is not replaced, and the
// connection ends when either the holder or the cell is destroyed.
FilteredBrowseNotifier* FilteredBrowseProvider::build(const std::string& mediaType) {
    BrowseFilterCell& cell = filterCell(mediaType);
    auto* holder = new FilteredBrowseNotifier(m_services(), mediaType, cell.value(), this);
    // Called at once and after every state change: the cell follows the holder's filter.
    auto follow = [holder, &cell] { cell.setValue(holder->state().filter); };
    connect(holder, &FilteredBrowseNotifier::stateChanged, &cell, follow);
    follow();
    return holder;
}

// For each type the old holder is disposed first, then the new one is stored before the signal, so
// that a listener calling notifier() receives the replacement. Deletion waits for the event loop
// because listeners may still use the old pointer while they switch over. A listener that asks for
// a further media type adds to the map, which does not disturb iteration over a std::map.
void FilteredBrowseProvider::rebuildAll() {
    for (auto& [type, slot] : m_notifiers) {
        FilteredBrowseNotifier* old = slot;
        old->dispose();
        slot = build(type);
        Q_EMIT notifierReplaced(QString::fromStdString(type));
        old->deleteLater();
    }
}

}  // namespace zelvik::app

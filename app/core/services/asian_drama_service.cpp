/*
 * Keeps a catalogue of shows in memory and answers lists, searches, facets and TMDB matches from
 * it. Calls for the catalogue go through loadCatalog(): it first tries the stored snapshot,
 * returns the memory entry while that is fresh, and otherwise starts or joins one shared download.
 * A download revalidates by ETag or replaces the entry and the TMDB index and writes the snapshot;
 * when it fails, an entry known before is returned instead. The state sits in a shared Impl that
 * running coroutines hold, and AsianDramaMatches adds a cache of lookups per TMDB id on top.
 */
#include "core/services/asian_drama_service.hpp"

#include "core/api/api_client.hpp"
#include "core/async/shared_task.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/services/zelvik_engine_client.hpp"

#include <QDateTime>
#include <QPointer>

#include <boost/json.hpp>

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>

namespace zelvik::app {
namespace json = boost::json;

namespace {

using ShowList = std::vector<AsianDramaShow>;
using ShowsPtr = std::shared_ptr<const ShowList>;

constexpr std::size_t kMemoryLimit = 8;
const std::string kCatalogKey;  // the one key in use

QString lower(const std::string& text) { return QString::fromStdString(text).toLower(); }

std::string lowerText(const std::string& text) { return lower(text).toStdString(); }

}  // namespace

// Copies share the const lists, so an entry handed to a caller stays intact when the cache
// replaces its own. Age is measured on the steady clock, so that a change of system time does not
// alter it; the wall time is for the snapshot, which must make sense after a restart.
struct CatalogEntry {
    ShowsPtr shows;
    std::int64_t fetchedSteadyMs = 0;  // the age in memory
    std::int64_t fetchedWallMs = 0;    // the snapshot's "fetchedAt"
    std::optional<std::string> etag;
    bool serverSorted = false;
    std::optional<std::string> sort;
    std::optional<std::string> order;
    ShowsPtr byPriority;  // `shows` ordered by source-site priority, made once
};

// Held by shared_ptr: running coroutines keep a copy of the pointer, so the client and caches
// outlive a service destroyed during a request.
struct AsianDramaService::Impl {
    ApiClient client;
    QPointer<HiveStorageService> storage;
    std::array<std::string, 3> siteWords;
    ServiceClocks clocks;
    std::map<std::string, CatalogEntry> memory;
    std::map<std::string, SharedTask<CatalogEntry>> inFlight;
    // Null until a snapshot or download has supplied shows; an empty map means shows were read but
    // none had a usable TMDB id.
    std::optional<std::map<std::int64_t, ShowList>> tmdbIndex;

    explicit Impl(AsianDramaServiceOptions& options)
        : client(clientOptions(options.edgeBaseUrl)),
          storage(options.storage),
          siteWords(options.siteWords),
          clocks(std::move(options.clocks)) {
        for (auto& word : siteWords) word = lowerText(word);
    }

    static ClientOptions clientOptions(const QString& edgeBaseUrl) {
        ClientOptions o;
        QString base = edgeBaseUrl;
        while (base.endsWith(u'/')) base.chop(1);
        o.baseUrl = base + QStringLiteral("/azn");
        o.connectTimeout = std::chrono::seconds(15);
        o.receiveTimeout = std::chrono::seconds(25);
        o.maxReplyBytes = kTextReplyLimit;  // the whole catalogue comes in one reply
        o.deadline = kRequestDeadline;
        o.headers = {{"User-Agent",
                      "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
                      "Chrome/131.0 Safari/537.36"},
                     {"Accept", "application/json"}};
        return o;
    }

    // The rank is the index of the first site word found in the address, 0 being best, and 3 when
    // none is. An empty word is skipped because it would be found in any address.
    int priority(const std::string& url) const {
        const std::string lowered = lowerText(url);
        for (int i = 0; i < 3; ++i)
            if (!siteWords[i].empty() && lowered.find(siteWords[i]) != std::string::npos) return i;
        return 3;
    }

    // A stable order by source-site priority.
    ShowList sortedByPriority(const ShowList& shows) const {
        // Ranks are computed once per show, not in each comparison, and indexes are sorted instead
        // of shows: ranks {3, 0, 3, 1} give the order {1, 3, 0, 2}, with the two 3s in their old
        // sequence.
        std::vector<int> ranks;
        ranks.reserve(shows.size());
        for (const auto& show : shows) ranks.push_back(priority(show.url));
        std::vector<std::size_t> order(shows.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return ranks[a] < ranks[b]; });
        ShowList out;
        out.reserve(shows.size());
        for (std::size_t i : order) out.push_back(shows[i]);
        return out;
    }

    CatalogEntry makeEntry(ShowList shows, std::int64_t steadyMs, std::int64_t wallMs) const {
        CatalogEntry entry;
        // Must come before the next line, which moves shows away and would leave nothing to sort.
        entry.byPriority = std::make_shared<const ShowList>(sortedByPriority(shows));
        entry.shows = std::make_shared<const ShowList>(std::move(shows));
        entry.fetchedSteadyMs = steadyMs;
        entry.fetchedWallMs = wallMs;
        return entry;
    }

    bool isFresh(const CatalogEntry& entry) const {
        const std::int64_t age = clocks.steadyMs() - entry.fetchedSteadyMs;
        return age >= 0 && age < kFreshForMs;
    }

    // Several shows can carry one TMDB id, so each id maps to a list, best source first. The index
    // is completed aside and then put in place whole; shows whose id is absent or not positive are
    // left out.
    void buildTmdbIndex(const ShowList& shows) {
        std::map<std::int64_t, ShowList> index;
        for (const auto& show : shows)
            if (show.tmdbId && *show.tmdbId > 0) index[*show.tmdbId].push_back(show);
        for (auto& [id, list] : index) list = sortedByPriority(list);
        tmdbIndex = std::move(index);
    }

    void store(const std::string& key, CatalogEntry entry) {
        memory[key] = std::move(entry);
        while (memory.size() > kMemoryLimit) {
            auto oldest = std::min_element(memory.begin(), memory.end(), [](const auto& a, const auto& b) {
                return a.second.fetchedSteadyMs < b.second.fetchedSteadyMs;
            });
            memory.erase(oldest);
        }
    }

    // The last resort of fetchCatalogEntry() when it was given no previous entry. The flag is
    // cleared in the copy, leaving the stored entry as it was; an empty memory gives null, and the
    // download's failure is then thrown.
    std::optional<CatalogEntry> newestAsUnorderedFallback() const {
        if (memory.empty()) return std::nullopt;
        auto newest = std::max_element(memory.begin(), memory.end(), [](const auto& a, const auto& b) {
            return a.second.fetchedSteadyMs < b.second.fetchedSteadyMs;
        });
        CatalogEntry copy = newest->second;
        copy.serverSorted = false;
        return copy;
    }

    // Reads the stored snapshot once, before the first download: the TMDB index at once, and
    // the memory entry when there is none, aged by its "fetchedAt" so that it is revalidated.
    void loadCachedCatalogIndex() {
        // An index already built, by a snapshot or a download, makes this a no-op, so an older
        // snapshot cannot replace downloaded shows. After an unusable snapshot the index stays
        // null and a later call reads again.
        if (tmdbIndex || !storage) return;
        const std::optional<json::object> snapshot = storage->readAsianCatalogCache();
        if (!snapshot) return;
        const json::value* list = snapshot->if_contains("shows");
        if (!list || !list->is_array()) return;
        ShowList shows;
        try {
            for (const json::value& element : list->get_array())
                if (element.is_object()) shows.push_back(AsianDramaShow::fromJson(element.get_object()));
        } catch (const std::exception& e) {
            engineLog(std::string("[asian_drama] Stored catalogue unreadable: ") + e.what());
            return;
        }
        if (shows.empty()) return;
        buildTmdbIndex(shows);
        if (memory.count(kCatalogKey)) return;

        const auto text = [&](const char* key) -> std::optional<std::string> {
            const json::value* v = snapshot->if_contains(key);
            if (!v || v->is_null()) return std::nullopt;
            return engine_binding::textForm(*v);
        };
        const std::int64_t nowWall = clocks.wallMs();
        const std::int64_t nowSteady = clocks.steadyMs();
        // Stays 0 when the time is absent or unreadable; the age then becomes the whole time since
        // 1970, and the entry is stale.
        std::int64_t fetchedWall = 0;
        if (auto at = text("fetchedAt")) {
            const QDateTime parsed = QDateTime::fromString(QString::fromStdString(*at), Qt::ISODateWithMs);
            if (parsed.isValid()) fetchedWall = parsed.toMSecsSinceEpoch();
        }
        // A time ahead of the clock says nothing of the age: stale.
        const std::int64_t age = fetchedWall <= nowWall ? nowWall - fetchedWall : kFreshForMs;
        // Carries the wall-clock age over to the steady clock: with nowSteady 50000 and a snapshot
        // 20000 ms old, the entry counts as fetched at 30000. The result may be negative, which
        // does no harm because isFresh() uses just the difference.
        CatalogEntry entry = makeEntry(std::move(shows), nowSteady - age, fetchedWall);
        entry.etag = text("etag");
        const json::value* sorted = snapshot->if_contains("serverSorted");
        entry.serverSorted = sorted && sorted->is_bool() && sorted->get_bool();
        entry.sort = text("sort");
        entry.order = text("order");
        store(kCatalogKey, std::move(entry));
    }

    // Stores the downloaded JSON rather than the parsed shows, so loadCachedCatalogIndex() reads
    // it through the same fromJson(). Nothing is written once the storage object is gone.
    void writeSnapshot(json::array raw, const CatalogEntry& entry) {
        if (!storage) return;
        json::object snapshot;
        snapshot["shows"] = std::move(raw);
        snapshot["etag"] = entry.etag ? json::value(*entry.etag) : json::value(nullptr);
        snapshot["fetchedAt"] =
            QDateTime::fromMSecsSinceEpoch(entry.fetchedWallMs).toString(Qt::ISODateWithMs).toStdString();
        snapshot["sort"] = nullptr;
        snapshot["order"] = nullptr;
        snapshot["serverSorted"] = false;
        storage->writeAsianCatalogCache(std::move(snapshot));  // runs on; the box orders its writes
    }

    // The shows of a download: an array body, or the array under "shows" of an object body.
    static json::array showArray(const QByteArray& body) {
        // Parsing an empty body would throw; it is treated as no shows instead, which
        // fetchCatalogEntry() turns into an empty-catalogue failure. A malformed body does throw
        // and is caught there.
        if (body.trimmed().isEmpty()) return {};
        json::value parsed = json::parse(json::string_view(body.constData(), static_cast<std::size_t>(body.size())));
        if (parsed.is_array()) return std::move(parsed.get_array());
        if (parsed.is_object()) {
            if (json::value* shows = parsed.get_object().if_contains("shows"); shows && shows->is_array())
                return std::move(shows->get_array());
        }
        return {};
    }

    // Revalidates or replaces the entry. Arguments are by value, as they must last through the
    // request, and self keeps the Impl alive. Both an exception and an empty catalogue end in
    // failure, which is thrown only when no known entry can stand in for it.
    static QCoro::Task<CatalogEntry> fetchCatalogEntry(std::shared_ptr<Impl> self, std::string key,
                                                       std::optional<CatalogEntry> previous) {
        std::exception_ptr failure;
        try {
            RequestOptions request;
            request.path = QStringLiteral("/catalog.json");
            if (previous && previous->etag) putHeader(request.headers, "If-None-Match", QByteArray::fromStdString(*previous->etag));
            // Accepts 304, so that "not modified" arrives as a response and not as an error.
            request.validateStatus = [](int status) { return status < 400; };
            ApiResponse response = co_await self->client.fetch(std::move(request));

            // The shows are unchanged, so just the times are renewed; the entry counts as fresh
            // again and its lists and ETag are kept. The stored snapshot keeps its earlier time.
            if (response.statusCode == 304 && previous) {
                previous->fetchedSteadyMs = self->clocks.steadyMs();
                previous->fetchedWallMs = self->clocks.wallMs();
                self->store(key, *previous);
                self->inFlight.erase(key);
                co_return *previous;
            }
            json::array raw = showArray(response.body);
            ShowList shows;
            for (const json::value& element : raw)
                if (element.is_object()) shows.push_back(AsianDramaShow::fromJson(element.get_object()));
            if (!shows.empty()) {
                self->buildTmdbIndex(shows);
                CatalogEntry entry = self->makeEntry(std::move(shows), self->clocks.steadyMs(), self->clocks.wallMs());
                if (auto tag = response.header("etag")) entry.etag = tag->toStdString();
                self->store(key, entry);
                self->writeSnapshot(std::move(raw), entry);
                self->inFlight.erase(key);
                co_return entry;
            }
            failure = std::make_exception_ptr(EmptyAsianDramaCatalog());
        } catch (...) {
            failure = std::current_exception();
        }
        // Lets the next load start a new download instead of joining this finished one.
        self->inFlight.erase(key);
        // Known shows outlive a failed or empty download; the next load downloads again.
        if (previous) co_return *previous;
        if (auto fallback = self->newestAsUnorderedFallback()) co_return *fallback;
        std::rethrow_exception(failure);
    }

    static QCoro::Task<CatalogEntry> loadCatalog(std::shared_ptr<Impl> self) {
        self->loadCachedCatalogIndex();
        std::optional<CatalogEntry> current;
        if (auto it = self->memory.find(kCatalogKey); it != self->memory.end()) {
            // A copy: QCoro's co_return moves from any non-const lvalue.
            if (self->isFresh(it->second)) co_return CatalogEntry(it->second);
            // A stale entry goes along as previous: its ETag is used to revalidate, and it is the
            // answer if the download fails.
            current = it->second;
        }
        auto running = self->inFlight.find(kCatalogKey);
        if (running == self->inFlight.end()) {
            SharedTask<CatalogEntry> task(fetchCatalogEntry(self, kCatalogKey, std::move(current)));
            // A task can finish before this line without suspending. Its erase from inFlight has
            // then already run, so entering it now would leave a finished task there, and later
            // loads would get its old result.
            if (task.isDone()) co_return co_await task.wait();
            running = self->inFlight.emplace(kCatalogKey, std::move(task)).first;
        }
        co_return co_await running->second.wait();
    }
};

namespace {

// Sorts `shows` by the key, stably; "desc" in any case reverses each comparison. Other or no
// keys leave them as they are.
void sortShowsLocally(std::vector<const AsianDramaShow*>& shows, const std::optional<std::string>& order,
                      const std::optional<std::string>& sort) {
    if (!sort) return;
    const bool descending = order && lower(*order) == u"desc";
    // Computes each key once, which saves lower-casing titles per comparison. Descending order
    // swaps the operands instead of reversing the result, so shows with equal keys keep their
    // incoming order either way.
    auto apply = [&](auto key) {
        using Key = decltype(key(*shows.front()));
        std::vector<std::pair<Key, const AsianDramaShow*>> keyed;
        keyed.reserve(shows.size());
        for (const auto* show : shows) keyed.emplace_back(key(*show), show);
        std::stable_sort(keyed.begin(), keyed.end(), [descending](const auto& a, const auto& b) {
            return descending ? b.first < a.first : a.first < b.first;
        });
        for (std::size_t i = 0; i < keyed.size(); ++i) shows[i] = keyed[i].second;
    };
    if (shows.empty()) return;
    // A missing rating, year or episode count sorts as 0 or empty text: first when ascending, last
    // when descending. Years compare as text, which orders four-digit years as numbers would.
    if (*sort == "title") apply([](const AsianDramaShow& s) { return lower(s.title); });
    else if (*sort == "rating") apply([](const AsianDramaShow& s) { return s.tmdbRating.value_or(0); });
    else if (*sort == "year") apply([](const AsianDramaShow& s) { return QString::fromStdString(s.year.value_or("")); });
    else if (*sort == "episodes") apply([](const AsianDramaShow& s) { return s.episodeCount.value_or(0); });
}

}  // namespace

AsianDramaService::AsianDramaService(AsianDramaServiceOptions options)
    : m_impl(std::make_shared<Impl>(options)) {}

int AsianDramaService::sourcePriority(const std::string& url) const { return m_impl->priority(url); }

// Failures are logged here and not passed on, so a caller need not wait for the outcome. A fresh
// entry makes this return without a request.
QCoro::Task<> AsianDramaService::refreshCatalogInBackground() const {
    auto self = m_impl;
    try {
        co_await Impl::loadCatalog(self);
    } catch (const std::exception& e) {
        engineLog(std::string("[asian_drama] Catalogue refresh failed: ") + e.what());
    }
}

QCoro::Task<std::vector<AsianDramaShow>> AsianDramaService::getCatalog() const {
    auto self = m_impl;
    CatalogEntry entry = co_await Impl::loadCatalog(self);
    co_return *entry.byPriority;
}

QCoro::Task<std::vector<MediaItem>> AsianDramaService::getShowsForHome() const {
    auto self = m_impl;
    std::vector<MediaItem> items;
    try {
        CatalogEntry entry = co_await Impl::loadCatalog(self);
        const ShowList& shows = *entry.byPriority;
        for (std::size_t i = 0; i < shows.size() && i < kHomeRowSize; ++i) items.push_back(shows[i].toMediaItem());
    } catch (const std::exception& e) {
        engineLog(std::string("[asian_drama] Home row unavailable: ") + e.what());
        // Drops a partly built row, so that a failure gives an empty one.
        items.clear();
    }
    co_return items;
}

QCoro::Task<std::vector<AsianDramaShow>> AsianDramaService::getCatalogPage() const {
    auto self = m_impl;
    CatalogEntry entry = co_await Impl::loadCatalog(self);
    const ShowList& shows = *entry.byPriority;
    co_return ShowList(shows.begin(), shows.begin() + static_cast<std::ptrdiff_t>(std::min(shows.size(), kPageSize)));
}

QCoro::Task<AsianDramaCatalogResult> AsianDramaService::getSortedCatalog() const {
    auto self = m_impl;
    CatalogEntry entry = co_await Impl::loadCatalog(self);
    // Gives the shows in the order the catalogue listed them, unlike getCatalog(), which gives
    // them by source priority.
    co_return AsianDramaCatalogResult{*entry.shows};
}

QCoro::Task<AsianDramaSearchResult> AsianDramaService::search(std::optional<std::string> country,
                                                              std::optional<std::string> genres, std::int64_t offset,
                                                              std::optional<std::string> order,
                                                              std::optional<std::string> sort,
                                                              std::optional<std::string> year) const {
    auto self = m_impl;
    CatalogEntry entry = co_await Impl::loadCatalog(self);

    // "Romance, ,Comedy" gives the terms "romance" and "comedy"; blank pieces are dropped, since a
    // show would need a blank genre to match one.
    std::vector<QString> terms;
    for (const QString& part : QString::fromStdString(genres.value_or("")).split(u','))
        if (QString term = part.trimmed().toLower(); !term.isEmpty()) terms.push_back(std::move(term));
    // An absent or empty filter lets every show pass; once a country or year is asked for, a show
    // without one is left out.
    const QString wantedCountry = country && !country->empty() ? lower(*country) : QString();
    const QString wantedYear = year && !year->empty() ? lower(*year) : QString();

    std::vector<const AsianDramaShow*> kept;
    for (const AsianDramaShow& show : *entry.byPriority) {
        if (!wantedCountry.isEmpty() && lower(show.country.value_or("")) != wantedCountry) continue;
        if (!wantedYear.isEmpty() && lower(show.year.value_or("")) != wantedYear) continue;
        if (!terms.empty()) {
            std::vector<QString> own;
            own.reserve(show.genres.size());
            for (const auto& genre : show.genres) own.push_back(QString::fromStdString(genre).trimmed().toLower());
            // A show must carry every term as a whole genre: "rom" does not match "romance".
            const bool all = std::all_of(terms.begin(), terms.end(), [&](const QString& term) {
                return std::find(own.begin(), own.end(), term) != own.end();
            });
            if (!all) continue;
        }
        // Points into a list that entry keeps alive, so shows are copied just for the page
        // returned. The pointers start in source-priority order, which remains when no known sort
        // key is given.
        kept.push_back(&show);
    }
    sortShowsLocally(kept, order, sort);

    AsianDramaSearchResult result;
    result.total = static_cast<std::int64_t>(kept.size());
    // total counts the matches before paging. A negative offset or one past the end gives an empty
    // page with that total; offset 60 of 65 matches gives at most 5 shows.
    if (offset >= 0 && offset < result.total) {
        const std::size_t end = std::min(kept.size(), static_cast<std::size_t>(offset) + kPageSize);
        for (std::size_t i = static_cast<std::size_t>(offset); i < end; ++i) result.shows.push_back(*kept[i]);
    }
    co_return result;
}

QCoro::Task<AsianDramaFacets> AsianDramaService::getFacets() const {
    auto self = m_impl;
    CatalogEntry entry = co_await Impl::loadCatalog(self);
    // The set removes duplicates and sorts by QString order, where case counts: "Romance" and
    // "romance" remain two entries.
    std::set<QString> genres;
    for (const AsianDramaShow& show : *entry.byPriority)
        for (const auto& genre : show.genres)
            if (!genre.empty()) genres.insert(QString::fromStdString(genre));
    AsianDramaFacets facets;
    for (const QString& genre : genres) facets.genres.push_back(genre.toStdString());
    co_return facets;
}

QCoro::Task<std::vector<AsianDramaShow>> AsianDramaService::lookUpMatchesForTmdbId(std::int64_t tmdbId) const {
    auto self = m_impl;
    // The snapshot alone can answer, without a request and whatever its age; the catalogue is
    // loaded just when no index exists yet.
    self->loadCachedCatalogIndex();
    if (!self->tmdbIndex) co_await Impl::loadCatalog(self);
    // Throws so that callers can tell a missing answer from an empty list, which means that no
    // show has this id.
    if (!self->tmdbIndex) throw std::runtime_error("the catalogue has no TMDB index");
    auto it = self->tmdbIndex->find(tmdbId);
    co_return it == self->tmdbIndex->end() ? ShowList{} : ShowList(it->second);
}

QCoro::Task<std::vector<AsianDramaShow>> AsianDramaService::getMatchesForTmdbId(std::int64_t tmdbId) const {
    try {
        auto looking = lookUpMatchesForTmdbId(tmdbId);
        co_return co_await looking;
    } catch (const std::exception& e) {
        engineLog(std::string("[asian_drama] Matches unavailable: ") + e.what());
    }
    co_return ShowList{};
}

struct AsianDramaMatches::State {
    std::map<std::int64_t, SharedTask<ShowList>> byId;
};

AsianDramaMatches::AsianDramaMatches(AsianDramaService service)
    : m_service(std::move(service)), m_state(std::make_shared<State>()) {}
AsianDramaMatches::~AsianDramaMatches() = default;

// Asks for the same id share one lookup, running or finished, so a successful answer, even an
// empty one, is kept and not looked up again.
QCoro::Task<std::vector<AsianDramaShow>> AsianDramaMatches::get(std::int64_t tmdbId) {
    const std::shared_ptr<State> state = m_state;
    auto it = state->byId.find(tmdbId);
    if (it == state->byId.end())
        it = state->byId.emplace(tmdbId, SharedTask<ShowList>(m_service.lookUpMatchesForTmdbId(tmdbId))).first;
    // Held as a copy because another waiter may erase the map entry during the wait. It also
    // identifies the lookup below: if two callers wait on a failed one and a third has started
    // anew, the second does not erase the new lookup.
    const SharedTask<ShowList> lookup = it->second;
    try {
        auto waiting = lookup.wait();
        co_return co_await waiting;
    } catch (const std::exception& e) {
        engineLog(std::string("[asian_drama] Matches unavailable: ") + e.what());
    }
    // Only answers are kept; a later ask looks again (unless it already has).
    if (auto failed = state->byId.find(tmdbId); failed != state->byId.end() && failed->second == lookup)
        state->byId.erase(failed);
    co_return ShowList{};
}

}  // namespace zelvik::app

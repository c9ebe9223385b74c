/*
 * Runs the fetches behind the home sections and publishes each one's progress to a listener as
 * loading, data or error. Waiting through pending() starts a section's first fetch and
 * invalidate() starts another, while a generation number lets just the newest one publish. The
 * state is co-owned by the running coroutine, so a provider can be destroyed while its request is
 * still out. makeHomeSectionProviders binds the sections to their catalogue, AniList and drama
 * requests, and refetches the catalogue ones when their client is replaced.
 */
#include "features/home/providers/home_section_providers.hpp"

#include "core/api/anilist_service.hpp"
#include "core/api/tmdb_providers.hpp"
#include "core/api/tmdb_service.hpp"
#include "core/async/shared_task.hpp"

#include <QPointer>

#include <cstdint>
#include <exception>
#include <stdexcept>

namespace zelvik::app {

struct HomeSectionProvider::State {
    HomeSectionFetch fetch;
    HomeSectionValue value;
    bool created = false;
    bool disposed = false;
    // Number of the newest fetch. If fetch 1 is still out when invalidate() starts fetch 2, run()
    // finds 2 != 1 and drops the first result, even when it arrives after the second.
    std::uint64_t generation = 0;
    std::optional<SharedTask<bool>> current;  // the running or last fetch
    Listener listener;

    void notify() {
        if (disposed || !listener) return;
        Listener call = listener;  // the listener may replace itself
        call(value);
    }

    // Takes the shared pointer because run() must hold its own reference while suspended. The
    // items stay untouched while the status turns to loading, so the listener can go on showing
    // the old list.
    static void start(const std::shared_ptr<State>& self) {
        self->created = true;
        const std::uint64_t generation = ++self->generation;
        self->value.status = HomeSectionValue::Status::loading;
        self->value.error.clear();
        // Published before the fetch begins, so that a fetch which finishes at once still reports
        // loading first and its result second.
        self->notify();
        self->current.emplace(run(self, generation));
    }

    static QCoro::Task<bool> run(std::shared_ptr<State> self, std::uint64_t generation) {
        HomeSectionValue next;
        try {
            // The call itself sits inside the try as well as the await: a fetch may throw before
            // it returns a task, as the AniList fallback below does, and that too must end as an
            // error value.
            auto fetching = self->fetch();
            next.items = co_await fetching;
            next.status = HomeSectionValue::Status::data;
        } catch (const std::exception& e) {
            next.status = HomeSectionValue::Status::error;
            next.error = e.what();
        } catch (...) {
            next.status = HomeSectionValue::Status::error;
            next.error = "unknown error";
        }
        // A later fetch or the provider's end makes this result stale.
        if (self->disposed || self->generation != generation) co_return false;
        // A failed refetch keeps the previous list: with 20 items shown, the new value has status
        // error and the same 20 items. After a failed first fetch the list is empty.
        if (next.status == HomeSectionValue::Status::error) next.items = std::move(self->value.items);
        self->value = std::move(next);
        self->notify();
        co_return true;
    }
};

HomeSectionProvider::HomeSectionProvider(HomeSectionFetch fetch) : m_state(std::make_shared<State>()) {
    m_state->fetch = std::move(fetch);
}

HomeSectionProvider::~HomeSectionProvider() {
    m_state->disposed = true;
    m_state->listener = {};
}

const HomeSectionValue& HomeSectionProvider::value() const { return m_state->value; }
bool HomeSectionProvider::created() const { return m_state->created; }

void HomeSectionProvider::invalidate() {
    if (m_state->created) State::start(m_state);
}

QCoro::Task<> HomeSectionProvider::pending() {
    // This copy keeps the state alive across the await, even if the provider is destroyed
    // meanwhile. The wait covers the fetch current at this point, not one that a later
    // invalidate() starts.
    std::shared_ptr<State> self = m_state;
    if (!self->created) State::start(self);
    auto waiting = self->current->wait();
    try {
        co_await waiting;
    } catch (...) {
    }
}

void HomeSectionProvider::listen(Listener listener) {
    // Registering starts no fetch: on an unread provider the listener first gets the default
    // value, loading with no items. An empty listener just stops the notifications.
    m_state->listener = std::move(listener);
    m_state->notify();
}

HomeSectionProviders::HomeSectionProviders(std::array<HomeSectionFetch, kHomeFeedSectionCount> fetches,
                                           QObject* parent)
    : QObject(parent) {
    for (std::size_t i = 0; i < kHomeFeedSectionCount; ++i)
        m_providers[i] = std::make_unique<HomeSectionProvider>(std::move(fetches[i]));
}

HomeSectionProviders::~HomeSectionProviders() = default;

namespace {

using TmdbRequest = QCoro::Task<std::vector<MediaItem>> (*)(std::shared_ptr<TmdbService>);

// The catalogue client current when the fetch starts; the request keeps it alive.
std::shared_ptr<TmdbService> currentTmdb(const QPointer<TmdbServiceProvider>& tmdb) {
    // The pointer turns null once the provider object is destroyed, so a late refetch ends here as
    // a section error, caught in run().
    if (!tmdb || !tmdb->service()) throw std::runtime_error("TMDB client is not available");
    return tmdb->service();
}

// These five are plain functions, not coroutines: `s` is gone as soon as they return the task, so
// the caller has to keep the client alive.
QCoro::Task<std::vector<MediaItem>> trending(std::shared_ptr<TmdbService> s) { return s->getTrending(); }
QCoro::Task<std::vector<MediaItem>> popularMovies(std::shared_ptr<TmdbService> s) { return s->getPopularMovies(); }
QCoro::Task<std::vector<MediaItem>> topRated(std::shared_ptr<TmdbService> s) { return s->getTopRatedMovies(); }
QCoro::Task<std::vector<MediaItem>> nowPlaying(std::shared_ptr<TmdbService> s) { return s->getNowPlayingMovies(); }
QCoro::Task<std::vector<MediaItem>> popularTv(std::shared_ptr<TmdbService> s) { return s->getPopularTv(); }

QCoro::Task<std::vector<MediaItem>> tmdbSection(QPointer<TmdbServiceProvider> tmdb, TmdbRequest request) {
    // Held in the coroutine's frame until the request ends, so replacing the client midway does
    // not destroy the one in use.
    std::shared_ptr<TmdbService> service = currentTmdb(tmdb);
    auto fetching = request(service);
    co_return co_await fetching;
}

QCoro::Task<std::vector<MediaItem>> genreSection(QPointer<TmdbServiceProvider> tmdb, std::int64_t genre) {
    std::shared_ptr<TmdbService> service = currentTmdb(tmdb);
    auto fetching = service->getByGenre(genre);
    co_return co_await fetching;
}

// The first 20 shows of the drama catalogue. An outage is the section's failure, so the cached
// row stays; a catalogue that is known to be empty is an empty row.
QCoro::Task<std::vector<MediaItem>> dramaSection(std::optional<AsianDramaService> drama) {
    if (!drama) throw std::runtime_error("Asian Drama catalogue is not available");
    std::vector<AsianDramaShow> shows;
    try {
        auto loading = drama->getCatalog();
        shows = co_await loading;
    } catch (const EmptyAsianDramaCatalog&) {
        co_return std::vector<MediaItem>{};
    }
    // A catalogue shorter than the row size gives a shorter row: 12 shows make 12 items.
    std::vector<MediaItem> items;
    for (std::size_t i = 0; i < shows.size() && i < AsianDramaService::kHomeRowSize; ++i)
        items.push_back(shows[i].toMediaItem());
    co_return items;
}

}  // namespace

HomeSectionFetch trendingAnimeFetch(const AniListService& anilist) {
    // The copy lives in the closure, which the provider's state owns, so it outlasts the caller's
    // reference and any request still running on it.
    return [anilist = AniListService(anilist)]() mutable {
        AniListBrowseQuery query;
        query.sort = "TRENDING_DESC";
        query.page = 1;
        return anilist.browseAnime(std::move(query));
    };
}

std::unique_ptr<HomeSectionProviders> makeHomeSectionProviders(HomeSectionServices services) {
    QPointer<TmdbServiceProvider> tmdb(services.tmdb);
    auto list = [tmdb](TmdbRequest request) -> HomeSectionFetch {
        return [tmdb, request] { return tmdbSection(tmdb, request); };
    };
    auto genre = [tmdb](std::int64_t id) -> HomeSectionFetch {
        return [tmdb, id] { return genreSection(tmdb, id); };
    };
    HomeSectionFetch anime = services.trendingAnime;
    if (!anime) anime = []() -> QCoro::Task<std::vector<MediaItem>> { throw std::runtime_error("AniList is not available"); };
    std::optional<AsianDramaService> drama = services.drama;
    // The position decides the section, since operator[] looks providers up by sectionIndex. A new
    // or moved section must take the same place here as in its declaration.
    auto providers = std::make_unique<HomeSectionProviders>(std::array<HomeSectionFetch, kHomeFeedSectionCount>{
        list(&trending), list(&popularMovies), list(&topRated), list(&nowPlaying), list(&popularTv),
        genre(28), genre(878), genre(35), std::move(anime), [drama] { return dramaSection(drama); }});
    // A new catalogue client (the language changed) refetches the eight catalogue sections.
    if (services.tmdb) {
        // With `raw` as the connection's context, Qt drops the connection when the providers are
        // destroyed, so the lambda cannot run on a dead pointer. Sections not read yet ignore
        // invalidate() and use the new client at their first fetch.
        HomeSectionProviders* raw = providers.get();
        QObject::connect(services.tmdb, &TmdbServiceProvider::serviceChanged, raw, [raw] {
            for (HomeFeedSection section : kHomeFeedSections)
                if (section != HomeFeedSection::anime && section != HomeFeedSection::asianDrama)
                    (*raw)[section].invalidate();
        });
    }
    return providers;
}

}  // namespace zelvik::app

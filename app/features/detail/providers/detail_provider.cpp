/*
 * Connects the title pages' shared loads to TMDB and AniList and keeps the results by key. Details
 * and people go through keep-alive families, while seasons have permanent records that are loaded
 * on first request and again after a failure. Callers either watch a season record's signal or
 * await seasonEpisodes, which waits on that same record and so shares its load. Saved progress is
 * followed separately, by rereading storage whenever the playback box changes.
 */
#include "features/detail/providers/detail_provider.hpp"

#include "core/api/anilist_service.hpp"
#include "core/api/tmdb_providers.hpp"
#include "core/api/tmdb_service.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "features/detail/providers/anime_episodes_provider.hpp"
#include "main/app_container.hpp"

#include <QQmlEngine>
#include <qcoro/qcorosignal.h>

#include <chrono>
#include <stdexcept>

namespace zelvik::app {

namespace {

// A steady clock never jumps with the system time, so the families' keep times stay right when the
// user changes the clock.
std::int64_t steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

DetailProviders::DetailProviders(AppContainer& app, QObject* parent)
    : DetailProviders(
          app,
          [&app](DetailKey key) -> QCoro::Task<std::optional<MediaDetails>> {
              // AniList answers none on any failure: the page shows the title without details.
              if (key.mediaType == "anilist") co_return co_await app.anilistService().getAnimeDetails(key.id);
              // The service is fetched anew for each load, so a reload after serviceChanged goes
              // to the current client.
              const auto service = app.tmdb().service();
              co_return co_await service->getDetails(key.id, key.mediaType);
          },
          [&app](std::int64_t id) -> QCoro::Task<std::optional<PersonDetails>> {
              const auto service = app.tmdb().service();
              co_return co_await service->getPersonDetails(id);
          },
          [&app](std::int64_t tvId, std::int64_t season) -> QCoro::Task<std::vector<TvEpisode>> {
              const auto service = app.tmdb().service();
              co_return co_await service->getTvSeasonEpisodes(tvId, season);
          },
          steadyNowMs, parent) {
    // A client in another language loads what pages show again.
    connect(&app.tmdb(), &TmdbServiceProvider::serviceChanged, this, [this] {
        // Only keys with a watcher load again; the others are dropped. An answer still on its way
        // from the old client is ignored, because its generation no longer matches.
        m_details.reloadAll();
        m_people.reloadAll();
    });
}

DetailProviders::DetailProviders(AppContainer& app, DetailLoader details, PersonLoader person, SeasonLoader seasons,
                                 std::function<std::int64_t()> steadyMs, QObject* parent)
    : QObject(parent),
      m_app(app),
      m_details(std::move(details), steadyMs, this),
      m_people(std::move(person), steadyMs, this),
      m_loadSeason(std::move(seasons)) {}

DetailProviders::~DetailProviders() = default;

AnimeEpisodesProvider& DetailProviders::animeEpisodes() {
    // Created on first use. A provider set beforehand through setAnimeEpisodes is returned
    // instead.
    if (!m_anime) m_anime = std::make_unique<AnimeEpisodesProvider>(m_app);
    return *m_anime;
}

// Destroys the previous provider together with its runs, so references and run pointers taken from
// it must no longer be in use. After a null pointer the next animeEpisodes call builds the default
// one.
void DetailProviders::setAnimeEpisodes(std::unique_ptr<AnimeEpisodesProvider> provider) { m_anime = std::move(provider); }

SeasonEpisodes* DetailProviders::season(std::int64_t tvId, std::int64_t seasonNumber) {
    // A reference to the map's slot, so a new record is stored by the assignment below. The record
    // stays the same object across retries, and watchers can keep their pointer and connection.
    SeasonEpisodes*& record = m_seasons[{tvId, seasonNumber}];
    if (!record) record = new SeasonEpisodes(this);
    // Loaded seasons are kept; a failed one is asked again.
    if (record->state.status == LoadState::Status::failed || !record->started) {
        // A fresh record already has the status loading, so this flag is what tells "never asked"
        // from "running". Both are set before the signal and the load, so a listener that asks for
        // the season again doesn't start a second load.
        record->started = true;
        record->state.status = LoadState::Status::loading;
        record->state.error.clear();
        Q_EMIT record->state.changed();
        loadSeason(tvId, seasonNumber, record);
    }
    return record;
}

QCoro::Task<> DetailProviders::loadSeason(std::int64_t tvId, std::int64_t seasonNumber, QPointer<SeasonEpisodes> record) {
    std::vector<TvEpisode> episodes;
    QString error;
    try {
        episodes = co_await m_loadSeason(tvId, seasonNumber);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        // An empty error means success below, so a failure without a message needs some text.
        if (error.isEmpty()) error = QStringLiteral("Unknown error");
    }
    if (!record) co_return;
    // The QPointer turned null if the record was destroyed during the wait. After a failure the
    // list is empty, and the episodes are in place before the signal tells watchers to read them.
    record->episodes = std::move(episodes);
    record->state.error = error;
    record->state.status = error.isEmpty() ? LoadState::Status::loaded : LoadState::Status::failed;
    Q_EMIT record->state.changed();
}

QCoro::Task<std::vector<TvEpisode>> DetailProviders::seasonEpisodes(std::int64_t tvId, std::int64_t seasonNumber) {
    // This call itself starts the load when needed, and retries a season that failed earlier.
    QPointer<SeasonEpisodes> record = season(tvId, seasonNumber);
    // Checked in a loop because changed is also emitted when a load starts, so one signal doesn't
    // prove that the load has ended. A load that finished without suspending skips the wait.
    while (record && record->state.status == LoadState::Status::loading)
        co_await qCoro(&record->state, &LoadState::changed);
    if (!record) throw std::runtime_error("The season is gone");
    if (record->state.status == LoadState::Status::failed) throw std::runtime_error(record->state.error.toStdString());
    std::vector<TvEpisode> copy = record->episodes;  // co_return would move the kept list out
    co_return copy;
}

// Gives null for a null item, an item without a QML engine, or an engine whose property is unset
// or holds another type.
DetailProviders* DetailProviders::of(QObject* item) {
    QQmlEngine* engine = item ? qmlEngine(item) : nullptr;
    return engine ? qobject_cast<DetailProviders*>(engine->property(kEngineProperty).value<QObject*>()) : nullptr;
}

// The first value is read right here, so value() is usable before any signal. Without a playback
// box it stays at that reading.
SeriesProgressWatch::SeriesProgressWatch(HiveStorageService& storage, std::string mediaType, std::int64_t id,
                                         QObject* parent)
    : QObject(parent), m_storage(storage), m_mediaType(std::move(mediaType)), m_id(id),
      m_value(storage.getSeriesProgress(m_mediaType, m_id)) {
    // Queued: the value is read again once the box's own notification has returned.
    if (Box* box = storage.playbackListenable())
        connect(box, &Box::changed, this, &SeriesProgressWatch::reread, Qt::QueuedConnection);
}

SeriesProgressWatch::~SeriesProgressWatch() = default;

void SeriesProgressWatch::reread() {
    auto next = m_storage.getSeriesProgress(m_mediaType, m_id);
    // The box reports changes for other titles as well; comparing keeps those from reaching this
    // title's page.
    if (next == m_value) return;
    m_value = std::move(next);
    Q_EMIT changed();
}

}  // namespace zelvik::app

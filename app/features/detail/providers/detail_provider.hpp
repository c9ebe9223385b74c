// The title pages' state of the app run: the details of each title (shared by its pages and kept
// for 300 s), the people behind the cast cards (likewise), each series season's episodes (kept
// for the run once loaded), the index of the playback source put first, and the saved progress
// a page follows.
//
//   LoadState* s = providers.details().acquire({id, "tv"});   // … providers.details().release(key)
#pragma once

#include "core/models/media_details.hpp"
#include "core/models/person_details.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "features/detail/providers/keep_alive_family.hpp"

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zelvik::app {

class AppContainer;
class Box;
class HiveStorageService;
class AnimeEpisodesProvider;

struct DetailKey {
    std::int64_t id = 0;
    std::string mediaType;
    bool operator<(const DetailKey& o) const { return std::tie(id, mediaType) < std::tie(o.id, o.mediaType); }
    bool operator==(const DetailKey&) const = default;
};

// _preferredSourceIndexProvider: one index for the whole app, 0 at start.
class PreferredSourceIndex : public QObject {
    Q_OBJECT
    Q_PROPERTY(int value READ value WRITE setValue NOTIFY valueChanged)
public:
    using QObject::QObject;
    int value() const { return m_value; }
    void setValue(int value) {
        if (value == m_value) return;
        m_value = value;
        Q_EMIT valueChanged();
    }
Q_SIGNALS:
    void valueChanged();

private:
    int m_value = 0;
};

// One season's episodes, kept for the run once loaded. A failed load stays only until the
// season is asked for again, which loads it anew.
class SeasonEpisodes : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    LoadState state;
    std::vector<TvEpisode> episodes;
    bool started = false;
};

class DetailProviders : public QObject {
    Q_OBJECT
public:
    // The QML engine property holding the app's providers.
    static constexpr const char* kEngineProperty = "zelvikDetailProviders";

    using DetailLoader = KeepAliveFamily<DetailKey, MediaDetails>::Loader;
    using PersonLoader = KeepAliveFamily<std::int64_t, PersonDetails>::Loader;
    using SeasonLoader = std::function<QCoro::Task<std::vector<TvEpisode>>(std::int64_t tvId, std::int64_t season)>;

    // The app's: TMDB for films and series (reloaded when the TMDB client is rebuilt), AniList
    // for anime, the container's clocks.
    explicit DetailProviders(AppContainer& app, QObject* parent = nullptr);
    // Tests: their own loaders and clock.
    DetailProviders(AppContainer& app, DetailLoader details, PersonLoader person, SeasonLoader seasons,
                    std::function<std::int64_t()> steadyMs, QObject* parent = nullptr);
    ~DetailProviders() override;

    AppContainer& app() { return m_app; }
    KeepAliveFamily<DetailKey, MediaDetails>& details() { return m_details; }
    KeepAliveFamily<std::int64_t, PersonDetails>& people() { return m_people; }
    PreferredSourceIndex& preferredSourceIndex() { return m_preferredIndex; }
    // The season's record; a new load starts unless one is loaded or running.
    SeasonEpisodes* season(std::int64_t tvId, std::int64_t seasonNumber);
    // Waits for the season; throws the load's error.
    QCoro::Task<std::vector<TvEpisode>> seasonEpisodes(std::int64_t tvId, std::int64_t seasonNumber);
    // animeEpisodesProvider.
    AnimeEpisodesProvider& animeEpisodes();
    // Tests: a provider with their own lookups.
    void setAnimeEpisodes(std::unique_ptr<AnimeEpisodesProvider> provider);

    static DetailProviders* of(QObject* item);

private:
    QCoro::Task<> loadSeason(std::int64_t tvId, std::int64_t seasonNumber, QPointer<SeasonEpisodes> record);

    AppContainer& m_app;
    KeepAliveFamily<DetailKey, MediaDetails> m_details;
    KeepAliveFamily<std::int64_t, PersonDetails> m_people;
    SeasonLoader m_loadSeason;
    std::map<std::pair<std::int64_t, std::int64_t>, SeasonEpisodes*> m_seasons;
    PreferredSourceIndex m_preferredIndex;
    std::unique_ptr<AnimeEpisodesProvider> m_anime;
};

// seriesProgressProvider: the saved progress of one title, read again after every change of the
// playback box (after the change's own notification has returned).
class SeriesProgressWatch : public QObject {
    Q_OBJECT
public:
    SeriesProgressWatch(HiveStorageService& storage, std::string mediaType, std::int64_t id, QObject* parent = nullptr);
    ~SeriesProgressWatch() override;
    const std::optional<SeriesProgress>& value() const { return m_value; }
Q_SIGNALS:
    void changed();

private:
    void reread();
    HiveStorageService& m_storage;
    std::string m_mediaType;
    std::int64_t m_id;
    std::optional<SeriesProgress> m_value;
};

}  // namespace zelvik::app

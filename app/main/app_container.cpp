#include "main/app_container.hpp"

#include "core/api/tmdb_providers.hpp"
#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/net/outside_address_check.hpp"
#include "core/services/corvane_subtitle_service.hpp"
#include "core/services/resolver_providers.hpp"
#include "core/services/trailer_launcher.hpp"
#include "core/services/skip_service.hpp"
#include "core/services/stream_proxy_service.hpp"
#include "core/services/zelvik_engine_client.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"

namespace zelvik::app {

AppContainer::AppContainer(std::unique_ptr<HiveStorageService> storage, std::shared_ptr<ZelvikEngineClient> engine,
                           std::shared_ptr<OutsideAddressCheck> addressCheck, QObject* parent)
    : QObject(parent),
      m_storage(std::move(storage)),
      m_engine(std::move(engine)),
      m_addressCheck(addressCheck ? std::move(addressCheck) : std::make_shared<OutsideAddressCheck>()),
      m_sources(std::make_unique<ZelvikSourcesState>()) {
    TmdbConfig::configure(serviceConfig());
}

// Holders go before the storage they listen to.
AppContainer::~AppContainer() {
    m_trailers.reset();
    m_genres.reset();
    m_tmdb.reset();
    // Closing runs on this thread; nothing in it waits for the event loop.
    if (m_streamProxy) m_streamProxy->dispose();
    m_streamProxy.reset();
    m_subtitles.reset();
    m_skip.reset();
    m_recentIptv.reset();
    m_history.reset();
    m_favorites.reset();
    m_settings.reset();
    m_storage.reset();
}

SettingsNotifier& AppContainer::settings() {
    if (!m_settings) m_settings = std::make_unique<SettingsNotifier>(*m_storage);
    return *m_settings;
}

FavoritesNotifier& AppContainer::favorites() {
    if (!m_favorites) m_favorites = std::make_unique<FavoritesNotifier>(*m_storage);
    return *m_favorites;
}

HistoryNotifier& AppContainer::history() {
    if (!m_history) m_history = std::make_unique<HistoryNotifier>(*m_storage);
    return *m_history;
}

RecentIptvChannelsNotifier& AppContainer::recentIptvChannels() {
    if (!m_recentIptv) m_recentIptv = std::make_unique<RecentIptvChannelsNotifier>(*m_storage);
    return *m_recentIptv;
}

ServiceConfig AppContainer::serviceConfig() const { return ServiceConfig::read(*m_storage); }

TmdbServiceProvider& AppContainer::tmdb() {
    if (!m_tmdb) m_tmdb = std::make_unique<TmdbServiceProvider>(settings(), [this] { return serviceConfig(); });
    return *m_tmdb;
}

GenresProvider& AppContainer::genres() {
    if (!m_genres) m_genres = std::make_unique<GenresProvider>(tmdb());
    return *m_genres;
}

TrailerProviders& AppContainer::trailers() {
    if (!m_trailers) m_trailers = std::make_unique<TrailerProviders>();
    return *m_trailers;
}

StreamProxyService& AppContainer::streamProxyService() {
    if (!m_streamProxy) m_streamProxy = std::make_unique<StreamProxyService>(m_engine, m_addressCheck);
    return *m_streamProxy;
}

CorvaneSubtitleService& AppContainer::subtitleService() {
    if (!m_subtitles) {
        const ServiceConfig config = serviceConfig();
        m_subtitles = std::make_unique<CorvaneSubtitleService>(
            m_engine, m_addressCheck,
            SubtitleServiceAddresses{config.subtitleDatabaseUrl, config.subtitleArchiveApiUrl,
                                     config.subtitleArchiveStorageUrl});
    }
    return *m_subtitles;
}

SkipService& AppContainer::skipService() {
    if (!m_skip) {
        const ServiceConfig config = serviceConfig();
        m_skip = std::make_unique<SkipService>(config.introDbUrl, config.aniSkipUrl);
    }
    return *m_skip;
}

}  // namespace zelvik::app

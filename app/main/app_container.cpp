#include "main/app_container.hpp"

#include "core/api/tmdb_providers.hpp"
#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/net/outside_address_check.hpp"
#include "core/services/resolver_providers.hpp"
#include "core/services/trailer_launcher.hpp"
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

}  // namespace zelvik::app

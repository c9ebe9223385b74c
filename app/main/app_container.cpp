/*
 * Builds the app's services and state holders on first request and keeps them for later callers,
 * so that they share one storage, engine and set of settings. A getter that needs another service
 * calls that service's getter, so asking for one also builds what it depends on. attachPlatform
 * supplies the deep link stream and the version and has to come before the getters that use them.
 * The updater alone is dropped and built anew when the settings change. The getters take no lock,
 * so they have to be called from one thread.
 */
#include "main/app_container.hpp"

#include "core/anilist/anilist_auth_provider.hpp"
#include "core/anilist/anilist_auth_service.hpp"
#include "core/anilist/anilist_list_provider.hpp"
#include "core/anime/anime_episodes.hpp"
#include "core/api/anilist_service.hpp"
#include "core/api/api_client_factory.hpp"
#include "core/api/tmdb_providers.hpp"
#include "core/auth/auth_provider.hpp"
#include "core/auth/auth_service.hpp"
#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/net/outside_address_check.hpp"
#include "core/platform/platform_services.hpp"
#include "core/services/app_updater_service.hpp"
#include "core/services/corvane_subtitle_service.hpp"
#include "core/services/asian_drama_service.hpp"
#include "core/services/hianime_service.hpp"
#include "core/services/iptv/iptv_service.hpp"
#include "core/services/resolver_providers.hpp"
#include "core/services/sports/sports_service.hpp"
#include "core/services/skip_service.hpp"
#include "core/services/stream_proxy_service.hpp"
#include "core/services/trailer_launcher.hpp"
#include "core/sync/sync_provider.hpp"
#include "core/sync/sync_service.hpp"
#include "core/widgets/modal_prompt.hpp"
#include "features/player/app_tv_player_environment.hpp"
#include "features/player/playback_source.hpp"
#include "features/player/tv_player_launcher.hpp"
#include "l10n/app_localizations.hpp"
#include "l10n/prompt_text.hpp"
#include "core/services/zelvik_engine_client.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "features/detail/providers/detail_provider.hpp"
#include "features/browse/providers/filtered_browse_provider.hpp"
#include "features/search/providers/search_provider.hpp"

#include <QCoreApplication>

namespace zelvik::app {

// storage must not be null: the service configuration is read from it while the members are
// initialised, which also requires m_storage to be declared before m_edgeBaseUrl. A null
// addressCheck is replaced by a new one, so the services that share it get a checker either way.
// The edge address is read once here.
AppContainer::AppContainer(std::unique_ptr<HiveStorageService> storage, std::shared_ptr<ZelvikEngineClient> engine,
                           std::shared_ptr<OutsideAddressCheck> addressCheck, QObject* parent)
    : QObject(parent),
      m_storage(std::move(storage)),
      m_engine(std::move(engine)),
      m_addressCheck(addressCheck ? std::move(addressCheck) : std::make_shared<OutsideAddressCheck>()),
      m_sources(std::make_unique<ZelvikSourcesState>()),
      m_edgeBaseUrl(QString::fromStdString(ServiceConfig::read(*m_storage).edgeBaseUrl)) {
    // Applied before a getter can build the TMDB provider.
    TmdbConfig::configure(serviceConfig());
}

// Holders go before the storage they listen to.
AppContainer::~AppContainer() {
    // The order follows the references taken in the getters: a user goes before what it was built
    // on, such as m_genres before m_tmdb, m_sync before m_syncService and m_auth, and
    // m_anilistList before m_anilistAuth. A new holder needs its reset above those of the services
    // it refers to.
    m_detail.reset();
    m_tvPlayer.reset();
    m_search.reset();
    m_filteredBrowse.reset();
    m_animeAudioMode.reset();
    m_hianime.reset();
    m_sports.reset();
    m_iptv.reset();
    m_asianDramaMatches.reset();
    m_asianDrama.reset();
    m_trailers.reset();
    m_genres.reset();
    m_tmdb.reset();
    // Closing runs on this thread; nothing in it waits for the event loop.
    if (m_streamProxy) m_streamProxy->dispose();
    m_streamProxy.reset();
    m_subtitles.reset();
    m_skip.reset();
    m_updater.reset();
    m_anilistList.reset();
    m_anilistAuth.reset();
    m_anilistAuthService.reset();
    m_sync.reset();
    m_syncService.reset();
    m_auth.reset();
    m_authService.reset();
    m_prompts.reset();
    m_recentIptv.reset();
    m_history.reset();
    m_favorites.reset();
    m_settings.reset();
    m_storage.reset();
}

// Made on the first call; the reference stays good until the destructor, which lets other holders
// keep it.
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

// Reads storage on each call, so a service made later sees newer values, while one already made
// keeps the addresses it was given.
ServiceConfig AppContainer::serviceConfig() const { return ServiceConfig::read(*m_storage); }

TmdbServiceProvider& AppContainer::tmdb() {
    // The provider gets a callback instead of a finished configuration, so each time it asks it
    // receives the values stored at that moment.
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

// The first call does more than create the object: it also starts the catalog refresh, which later
// calls do not repeat. The edge address is the one the constructor read, while the site words are
// read from storage now.
AsianDramaService& AppContainer::asianDrama() {
    if (!m_asianDrama) {
        AsianDramaServiceOptions options;
        options.edgeBaseUrl = m_edgeBaseUrl;
        options.storage = m_storage.get();
        options.siteWords = serviceConfig().dramaSiteWords;
        m_asianDrama = std::make_unique<AsianDramaService>(std::move(options));
        m_asianDrama->refreshCatalogInBackground();
    }
    return *m_asianDrama;
}

AsianDramaMatches& AppContainer::asianDramaMatches() {
    if (!m_asianDramaMatches) m_asianDramaMatches = std::make_unique<AsianDramaMatches>(asianDrama());
    return *m_asianDramaMatches;
}

SportsService& AppContainer::sports() {
    if (!m_sports) {
        SportsServiceOptions options;
        options.engine = m_engine;
        options.edgeBaseUrl = m_edgeBaseUrl;
        options.addressCheck = m_addressCheck;
        m_sports = std::make_unique<SportsService>(std::move(options));
    }
    return *m_sports;
}

HiAnimeService& AppContainer::hianime() {
    if (!m_hianime)
        m_hianime = std::make_unique<HiAnimeService>(
            HiAnimeServiceOptions{m_engine, m_addressCheck, serviceConfig().animeDefaultReferer});
    return *m_hianime;
}

AnimeAudioMode& AppContainer::animeAudioMode() {
    if (!m_animeAudioMode) m_animeAudioMode = std::make_unique<AnimeAudioMode>(settings());
    return *m_animeAudioMode;
}

AnimeEpisodesFamily& AppContainer::animeEpisodes() {
    if (!m_animeEpisodes) m_animeEpisodes = std::make_unique<AnimeEpisodesFamily>();
    return *m_animeEpisodes;
}

TvPlayerLauncher& AppContainer::tvPlayer() {
    if (!m_tvPlayer)
        m_tvPlayer = std::make_unique<TvPlayerLauncher>([this] {
            // The services are gathered in the callback: its first run makes those that nobody has
            // asked for yet, and later runs hand out the same objects. Most fields are plain
            // pointers to what the container owns, so they must not be used after it is gone; the
            // engine and the address check come from shared pointers.
            TvPlayerServices services;
            services.storage = &storage();
            services.settings = &settings();
            services.history = &history();
            services.streamProxy = &streamProxyService();
            services.subtitles = &subtitleService();
            services.skip = &skipService();
            services.addressCheck = m_addressCheck;
            services.engine = m_engine;
            services.animeAudioMode = &animeAudioMode();
            services.anilist = &anilistService();
            services.anilistAuth = &anilistAuth();
            services.anilistList = &anilistList();
            return services;
        });
    return *m_tvPlayer;
}

AniListService& AppContainer::anilistService() {
    if (!m_anilistService)
        m_anilistService = std::make_unique<AniListService>(
            AniListServiceOptions{QString::fromStdString(serviceConfig().anilistApiUrl), {}, {}});
    return *m_anilistService;
}

// Gets the whole container and can ask it for other services at any time, so the destructor drops
// it first.
DetailProviders& AppContainer::detail() {
    if (!m_detail) m_detail = std::make_unique<DetailProviders>(*this);
    return *m_detail;
}

IptvService& AppContainer::iptv() {
    if (!m_iptv) m_iptv = std::make_unique<IptvService>(IptvServiceOptions{m_edgeBaseUrl, m_engine, {}});
    return *m_iptv;
}

}  // namespace zelvik::app

namespace zelvik::app {

// Has to run before auth(), anilistAuth() and appUpdaterService() are first called: the two
// notifiers are handed the deep link stream when they are made and the updater copies the version,
// so none of them would pick up a later change by itself. A null stream leaves the present one in
// place.
void AppContainer::attachPlatform(const PlatformServices& platform) {
    if (platform.deepLinks) m_deepLinks = platform.deepLinks;
    m_version = std::make_unique<AppVersionInfo>(platform.version);
}

const std::shared_ptr<DeepLinkStream>& AppContainer::deepLinks() {
    // Without a platform stream the container makes its own, so the notifiers are never handed a
    // null one.
    if (!m_deepLinks) m_deepLinks = std::make_shared<DeepLinkStream>();
    return m_deepLinks;
}

ModalPromptService& AppContainer::modalPrompts() {
    if (!m_prompts) m_prompts = std::make_unique<ModalPromptService>(nullptr);
    return *m_prompts;
}

AuthService& AppContainer::authService() {
    if (!m_authService) m_authService = std::make_unique<AuthService>(*m_storage, ApiClientFactory::create());
    return *m_authService;
}

AuthNotifier& AppContainer::auth() {
    if (!m_auth) {
        // A link's account is adopted only once the user confirms it, in the app's language.
        auto confirm = [this](AuthUser user) -> QCoro::Task<bool> {
            // The language is looked up when the question is asked, so a change made after the
            // notifier was built still counts. user is taken by value, which gives the coroutine
            // its own copy while the prompt waits.
            const std::string& code = settings().settings().localeCode;
            // lookupAppLocalizations throws for a language it does not have, so a stored code such
            // as "fr" is swapped for "en" first.
            const auto texts = lookupAppLocalizations(isSupportedLocale(code) ? code : "en");
            auto text = [](std::string_view v) { return QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())); };
            PromptRequest request{
                signInQuestion(*texts, user.name, user.email),
                text(texts->linkSignInConfirm()), text(texts->promptCancel())};
            // The task is kept in a local and so lives in the coroutine frame until the answer
            // arrives. Nothing after the wait touches the container.
            auto asking = modalPrompts().confirm(std::move(request));
            co_return co_await asking;
        };
        m_auth = std::make_unique<AuthNotifier>(authService(), deepLinks(), confirm);
    }
    return *m_auth;
}

AnilistAuthService& AppContainer::anilistAuthService() {
    if (!m_anilistAuthService)
        m_anilistAuthService = std::make_unique<AnilistAuthService>(*m_storage, authService(), ApiClientFactory::create());
    return *m_anilistAuthService;
}

AnilistAuthNotifier& AppContainer::anilistAuth() {
    if (!m_anilistAuth) {
        auto confirm = [this](AniListViewer viewer) {
            return confirmAnilistLink(modalPrompts(), settings().settings().localeCode, std::move(viewer));
        };
        // The account state is read through a callback whenever the notifier needs it, so it is
        // the state of that moment and not a copy from construction.
        m_anilistAuth = std::make_unique<AnilistAuthNotifier>(
            anilistAuthService(), [this] { return auth().state(); }, deepLinks(), confirm);
    }
    return *m_anilistAuth;
}

AnilistListNotifier& AppContainer::anilistList() {
    if (!m_anilistList) {
        // The list's callback below holds this by reference, so the notifier has to outlive the
        // list; the destructor resets the list first.
        AnilistAuthNotifier& link = anilistAuth();
        m_anilistList = std::make_unique<AnilistListNotifier>(anilistService(), *m_storage,
                                                              [&link] { return link.state(); });
        // The list is the context object, so the connection ends with it and the raw pointer in
        // the handler is not used afterwards. The address of previous holds only for the length of
        // the call.
        connect(&link, &AnilistAuthNotifier::stateChanged, m_anilistList.get(),
                [list = m_anilistList.get()](const AniListAuthState& previous, const AniListAuthState& next) {
                    list->handleAuthChange(&previous, next);
                });
    }
    return *m_anilistList;
}

SyncService& AppContainer::syncService() {
    if (!m_syncService) {
        // Asks for anilistAuth() only when it is run, so making the sync service does not by
        // itself require the AniList notifier.
        auto reload = [this]() -> QCoro::Task<> {
            auto reloading = anilistAuth().reloadFromStorage();
            co_await reloading;
        };
        m_syncService = std::make_unique<SyncService>(*m_storage, authService(), reload, ApiClientFactory::create());
    }
    return *m_syncService;
}

SyncNotifier& AppContainer::sync() {
    if (!m_sync) m_sync = std::make_unique<SyncNotifier>(syncService(), auth());
    return *m_sync;
}

std::shared_ptr<AppUpdaterService> AppContainer::appUpdaterService() {
    // The result is shared because the container lets go of its copy at the next settings change:
    // a caller in the middle of a download keeps a living updater, while the next call builds
    // another. The connection fires once and each new updater adds its own, so they do not pile up
    // on the settings holder.
    if (!m_updater) {
        SettingsNotifier& holder = settings();
        AppUpdaterConfig config;
        config.manifestUrl = QString::fromStdString(serviceConfig().updateManifestUrl);
        // The key comes from pinnedUpdatePublicKey() and not from the service configuration, as
        // the manifest address does.
        config.publicKey = QByteArray::fromStdString(pinnedUpdatePublicKey());
        // Until attachPlatform has run, the application's own version and build number "1" stand
        // in. The values are copied, so a later attachPlatform only reaches the next updater.
        config.runningVersion = m_version ? m_version->version : QCoreApplication::applicationVersion();
        config.runningBuildNumber = m_version ? m_version->buildNumber : QStringLiteral("1");
        m_updater = std::make_shared<AppUpdaterService>(std::move(config), holder.settings(), &holder);
        // Made again over the next settings; callers keep the one they have.
        connect(&holder, &SettingsNotifier::settingsChanged, this, [this] { m_updater.reset(); },
                Qt::SingleShotConnection);
    }
    return m_updater;
}

FilteredBrowseProvider& AppContainer::filteredBrowse() {
    if (!m_filteredBrowse) {
        // Run by the provider when it wants its services, so tmdb().service() is asked again on
        // each run. The first run can also make the drama service and thereby start its catalog
        // refresh.
        auto services = [this] {
            BrowseServices out;
            out.tmdb = tmdb().service();
            out.tmdbGenres = &genres();
            out.drama = asianDrama();
            out.anilist = anilistService();
            return out;
        };
        m_filteredBrowse = std::make_unique<FilteredBrowseProvider>(std::move(services), &tmdb());
    }
    return *m_filteredBrowse;
}

SearchProvider& AppContainer::search() {
    // Also makes the TMDB provider, the settings holder and the AniList service if they are
    // missing. The search refers to them, so the destructor drops it before the first two.
    if (!m_search) m_search = std::make_unique<SearchProvider>(tmdb(), settings(), &anilistService());
    return *m_search;
}

}  // namespace zelvik::app

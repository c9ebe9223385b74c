// The one container of the app's services and state holders, built at start-up.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace zelvik::app {

class HiveStorageService;
class SettingsNotifier;
class FavoritesNotifier;
class HistoryNotifier;
class RecentIptvChannelsNotifier;
class ZelvikEngineClient;
class ZelvikSourcesState;
class OutsideAddressCheck;
class TmdbServiceProvider;
class GenresProvider;
class TrailerProviders;
struct ServiceConfig;
class StreamProxyService;
class CorvaneSubtitleService;
class SkipService;
class DeepLinkStream;
class ModalPromptService;
class AuthService;
class AuthNotifier;
class SyncService;
class SyncNotifier;
class AppUpdaterService;
struct AppVersionInfo;
struct PlatformServices;
class AsianDramaService;
class AsianDramaMatches;
class IptvService;
class SportsService;
class HiAnimeService;
class FilteredBrowseProvider;
class SearchProvider;
class AnimeAudioMode;
class AnimeEpisodesFamily;
class TvPlayerLauncher;
class AniListService;
class AnilistAuthService;
class AnilistAuthNotifier;
class AnilistListNotifier;
class DetailProviders;

class AppContainer : public QObject {
    Q_OBJECT
public:
    // `engine` is the one override: the started engine client, or null without an engine.
    // `addressCheck` is what every fetch of an outside address passes (the system resolver's
    // when null); tests give one that admits their stand-ins.
    AppContainer(std::unique_ptr<HiveStorageService> storage, std::shared_ptr<ZelvikEngineClient> engine,
                 std::shared_ptr<OutsideAddressCheck> addressCheck = nullptr, QObject* parent = nullptr);
    ~AppContainer() override;

    HiveStorageService& storage() { return *m_storage; }
    const std::shared_ptr<ZelvikEngineClient>& engine() const { return m_engine; }
    const std::shared_ptr<OutsideAddressCheck>& addressCheck() const { return m_addressCheck; }
    // The engine's resolver sources, published at start-up.
    ZelvikSourcesState& zelvikSources() { return *m_sources; }

    // State holders are made on first use and live as long as the container.
    SettingsNotifier& settings();
    FavoritesNotifier& favorites();
    HistoryNotifier& history();
    RecentIptvChannelsNotifier& recentIptvChannels();

    // Service addresses and the catalogue's read token: the build's, under the settings box's.
    ServiceConfig serviceConfig() const;
    // The TMDB client for the current language, and the genre names per media type.
    TmdbServiceProvider& tmdb();
    GenresProvider& genres();
    // The outside launcher, the trailer launcher and the trailer surface, as QML reads them.
    TrailerProviders& trailers();
    // Services over the engine client and the outside-address check, made on first use; service
    // addresses are read from the settings then. Destroying the container closes every proxy
    // session the stream service still tracks.
    StreamProxyService& streamProxyService();
    CorvaneSubtitleService& subtitleService();
    SkipService& skipService();
    // The platform's link stream and version; before the account holders are first used.
    void attachPlatform(const PlatformServices& platform);
    // deepLinkStreamProvider: the platform's stream, or an empty one.
    const std::shared_ptr<DeepLinkStream>& deepLinks();
    // The awaited prompts over the window.
    ModalPromptService& modalPrompts();
    // Account (authServiceProvider, authProvider) and synchronisation (syncServiceProvider,
    // syncProvider).
    AuthService& authService();
    AuthNotifier& auth();
    SyncService& syncService();
    SyncNotifier& sync();
    // appUpdaterServiceProvider: a service over the current settings, made again after they change.
    std::shared_ptr<AppUpdaterService> appUpdaterService();

    // The source services, made on first use over this container's engine client, so a new
    // engine client means a new container and services with empty caches. The drama catalogue
    // starts loading when it is made.
    AsianDramaService& asianDrama();
    AsianDramaMatches& asianDramaMatches();
    IptvService& iptv();
    SportsService& sports();
    HiAnimeService& hianime();

    // The browse screens' holders, one per media type for the run (filteredBrowseProvider), and
    // the maker of the search page's holder (searchProvider).
    FilteredBrowseProvider& filteredBrowse();
    SearchProvider& search();
    // Playback state of the app run: the anime audio mode (animeAudioModeProvider) and the title
    // pages' anime-episode lookups (animeEpisodesProvider).
    AnimeAudioMode& animeAudioMode();
    AnimeEpisodesFamily& animeEpisodes();
    // Opens the TV player over this container's services; owns the player's global providers.
    TvPlayerLauncher& tvPlayer();
    // anilistServiceProvider: the AniList client at the configured endpoint, made on first use.
    AniListService& anilistService();
    // The AniList link (anilistAuthServiceProvider, anilistAuthProvider); a pull that changed the
    // stored link makes the holder reload it. Links from outside are kept only once the user
    // confirms the AniList account in a prompt.
    AnilistAuthService& anilistAuthService();
    AnilistAuthNotifier& anilistAuth();
    // anilistListProvider: the linked user's anime list and scrobble queue, following the link.
    // Its entry and by-status readers are the holder's entryFor and entriesByStatus.
    AnilistListNotifier& anilistList();
    // The title pages' state of the run: details, people, seasons, the preferred source index.
    DetailProviders& detail();

    // The edge content service the source services read, as configured (the engine is given
    // the same). Tests point it at a stand-in before the first service is made.
    const QString& edgeBaseUrl() const { return m_edgeBaseUrl; }
    void setEdgeBaseUrl(QString url) { m_edgeBaseUrl = std::move(url); }

private:
    std::unique_ptr<HiveStorageService> m_storage;
    std::shared_ptr<ZelvikEngineClient> m_engine;
    std::shared_ptr<OutsideAddressCheck> m_addressCheck;
    std::unique_ptr<ZelvikSourcesState> m_sources;
    std::unique_ptr<SettingsNotifier> m_settings;
    std::unique_ptr<FavoritesNotifier> m_favorites;
    std::unique_ptr<HistoryNotifier> m_history;
    std::unique_ptr<RecentIptvChannelsNotifier> m_recentIptv;
    std::unique_ptr<TmdbServiceProvider> m_tmdb;
    std::unique_ptr<GenresProvider> m_genres;
    std::unique_ptr<TrailerProviders> m_trailers;
    std::unique_ptr<StreamProxyService> m_streamProxy;
    std::unique_ptr<CorvaneSubtitleService> m_subtitles;
    std::unique_ptr<SkipService> m_skip;
    std::shared_ptr<DeepLinkStream> m_deepLinks;
    std::unique_ptr<AppVersionInfo> m_version;
    std::unique_ptr<ModalPromptService> m_prompts;
    std::unique_ptr<AuthService> m_authService;
    std::unique_ptr<AuthNotifier> m_auth;
    std::unique_ptr<SyncService> m_syncService;
    std::unique_ptr<SyncNotifier> m_sync;
    std::shared_ptr<AppUpdaterService> m_updater;
    QString m_edgeBaseUrl;
    std::unique_ptr<AsianDramaService> m_asianDrama;
    std::unique_ptr<AsianDramaMatches> m_asianDramaMatches;
    std::unique_ptr<IptvService> m_iptv;
    std::unique_ptr<SportsService> m_sports;
    std::unique_ptr<HiAnimeService> m_hianime;
    std::unique_ptr<FilteredBrowseProvider> m_filteredBrowse;
    std::unique_ptr<SearchProvider> m_search;
    std::unique_ptr<AnimeAudioMode> m_animeAudioMode;
    std::unique_ptr<AnimeEpisodesFamily> m_animeEpisodes;
    std::unique_ptr<TvPlayerLauncher> m_tvPlayer;
    std::unique_ptr<AniListService> m_anilistService;
    std::unique_ptr<AnilistAuthService> m_anilistAuthService;
    std::unique_ptr<AnilistAuthNotifier> m_anilistAuth;
    std::unique_ptr<AnilistListNotifier> m_anilistList;
    std::unique_ptr<DetailProviders> m_detail;
};

}  // namespace zelvik::app

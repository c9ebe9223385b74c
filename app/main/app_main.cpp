/*
 * Takes start-up from local storage to a loaded root scene and hands the app's holders to QML on
 * the way. Storage is opened first because the engine's edge address is read from it; the engine
 * and its first source listing follow, then the container that takes them over, then the engine
 * properties, and last the scene that looks those properties up. The container is the state
 * everything shares: the callbacks built here keep a reference to it, and the provider objects are
 * its children. A second source listing runs on in the background and replaces the first when it
 * arrives.
 */
#include "main/app_main.hpp"

#include "core/anilist/anilist_auth_provider.hpp"
#include "core/anilist/anilist_list_provider.hpp"
#include "core/auth/auth_provider.hpp"
#include "core/constants/service_config.hpp"
#include "core/net/outside_address_check.hpp"
#include "core/platform/image_network.hpp"
#include "core/platform/platform_services.hpp"
#include "core/platform/update_installer.hpp"
#include "core/services/app_updater_provider.hpp"
#include "core/services/resolver_providers.hpp"
#include "core/services/trailer_launcher.hpp"
#include "core/services/zelvik_engine_client.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "core/storage/hive_storage/storage_notice.hpp"
#include "core/widgets/snack_bar.hpp"
#include "core/theme/artwork_palette_service.hpp"
#include "core/theme/theme_catalog.hpp"
#include "core/sync/sync_provider.hpp"
#include "core/widgets/modal_prompt.hpp"
#include "core/services/iptv/iptv_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "features/auth/providers/device_code_model.hpp"
#include "features/browse/providers/filtered_browse_provider.hpp"
#include "features/iptv/providers/iptv_provider.hpp"
#include "features/library/providers/library_model.hpp"
#include "features/player/tv_player_launcher.hpp"
#include "features/search/providers/search_provider.hpp"
#include "core/widgets/qr_image_provider.hpp"
#include "features/settings/providers/tv_settings_support.hpp"
#include "features/sports/providers/sports_provider.hpp"
#include "core/services/sports/sports_service.hpp"
#include "features/detail/providers/detail_provider.hpp"
#include "main/app_container.hpp"
#include "main/home_wiring.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QUrl>

namespace zelvik::app {

namespace {
// The account server when none is stored; a configuration value.
constexpr const char* kDefaultAuthServerUrl = "https://account.zelvik.tv";

// Synchronises every resolver domain, then publishes a fresh listing. Runs once, detached.
QCoro::Task<> refreshSourcesInBackground(std::shared_ptr<ZelvikEngineClient> engine,
                                         QPointer<ZelvikSourcesState> state) {
    // Nobody awaits this task, so a failure has to end here. Whichever of the two calls throws,
    // the state keeps the listing published at start-up.
    try {
        // The client is held by a shared pointer in the coroutine's own frame, so it stays alive
        // across both waits even if the container goes first.
        auto syncing = engine->syncAll();
        co_await syncing;
        auto listing = engine->listSources();
        auto sources = co_await listing;
        // The container may have been destroyed while the sync ran; the QPointer is then null and
        // the result is dropped.
        if (!state) co_return;
        // Logged before the list is moved out on the next line; afterwards the count could no
        // longer be read.
        engineLog("[main] Engine sources refreshed after sync: " + std::to_string(sources.size()));
        state->setSources(std::move(sources));
    } catch (const std::exception& e) {
        engineLog("[main] Background engine sync failed: " + engine_binding::errorText(e));
    }
}
// What the settings screen follows and calls: the container's holders and the platform's version.
TvSettingsSupport* makeSettingsSupport(AppContainer& container, const AppVersionInfo& version) {
    // Each callback asks the container when it is called, so the screen sees the state of that
    // moment and not a copy from start-up.
    SettingsHolders holders;
    holders.auth = [&container] { return container.auth().state(); };
    holders.sync = [&container] { return container.sync().state(); };
    holders.signOut = [&container] { container.auth().signOut(); };
    holders.syncNow = [&container] { container.sync().sync(true); };
    holders.anilist = [&container] {
        const AniListAuthState& link = container.anilistAuth().state();
        // With no viewer the name keeps its default. A token that is present but empty counts as
        // no token, so hasToken is true only for a non-empty one.
        SettingsAnilistView view;
        if (link.viewer) view.viewerName = link.viewer->name;
        view.hasToken = link.accessToken && !link.accessToken->empty();
        view.listLoading = container.anilistList().isLoading();
        return view;
    };
    holders.refreshAnilist = [&container] { container.anilistList().refresh(true); };
    holders.disconnectAnilist = [&container] { container.anilistAuth().disconnect(); };
    // The version is copied into the closure because the parameter refers to the caller's object.
    // An empty version text answers nullopt even if a build number is set; otherwise the pair is
    // version first, build number second.
    holders.readVersion = [version]() -> QCoro::Task<std::optional<std::pair<QString, QString>>> {
        if (version.version.isEmpty()) co_return std::nullopt;
        co_return std::pair(version.version, version.buildNumber);
    };
    // The service addresses are worked out once, here, unlike the holders above. The container is
    // the parent, so the support object needs no other owner.
    auto* support = new TvSettingsSupport(std::move(holders), SettingsAddresses::from(container.serviceConfig()), &container);
    // The four holders below report to one slot, which carries no detail of what changed. As
    // `support` is the receiver, Qt drops these connections when it is destroyed.
    QObject::connect(&container.auth(), &AuthNotifier::changed, support, &TvSettingsSupport::notifyHoldersChanged);
    QObject::connect(&container.sync(), &SyncNotifier::changed, support, &TvSettingsSupport::notifyHoldersChanged);
    QObject::connect(&container.anilistAuth(), &AnilistAuthNotifier::changed, support,
                     &TvSettingsSupport::notifyHoldersChanged);
    QObject::connect(&container.anilistList(), &AnilistListNotifier::changed, support,
                     &TvSettingsSupport::notifyHoldersChanged);
    return support;
}

}  // namespace

// `options` is only a reference in the coroutine's frame; it is read for the last time when it is
// copied below, before the first wait. `parent` is used after that wait and must still exist then.
QCoro::Task<AppContainer*> startEngineAndContainer(std::unique_ptr<HiveStorageService> storage,
                                                   const EngineStartOptions& options, QObject* parent,
                                                   std::shared_ptr<OutsideAddressCheck> addressCheck) {
    // Made here when missing, so that the engine and the container share one instance.
    if (!addressCheck) addressCheck = std::make_shared<OutsideAddressCheck>();
    // The engine synchronises from the edge the app reads.
    EngineStartOptions configured = options;
    // Replaces whatever edge address the caller's options held. It must be read before the storage
    // is moved into the container.
    configured.edgeBaseUrl = ServiceConfig::read(*storage).edgeBaseUrl;
    std::shared_ptr<ZelvikEngineClient> engine = initZelvikEngine(configured, addressCheck);
    std::vector<engine_binding::SourceDto> sources;
    // A null engine is a normal case: the list stays empty, and the container is built without a
    // client and without a background refresh.
    if (engine) {
        try {
            auto listing = engine->listSources();
            sources = co_await listing;
        } catch (const std::exception& e) {
            // A failed listing costs only the list. The engine is still handed to the container,
            // and the background refresh asks for the sources again.
            engineLog("[main] Engine source discovery failed: " + engine_binding::errorText(e));
        }
    }
    // The engine is copied, not moved, because the refresh below needs it. Storage is given up
    // here, so later reads go through the container.
    auto* container = new AppContainer(std::move(storage), engine, std::move(addressCheck), parent);
    container->zelvikSources().setSources(std::move(sources));
    engineLog("[main] Engine sources published: " + std::to_string(container->zelvikSources().sources().size()));
    // Started after the first list is published, so that list can never overwrite the newer one.
    // The returned task is dropped; a QCoro coroutine runs on without it.
    if (engine) refreshSourcesInBackground(engine, QPointer<ZelvikSourcesState>(&container->zelvikSources()));
    co_return container;
}

// Call it after attachPlatform, since the account holder made here takes the platform's link
// stream, and before the scene is loaded.
void exposeContainer(QQmlEngine& engine, AppContainer& container, const PlatformServices& platform) {
    // The properties set in this function hold plain QObject pointers and give the engine no
    // ownership, so the container must stay alive as long as QML can read them.
    engine.setProperty(ModalPromptService::kServiceProperty, QVariant::fromValue<QObject*>(&container.modalPrompts()));
    // The account holder starts at once: it checks the session, then takes sign-in links; the
    // synchronisation follows it into the signed-in state; the AniList link takes its ticket links.
    container.auth();
    container.sync();
    container.anilistAuth();
    // The root application reads the settings holder through the SettingsProvider singleton.
    engine.setProperty(AppUpdaterProvider::kEngineProperty,
                       QVariant::fromValue<QObject*>(new AppUpdaterProvider(
                           [&container] { return container.appUpdaterService(); }, &container)));
    engine.setProperty(SettingsProvider::kNotifierProperty,
                       QVariant::fromValue<QObject*>(&container.settings()));
    // Live events and IPTV channels, from the home or the live hubs, open the one player.
    const IptvLaunch channels = containerIptvLaunch(container, container.tvPlayer().builder());
    // The home reads its feed, lists and live events through the HomeFeed singleton.
    engine.setProperty(HomeProviders::kEngineProperty,
                       QVariant::fromValue<QObject*>(makeHomeProviders(
                           container, homeDependencies(container, channels), &container)));
    // The launcher and the embed address are in place before the trailer holder is published just
    // below. The address is read from the configuration once, at this point.
    container.trailers().setExternalLauncher(std::make_shared<UrlLauncherExternalLauncher>(platform.openUrl));
    container.trailers().setEmbedBaseUrl(QString::fromStdString(container.serviceConfig().trailerEmbedUrl));
    engine.setProperty(TrailerProviders::kEngineProperty,
                       QVariant::fromValue<QObject*>(&container.trailers()));
    engine.setProperty(FilteredBrowseProvider::kEngineProperty,
                       QVariant::fromValue<QObject*>(&container.filteredBrowse()));
    engine.setProperty(SearchProvider::kEngineProperty, QVariant::fromValue<QObject*>(&container.search()));
    engine.setProperty(TvSettingsSupport::kEngineProperty,
                       QVariant::fromValue<QObject*>(makeSettingsSupport(container, platform.version)));
    // The engine takes ownership of an image provider, so this one has no parent and is deleted
    // nowhere here.
    engine.addImageProvider(QString::fromLatin1(QrImageProvider::kProviderId), new QrImageProvider);
    engine.setProperty(TvPlayerLauncher::kEngineProperty, QVariant::fromValue<QObject*>(&container.tvPlayer()));
    engine.setProperty(DetailProviders::kEngineProperty, QVariant::fromValue<QObject*>(&container.detail()));
    auto* library = new LibraryProviders(&container.history(), &container.favorites(), &container);
    // The AniList holders are joined on before the library is published, so no screen meets it
    // without them.
    library->setAnilist(&container.anilistAuth(), &container.anilistList());
    engine.setProperty(LibraryProviders::kEngineProperty, QVariant::fromValue<QObject*>(library));
    engine.setProperty(AuthProviders::kEngineProperty,
                       QVariant::fromValue<QObject*>(new AuthProviders(
                           &container.authService(), &container.auth(), &container.anilistAuth(),
                           nullptr, &container)));
    // The callback leaves container.sports(), and with it the making of the service, until the
    // provider asks for it.
    engine.setProperty(SportsProvider::kEngineProperty,
                       QVariant::fromValue<QObject*>(new SportsProvider(
                           [&container] { return SportsServices::over(container.sports()); },
                           container.tvPlayer().builder(), &container)));
    // The IPTV page gets the same `channels` launch as the home, so both open the same player and
    // record into the same recent list.
    engine.setProperty(
        IptvProvider::kEngineProperty,
        QVariant::fromValue<QObject*>(new IptvProvider(
            [&container] { return IptvServices::over(container.iptv()); }, channels, &container)));
    // The engine does not own its factory; it goes with the engine (tests build one per container).
    auto* imageNetwork = new ImageNetworkAccessManagerFactory(container.addressCheck());
    engine.setNetworkAccessManagerFactory(imageNetwork);
    // QObject emits destroyed from its base destructor, after the engine's own destructor has run,
    // so the factory is still there while the engine shuts down.
    QObject::connect(&engine, &QObject::destroyed, [imageNetwork] { delete imageNetwork; });
    // The palette service is reached as a singleton and not through the QML engine, so it gets its
    // own network manager, made with the container's address check.
    ArtworkPaletteService::instance().setNetworkAccessManager(
        createImageNetworkAccessManager(QCoreApplication::instance(), container.addressCheck()));
    ThemeCatalog::installFontFallbacks();
    // Qt.quit() from the UI (the exit screen's "Exit App") ends the application.
    QObject::connect(&engine, &QQmlEngine::quit, QCoreApplication::instance(), &QCoreApplication::quit,
                     Qt::QueuedConnection);
}

// `view` and `platform` are references used after several waits, so both must outlive the task.
// Only a compaction failure is handled here; other exceptions reach whoever awaits the task.
QCoro::Task<AppContainer*> runApp(QQuickView& view, PlatformServices& platform) {
    UpdateInstaller().recoverInterruptedSwap();
    // canonicalFilePath resolves symbolic links, so the clean-up works from the real place of the
    // executable and not from a link to it.
    removeStaleUpdateWorkDirectories(QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    // The service addresses and the account server outlive a reset of the settings box: the
    // credential store's tokens must not go to a default server the user never chose.
    std::vector<std::string> kept = ServiceConfig::keys();
    kept.emplace_back("auth_server_url");
    auto storage = std::make_unique<HiveStorageService>(
        StorageOptions{platform.databaseDirectory, kDefaultAuthServerUrl, std::move(kept)}, platform.credentials);
    // Must finish before the compaction and before the service addresses are read from the boxes.
    co_await storage->init();
    try {
        co_await storage->compactAll();
    } catch (const std::exception& e) {
        // A failed compaction leaves the file as it was; the app can run on it.
        storageLog(std::string("[HiveStorage] compaction failed, continuing: ") + e.what());
    }
    // Kept as a named local because the coroutine started below takes it by reference. The edge
    // address is not set here; it is filled in from storage there.
    EngineStartOptions engineOptions{platform.applicationSupportDirectory, platform.engineLibraryPath.toStdString(),
                                     std::make_shared<ResourceAssetBundle>()};
    // A named task: GCC 12 destroys temporaries of a co_await expression twice.
    auto starting = startEngineAndContainer(std::move(storage), engineOptions, QCoreApplication::instance());
    // The application object is the container's parent, so the plain pointer returned at the end
    // does not pass ownership to the caller.
    AppContainer* container = co_await starting;
    container->attachPlatform(platform);
    exposeContainer(*view.engine(), *container, platform);
    // The scene comes from the program's own resources and loads in place, so rootObject() can be
    // asked right after. It is null if loading failed, and then no notice is shown.
    view.setSource(QUrl(QString::fromLatin1(kRootSceneUrl)));
    // Said once: the next start finds the recreated boxes readable, and a box that cannot be
    // saved fails no write of this run.
    const HiveStorageService& stored = container->storage();
    // The notices are worded in the stored language. Storage is reached through the container, as
    // the local pointer was moved away above.
    const QString locale = QString::fromStdString(stored.getSettings().localeCode);
    QString notice = storageResetNotice(stored.resetBoxes(), locale);
    const QString unsaved = storageUnsavedNotice(stored.unsavedBoxes(), stored.unsavedForLackOfSpace(), locale);
    // Joins the two texts with one space: "A." and "B." give "A. B.", while "B." alone stays "B."
    // with no leading space.
    if (!unsaved.isEmpty()) notice += (notice.isEmpty() ? QString() : QStringLiteral(" ")) + unsaved;
    if (!notice.isEmpty() && view.rootObject()) {
        SnackBarOptions options;
        options.text = notice;
        options.duration = std::chrono::seconds(8);
        // The look of the app's other failure notices.
        options.icon = QStringLiteral("error_outline");
        options.iconColor = QColor(0xfe, 0xca, 0xca);
        options.background = QColor(0x7f, 0x1d, 0x1d);
        options.textColor = QColor(Qt::white);
        showSnackBar(view.rootObject(), options);
    }
    co_return container;
}

}  // namespace zelvik::app

// Qt Quick tests of the library and live pages over a real container: the sports feed and the
// IPTV playlist come from the edge stand-in, the player builder records what it is asked to
// open (RecordedPlayer.qml stands in for the player page), and the clock of kickoff badges is
// fixed.
#include <QDateTime>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "core/anilist/anilist_auth_provider.hpp"
#include "core/async/ui_clock.hpp"
#include "core/auth/auth_provider.hpp"
#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/services/iptv/iptv_service.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "core/theme/theme_catalog.hpp"
#include "core/widgets/qr_image_provider.hpp"
#include "features/auth/providers/device_code_model.hpp"
#include "features/iptv/providers/iptv_provider.hpp"
#include "features/library/providers/library_model.hpp"
#include "features/sports/providers/sports_provider.hpp"
#include "main/app_container.hpp"
#include "storage_fixture.hpp"
#include "anilist/anilist_fixture.hpp"
#include "core/anilist/anilist_list_provider.hpp"
#include "zelvik/testkit/account_server.hpp"
#include "zelvik/testkit/fake_edge_service.hpp"

using namespace zelvik::app;
using zelvik::testkit::FakeEdgeService;
using zelvik::testkit::Reply;

// The stand-ins and records as the tests see them (`live`).
class LiveStandIns : public QObject {
    Q_OBJECT
    // Epoch ms the kickoff badges count from.
    Q_PROPERTY(double nowMs MEMBER m_nowMs)
    // The page the recording player builder answers (the tests' RecordedPlayer.qml).
    Q_PROPERTY(QUrl playerPage MEMBER playerPage)

public:
    FakeEdgeService edge;
    zelvik::testkit::AccountServer account;
    zelvik::testkit::AniListStandIn anilistApi;
    // Shared with AuthProviders in Setup. Its time moves when a test calls advance(), so polling
    // needs no real waiting.
    std::shared_ptr<ManualUiClock> clock = std::make_shared<ManualUiClock>();
    // Borrowed from Setup, which sets both pointers before it exposes this object to QML as
    // `live`. The invokables rely on that order and use them without a null check.
    AppContainer* container = nullptr;
    IptvProvider* iptv = nullptr;
    // A double because QML numbers are doubles; present-day epoch milliseconds are far below 2^53
    // and so stay exact.
    double m_nowMs = 0;
    QUrl playerPage;
    // One map for each page asked for, in the order of the requests. Sports and IPTV launches
    // share this list, so a test that counts them should call clearLaunches() first.
    QVariantList m_launches;

    // What the screens ask the player for: the recorded request becomes RecordedPlayer.qml's page.
    PlayerBuilder recorder() {
        // Captures `this`, so this object must outlive every provider that holds the builder.
        // `playerPage` is read at the time of the launch, which lets a test set it after Setup has
        // run.
        return [this](const QString& title, const std::optional<QString>& subtitle, const QString& mediaType,
                      std::vector<PlaybackSource> sources) {
            // Keeps the labels alone: the sources' loaders are not run here, so a launch needs no
            // reachable stream.
            QStringList labels;
            for (const auto& s : sources) labels << QString::fromStdString(s.label);
            // A missing subtitle becomes an invalid QVariant, which QML reads as undefined. An
            // empty subtitle stays an empty string, so a test can tell the two apart.
            m_launches << QVariantMap{{"title", title},
                                      {"subtitle", subtitle ? QVariant(*subtitle) : QVariant()},
                                      {"mediaType", mediaType},
                                      {"sources", labels}};
            return PlayerPage{playerPage, {{"title", title}}};
        };
    }

    Q_INVOKABLE void setSportsFeed(const QString& json) { edge.setSportsFeed(json.toStdString()); }
    Q_INVOKABLE void setPlaylist(const QString& m3u) { edge.setPlaylist(m3u.toStdString()); }
    // The next `times` requests of the feed ("sports") or playlist ("iptv") answer `status` with `body`.
    Q_INVOKABLE void failNext(const QString& which, int status, const QString& body, int times) {
        // `times` is handed over as it is, so one call covers the whole run of failures, unlike
        // failAccount(), which has to loop.
        edge.scriptNext(pathOf(which), Reply::text(body.toStdString(), status), times);
    }
    Q_INVOKABLE void delay(const QString& which, int ms) {
        edge.delayHeads(pathOf(which), std::chrono::milliseconds(ms));
    }
    Q_INVOKABLE int requests(const QString& which) const {
        return static_cast<int>(edge.requests(pathOf(which)).size());
    }
    Q_INVOKABLE QVariantList launches() const { return m_launches; }
    // Opens a channel of any address through the app's one channel launcher.
    Q_INVOKABLE bool openChannel(QQuickItem* context, const QString& name, const QString& url) {
        // Builds a channel with nothing but an id, a name and an address, so a test can try
        // addresses that no playlist entry has. It takes the provider's own launch(), and the
        // result is that of openIptvChannel().
        IptvChannel channel;
        // The name doubles as the id, so two calls with the same name open channels with the same
        // id.
        channel.id = channel.name = name.toStdString();
        channel.streamUrl = url.toStdString();
        return openIptvChannel(channel, context, iptv->launch(), QStringLiteral("No streams available"));
    }
    Q_INVOKABLE void clearLaunches() { m_launches.clear(); }

    // Sign-in pages: the poll clock, and the account server's side of the device flows.
    Q_INVOKABLE void advance(int ms) { clock->advance(std::chrono::milliseconds(ms)); }
    Q_INVOKABLE void approve(const QString& userCode) { account.approve_device(userCode.toStdString(), "ada@example.com"); }
    Q_INVOKABLE void expireCode(const QString& userCode) { account.expire_device(userCode.toStdString()); }
    Q_INVOKABLE void linkAnilist(const QString& deviceCode) {
        account.link_anilist_device(deviceCode.toStdString(),
                                    R"({"accessToken":"ani-token","viewer":{"id":77,"name":"Mika","avatarUrl":null}})");
    }
    Q_INVOKABLE void expireAnilist(const QString& deviceCode) { account.expire_anilist_device(deviceCode.toStdString()); }
    // A negative number stands for "no interval given", since an int from QML cannot be absent: -1
    // passes nullopt, while 0 and 5 are passed as they are.
    Q_INVOKABLE void setDeviceInterval(int seconds) {
        account.set_device_interval(seconds < 0 ? std::nullopt : std::optional<int>(seconds));
    }
    Q_INVOKABLE void setCompleteUri(bool present) { account.set_device_complete_uri(present); }
    Q_INVOKABLE void failAccount(const QString& path, int status, int times) {
        for (int i = 0; i < times; ++i) account.fail_next(path.toStdString(), static_cast<unsigned>(status));
    }
    Q_INVOKABLE int accountRequests(const QString& path) const {
        return static_cast<int>(account.requests(path.toStdString()).size());
    }
    Q_INVOKABLE bool signedIn() const { return container->auth().isSignedIn(); }
    // Ends both sign-ins, the account and the AniList link. Each run() returns when its task is
    // done, so the test continues with both finished.
    Q_INVOKABLE void signOut() {
        zelvik::app::testing::run(container->auth().signOut());
        zelvik::app::testing::run(container->anilistAuth().disconnect());
    }
    // The AniList page: the link made through the device flow, list entries of the linked user
    // (77), held list loads.
    Q_INVOKABLE void linkAnilistAccount() {
        auto code = zelvik::app::testing::run(container->anilistAuth().startDeviceLink());
        // Without a code there is nothing to link, and the app stays as it was.
        if (!code) return;
        linkAnilist(QString::fromStdString(code->deviceCode));
        zelvik::app::testing::run(container->anilistAuth().pollDeviceLink(code->deviceCode));
    }
    Q_INVOKABLE void setAnilistEntry(const QString& json) { anilistApi.set_entry(77, json.toStdString()); }
    // An empty string means that user 77 has no entry for this media.
    Q_INVOKABLE QString anilistEntry(int mediaId) const {
        return QString::fromStdString(anilistApi.entry(77, mediaId).value_or(""));
    }
    Q_INVOKABLE int anilistRequests(const QString& operation) const {
        return static_cast<int>(anilistApi.requests(operation.toStdString()).size());
    }
    // Returns the number that releaseAnilist() takes, so a test that holds several loads can let
    // them go in an order of its choice.
    Q_INVOKABLE int holdAnilist(const QString& operation) { return anilistApi.hold_next(operation.toStdString()); }
    Q_INVOKABLE int anilistHeld() const { return static_cast<int>(anilistApi.held()); }
    Q_INVOKABLE void releaseAnilist(int hold) { anilistApi.release(hold); }
    Q_INVOKABLE void refreshAnilist() { zelvik::app::testing::run(container->anilistList().refresh(true)); }
    Q_INVOKABLE QString accountBaseUrl() const { return QString::fromStdString(account.base_url()); }
    // Names of the stored recent channels, newest first.
    Q_INVOKABLE QStringList recentChannels() const {
        QStringList names;
        for (const auto& c : container->recentIptvChannels().channels()) names << QString::fromStdString(c.name);
        return names;
    }
    // Library lists: a title watched, or added to My List (poster paths from nowhere: no images).
    Q_INVOKABLE void watch(int id, const QString& title) {
        // After the history entry, a position of 60'000 of 600'000 ms is stored, a tenth of the
        // way. It goes under the type "movie", the same one savedPositionMs() asks for.
        zelvik::app::testing::run(container->history().record(item(id, title)));
        zelvik::app::testing::run(container->storage().savePlaybackPosition(id, "movie", std::nullopt, std::nullopt,
                                                                            60'000, 600'000));
    }
    Q_INVOKABLE void addToMyList(int id, const QString& title) {
        // This toggles, so a second call with the same id takes the title off the list again.
        // emptyLibrary() relies on that to remove entries.
        zelvik::app::testing::run(container->favorites().toggle(item(id, title)));
    }
    Q_INVOKABLE int savedPositionMs(int id) const { return static_cast<int>(container->storage().getSavedPositionMs(id, "movie")); }
    Q_INVOKABLE void emptyLibrary() {
        zelvik::app::testing::run(container->history().clear());
        // Walks a copy, because each toggle removes an entry from the favourites while the loop is
        // still running.
        for (const auto& i : std::vector<MediaItem>(container->favorites().items()))
            zelvik::app::testing::run(container->favorites().toggle(i));
    }
    // Local epoch ms of a date and time, for kickoffs.
    Q_INVOKABLE double localMs(int year, int month, int day, int hour, int minute) const {
        // The month counts from 1, unlike in a JavaScript Date: (2024, 3, 1, 20, 30) is 1 March,
        // 20:30 in the machine's time zone.
        return static_cast<double>(QDateTime(QDate(year, month, day), QTime(hour, minute)).toMSecsSinceEpoch());
    }

private:
    // Id and title vary; the date and the vote are fixed, so that cards look the same in each run.
    static MediaItem item(int id, const QString& title) {
        MediaItem m;
        m.id = id;
        m.title = title.toStdString();
        m.releaseDate = "2019-06-01";
        m.voteAverage = 7.4;
        return m;
    }
    // Any name other than "iptv" means the sports feed, so a misspelt name acts on the feed
    // instead of failing.
    static std::string pathOf(const QString& which) {
        return which == QLatin1String("iptv") ? FakeEdgeService::kPlaylistPath : FakeEdgeService::kSportsFeedPath;
    }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        ThemeCatalog::installFontFallbacks();
        auto storage = std::make_unique<HiveStorageService>(StorageOptions{m_dir.path(), "https://account.example"},
                                                            std::make_shared<zelvik::app::testing::FakeCredentialStore>());
        // run() returns once init() has finished, and the settings are touched after that.
        zelvik::app::testing::run(storage->init());
        // Posters and their placeholder from the edge stand-in, which has none: no outside lookups.
        Box& box = *storage->settingsListenable();
        const std::string local = m_live.edge.baseUrl();
        zelvik::app::testing::run(box.put(std::string(ServiceConfig::kTmdbImageBaseUrlKey), boost::json::string(local)));
        zelvik::app::testing::run(box.put(std::string(ServiceConfig::kPlaceholderImageUrlKey), boost::json::string(local)));
        // The same token and id that linkAnilist() hands out.
        m_live.anilistApi.add_user("ani-token", 77);
        // Media 1 to 6 are titled "Anime 1" to "Anime 6". Number 5 has a null episode count, for
        // the case of a series whose length is not known.
        for (int id = 1; id <= 6; ++id)
            m_live.anilistApi.add_media(zelvik::app::testing::anilistMedia(
                id, "Anime " + std::to_string(id),
                id == 5 ? boost::json::object{{"episodes", nullptr}} : boost::json::object{}));
        zelvik::app::testing::run(box.put(std::string(ServiceConfig::kAnilistApiUrlKey),
                                          boost::json::string(m_live.anilistApi.endpoint())));
        m_live.account.add_account({"u-1", "Ada Lovelace", "ada@example.com", std::nullopt}, "analytical");
        zelvik::app::testing::run(box.put(std::string("auth_server_url"), boost::json::string(m_live.account.base_url())));
        m_container = std::make_unique<AppContainer>(std::move(storage), nullptr);
        m_container->setEdgeBaseUrl(QString::fromStdString(m_live.edge.baseUrl()));
        m_live.container = m_container.get();
        // The lambdas below capture this pointer and not `m_container`, so each provider keeps to
        // the container it was made with, even after the member is replaced.
        AppContainer* container = m_container.get();
        engine->setProperty(SettingsProvider::kNotifierProperty, QVariant::fromValue<QObject*>(&container->settings()));
        auto* sports = new SportsProvider([container] { return SportsServices::over(container->sports()); },
                                          m_live.recorder(), container);
        // Read anew at each call, so a test can change `live.nowMs` at any time. The cast drops
        // fractions of a millisecond.
        sports->nowMs = [this] { return static_cast<std::int64_t>(m_live.m_nowMs); };
        engine->setProperty(SportsProvider::kEngineProperty, QVariant::fromValue<QObject*>(sports));
        // Sources and the recent list are the app's real ones; the player page alone comes from
        // the recorder.
        m_live.iptv = new IptvProvider(
            [container] { return IptvServices::over(container->iptv()); },
            IptvLaunch{&IptvService::buildPlaybackSources,
                       [container](IptvChannel c) { return container->recentIptvChannels().record(std::move(c)); },
                       m_live.recorder()},
            container);
        engine->setProperty(IptvProvider::kEngineProperty, QVariant::fromValue<QObject*>(m_live.iptv));
        auto* library = new LibraryProviders(&container->history(), &container->favorites(), container);
        library->setAnilist(&container->anilistAuth(), &container->anilistList());
        engine->setProperty(LibraryProviders::kEngineProperty, QVariant::fromValue<QObject*>(library));
        engine->setProperty(AuthProviders::kEngineProperty,
                            QVariant::fromValue<QObject*>(new AuthProviders(&container->authService(), &container->auth(),
                                                                            &container->anilistAuth(), m_live.clock,
                                                                            container)));
        // The engine takes ownership of the image provider, so nothing here deletes it.
        engine->addImageProvider(QString::fromLatin1(QrImageProvider::kProviderId), new QrImageProvider);
        engine->rootContext()->setContextProperty("live", &m_live);
        // Screenshot tests save into this folder when it is set, and skip otherwise.
        engine->rootContext()->setContextProperty("screenshotDir", qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR"));
    }
    void cleanupTestCase() {
        m_container.reset();
        // This configuration is static and outlives the container, so it is put back to the build
        // defaults.
        TmdbConfig::configure(ServiceConfig::buildDefaults());
    }

private:
    // Declared first and so removed last, after the container that stores its data in it.
    QTemporaryDir m_dir;
    LiveStandIns m_live;
    std::unique_ptr<AppContainer> m_container;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml_library_live, Setup)

#include "main.moc"

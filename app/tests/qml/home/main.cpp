// Qt Quick tests of the home screen over a container on a real storage folder, wired as start-up
// wires it, except that the tests settle the section fetches by hand, script the live events and
// record what the player is asked to open (RecordedPlayer.qml stands in for its page); reachable
// as `harness`.
#include <QCoreApplication>
#include <QPointer>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>

#include <boost/json.hpp>

#include <memory>

#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "features/home/providers/home_screen_model.hpp"
#include "main/app_container.hpp"
#include "main/home_wiring.hpp"
#include "home/scripted_sections.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"
#include "zelvik/testkit/memory_credentials.hpp"
#include "zelvik/testkit/run_task.hpp"

using namespace zelvik::app;
using zelvik::testkit::FakeCredentialStore;
using zelvik::testkit::run;
using zelvik::app::testing::ScriptedSections;

namespace {

MediaItem film(std::int64_t id, const QString& mediaType, const QString& title) {
    MediaItem m;
    m.id = id;
    m.mediaType = mediaType.toStdString();
    m.title = title.toStdString();
    m.overview = "A story told over " + std::to_string(id % 7 + 2) + " nights, in which a city learns to listen.";
    m.voteAverage = 5.5 + double(id % 40) / 10.0;
    m.releaseDate = std::to_string(1990 + id % 35) + "-05-01";
    m.runtime = 90 + int(id % 60);
    return m;
}

}  // namespace

class HomeHarness : public QObject {
    Q_OBJECT
    // The page the recording player builder answers.
    Q_PROPERTY(QUrl playerPage MEMBER playerPage)
public:
    HomeHarness(QQmlEngine* engine, QObject* parent) : QObject(parent) {
        auto opened = std::make_unique<HiveStorageService>(StorageOptions{dir.path(), "https://account.example"},
                                                           std::make_shared<FakeCredentialStore>(), [this] { return now; });
        run(opened->init());
        container = std::make_unique<AppContainer>(std::move(opened), nullptr);
        storage = &container->storage();
        favorites = &container->favorites();
        history = &container->history();
        engine->setProperty(SettingsProvider::kNotifierProperty, QVariant::fromValue<QObject*>(&container->settings()));
        HomeDependencies deps = homeDependencies(*container, containerIptvLaunch(*container, recorder()));
        deps.sections = [this] { return sections.providers(); };
        deps.wallMs = [this] { return now; };
        deps.liveSports = [this]() -> QCoro::Task<std::vector<SportsEvent>> { co_return liveEvents; };
        providers = new HomeProviders(std::move(deps), this);
        engine->setProperty(HomeProviders::kEngineProperty, QVariant::fromValue<QObject*>(providers));
    }
    // The providers read the container, and the container's loads may still be talking to the
    // stand-in: they go first, the stand-in last.
    ~HomeHarness() override {
        delete providers;
        providers = nullptr;
        container.reset();
        tmdb.reset();
    }

    // What the home asks the player for; the page is playerPage.
    PlayerBuilder recorder() {
        return [this](const QString& title, const std::optional<QString>& subtitle, const QString& mediaType,
                      std::vector<PlaybackSource> sources) {
            launches << QVariantMap{{"title", title},
                                    {"subtitle", subtitle ? QVariant(*subtitle) : QVariant()},
                                    {"mediaType", mediaType},
                                    {"sources", int(sources.size())}};
            return PlayerPage{playerPage, {{"title", title}}};
        };
    }
    Q_INVOKABLE QVariantList playerLaunches() const { return launches; }
    // The live events the stages get: `name` (also the id), its league, live or not, and a
    // stream address ("" for none that plays).
    Q_INVOKABLE void addLiveEvent(const QString& name, const QString& league, bool live, const QString& url) {
        SportsEvent e;
        e.id = e.name = name.toStdString();
        e.category = "basketball";
        e.league = league.toStdString();
        SportsStreamSource source;
        source.quality = "HD";
        source.url = url.toStdString();
        source.live = live;
        e.sources.push_back(source);
        liveEvents.push_back(e);
    }
    Q_INVOKABLE void setPreset(int preset) { run(container->settings().setUiTheme(static_cast<AppThemePreset>(preset))); }
    Q_INVOKABLE QStringList recentChannelNames() const {
        QStringList names;
        for (const IptvChannel& c : container->recentIptvChannels().channels()) names << QString::fromStdString(c.name);
        return names;
    }

    // Items numbered from `first`; `imageBase` non-empty gives them posters and backdrops there.
    std::vector<MediaItem> items(int first, int count, const QString& mediaType) const {
        std::vector<MediaItem> out;
        for (int i = 0; i < count; ++i) {
            MediaItem m = film(first + i, mediaType, QStringLiteral("Title %1").arg(first + i));
            if (!imageBase.isEmpty()) {
                m.posterPath = QStringLiteral("/poster-%1.png").arg(first + i).toStdString();
                m.backdropPath = QStringLiteral("/backdrop-%1.png").arg(first + i).toStdString();
            }
            out.push_back(m);
        }
        return out;
    }

    Q_INVOKABLE int open(const QString& section) const { return int(sections.open(*homeFeedSectionNamed(section.toStdString()))); }
    Q_INVOKABLE void succeed(const QString& section, int first, int count, const QString& mediaType = "movie") {
        sections.succeed(*homeFeedSectionNamed(section.toStdString()), items(first, count, mediaType));
    }
    Q_INVOKABLE void fail(const QString& section) {
        sections.fail(*homeFeedSectionNamed(section.toStdString()), "down");
    }
    Q_INVOKABLE void failAll() {
        for (HomeFeedSection s : kHomeFeedSections)
            while (sections.open(s) > 0) sections.fail(s, "down");
    }
    // Settles every open fetch: each section gets `count` items numbered by section.
    Q_INVOKABLE void succeedAll(int count = 12) {
        for (HomeFeedSection s : kHomeFeedSections)
            while (sections.open(s) > 0)
                sections.succeed(s, items(100 * (int(sectionIndex(s)) + 1), count,
                                          s == HomeFeedSection::popularTv ? "tv" : "movie"));
    }
    Q_INVOKABLE void seedSnapshot(int count = 12) {
        HomeFeedState state;
        for (HomeFeedSection s : kHomeFeedSections)
            state.sections[sectionIndex(s)] = makeHomeItems(items(100 * (int(sectionIndex(s)) + 1), count,
                                                                  s == HomeFeedSection::popularTv ? "tv" : "movie"));
        state.billboardItem = state.trending().front();
        run(cacheHomeFeedState(*storage, state, now));
    }
    Q_INVOKABLE void recordHistory(int id, const QString& mediaType) {
        MediaItem m = items(id, 1, mediaType).front();
        run(history->record(m));
    }
    Q_INVOKABLE void saveFilmPosition(int id, int positionMs, int durationMs) {
        run(storage->savePlaybackPosition(id, "movie", std::nullopt, std::nullopt, positionMs, durationMs));
    }
    Q_INVOKABLE void setAnilistWatching(int first, int count) { providers->setAnilistWatching(items(first, count, "anilist")); }
    // Items made from now on have artwork, drawn by the TMDB stand-in's image host.
    Q_INVOKABLE void serveImages() {
        if (!tmdb) tmdb = std::make_unique<zelvik::testkit::TmdbStandIn>();
        ServiceConfig config = ServiceConfig::buildDefaults();
        config.tmdbImageBaseUrl = tmdb->image_base_url();
        config.placeholderImageUrl = tmdb->placeholder_url();
        TmdbConfig::configure(config);
        imageBase = QString::fromStdString(tmdb->image_base_url());
    }

    QTemporaryDir dir;
    std::int64_t now = 1'750'000'000'000;
    std::unique_ptr<AppContainer> container;
    HiveStorageService* storage = nullptr;
    FavoritesNotifier* favorites = nullptr;
    HistoryNotifier* history = nullptr;
    ScriptedSections sections;
    HomeProviders* providers = nullptr;
    QString imageBase;
    std::unique_ptr<zelvik::testkit::TmdbStandIn> tmdb;
    std::vector<SportsEvent> liveEvents;
    QUrl playerPage;
    QVariantList launches;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        harness_ = new HomeHarness(engine, engine);
        engine->rootContext()->setContextProperty(QStringLiteral("harness"), harness_);
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"),
                                                  qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR"));
    }
    // Torn down while the event loop and the engine still run, before the engine's own teardown.
    void cleanupTestCase() { delete harness_.data(); }

private:
    QPointer<HomeHarness> harness_;
};

QUICK_TEST_MAIN_WITH_SETUP(home, Setup)

#include "main.moc"

// Qt Quick tests of the home stages over a real storage folder and a feed seeded from its cached
// snapshot, reachable as `harness`. Events and channels are handed to the stages as the home
// screen hands them (their QML maps).
#include <QBuffer>
#include <QImage>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/models/qml_values.hpp"
#include "core/platform/reduced_motion.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "features/home/providers/home_screen_model.hpp"
#include "home/scripted_sections.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"
#include "zelvik/testkit/memory_credentials.hpp"
#include "zelvik/testkit/run_task.hpp"

#include <boost/json.hpp>

using namespace zelvik::app;
using zelvik::testkit::FakeCredentialStore;
using zelvik::testkit::run;
using zelvik::app::testing::ScriptedSections;

namespace {

// Global rather than a harness member: the source given to ReducedMotion captures nothing, so it
// stays valid after a harness is gone.
bool g_reducedMotion = false;

}  // namespace

// Every fixture item is built by make(), either straight into the cached snapshot or as the answer
// to a section fetch that stays open until a test settles it. The storage, the library notifiers
// and the home providers are real and work on these items.
class StageHarness : public QObject {
    Q_OBJECT
public:
    explicit StageHarness(QQmlEngine* engine, QObject* parent) : QObject(parent) {
        storage = std::make_unique<HiveStorageService>(StorageOptions{dir.path(), "https://account.example"},
                                                       std::make_shared<FakeCredentialStore>(), [this] { return now; });
        // Waits until the storage is open, because the notifiers below are built on it.
        run(storage->init());
        favorites = std::make_unique<FavoritesNotifier>(*storage);
        history = std::make_unique<HistoryNotifier>(*storage);
        channels = std::make_unique<RecentIptvChannelsNotifier>(*storage);
        HomeDependencies deps;
        deps.storage = storage.get();
        deps.favorites = favorites.get();
        deps.history = history.get();
        deps.recentChannels = channels.get();
        // Replaces the network fetches of the sections with scripted ones, which finish only when
        // a test calls succeed, fail or succeedAll.
        deps.sections = [this] { return sections.providers(); };
        deps.wallMs = [this] { return now; };
        providers = new HomeProviders(std::move(deps), this);
        engine->setProperty(HomeProviders::kEngineProperty, QVariant::fromValue<QObject*>(providers));
        ReducedMotion::setSource([] { return g_reducedMotion; });
    }

    // Everything follows from the id, so the same id always describes the same title. For 105 the
    // overview says 2 nights (105 % 7 is 0), the vote is 8.0 (5.5 + 25 / 10) and the year is 1990
    // (105 % 35 is 0).
    MediaItem make(int id, const QString& mediaType) const {
        MediaItem m;
        m.id = id;
        m.mediaType = mediaType.toStdString();
        m.title = QStringLiteral("Title %1").arg(id).toStdString();
        m.overview = "A story told over " + std::to_string(id % 7 + 2) + " nights, in which a city learns to listen.";
        m.voteAverage = 5.5 + double(id % 40) / 10.0;
        m.releaseDate = std::to_string(1990 + id % 35) + "-05-01";
        m.genreNames = {"Drama", "Mystery"};
        // Artwork paths are written when the item is made, so items made before serveImages() stay
        // without pictures.
        if (!imageBase.isEmpty()) {
            m.posterPath = QStringLiteral("/poster-%1.png").arg(id).toStdString();
            m.backdropPath = QStringLiteral("/backdrop-%1.png").arg(id).toStdString();
        }
        return m;
    }
    std::vector<MediaItem> items(int first, int count, const QString& mediaType) const {
        std::vector<MediaItem> out;
        for (int i = 0; i < count; ++i) out.push_back(make(first + i, mediaType));
        return out;
    }
    static QString typeOf(HomeFeedSection s) {
        switch (s) {
        case HomeFeedSection::popularTv: return QStringLiteral("tv");
        case HomeFeedSection::anime: return QStringLiteral("anime");
        case HomeFeedSection::asianDrama: return QStringLiteral("asian_drama");
        // A section without a case of its own above counts as films, and so would a newly added
        // one.
        default: return QStringLiteral("movie");
        }
    }

    // The cached snapshot the feed starts from: `count` items a section, numbered by section.
    Q_INVOKABLE void seedSnapshot(int count = 12) {
        HomeFeedState state;
        // Each section gets its own hundred: index 0 starts at 100 and index 2 at 300, so 12 items
        // there are 300 to 311. The ranges stay apart while count is at most 100.
        for (HomeFeedSection s : kHomeFeedSections)
            state.sections[sectionIndex(s)] = makeHomeItems(items(100 * (int(sectionIndex(s)) + 1), count, typeOf(s)));
        // The billboard shows the first trending item, so count has to be at least 1; front() on
        // an empty list is undefined.
        state.billboardItem = state.trending().front();
        // Stamped with the same fixed time the feed reads as its clock, so the snapshot has an age
        // of zero.
        run(cacheHomeFeedState(*storage, state, now));
    }
    // The looked-up section is dereferenced without a check, so the name must be one the lookup
    // knows. The same goes for succeed and fail.
    Q_INVOKABLE int open(const QString& section) const {
        return int(sections.open(*homeFeedSectionNamed(section.toStdString())));
    }
    Q_INVOKABLE void succeed(const QString& section, int first, int count) {
        const HomeFeedSection s = *homeFeedSectionNamed(section.toStdString());
        sections.succeed(s, items(first, count, typeOf(s)));
    }
    Q_INVOKABLE void fail(const QString& section) { sections.fail(*homeFeedSectionNamed(section.toStdString()), "down"); }
    Q_INVOKABLE void succeedAll(int count = 12) {
        // A section can have several fetches open, hence the inner loop. The numbering is that of
        // seedSnapshot, so with an equal count the fetched items repeat the cached ones.
        for (HomeFeedSection s : kHomeFeedSections)
            while (sections.open(s) > 0) sections.succeed(s, items(100 * (int(sectionIndex(s)) + 1), count, typeOf(s)));
    }
    // Waits for the record to finish, so a test can check the result as soon as the call returns.
    Q_INVOKABLE void recordHistory(int id, const QString& mediaType) { run(history->record(make(id, mediaType))); }
    Q_INVOKABLE void saveFilmPosition(int id, int positionMs, int durationMs) {
        run(storage->savePlaybackPosition(id, "movie", std::nullopt, std::nullopt, positionMs, durationMs));
    }

    // Live events as the home screen hands them; every other one without a league or sources.
    Q_INVOKABLE QVariantList events(int count) const {
        QVariantList out;
        // The third pair has no second team, which gives events with only one side. Teams repeat
        // every three events and categories every two, so event 3 has the teams of event 0 but is
        // Basketball, and the full pattern repeats after six.
        static const char* teams[][2] = {{"Hanoi FC", "Saigon United"}, {"Lakers", "Celtics"}, {"Arsenal", ""}};
        for (int i = 0; i < count; ++i) {
            QVariantMap map;
            map.insert("id", QStringLiteral("ev%1").arg(i));
            map.insert("name", QStringLiteral("Match night %1").arg(i + 1));
            map.insert("category", i % 2 ? "Basketball" : "Football");
            // The key stays in the map with an invalid value, so QML sees a league that is
            // undefined rather than an empty text.
            map.insert("league", i % 2 ? QVariant() : QVariant(QStringLiteral("V.League")));
            map.insert("team1Name", teams[i % 3][0]);
            map.insert("team2Name", teams[i % 3][1]);
            map.insert("thumbnailUrl", QString());
            map.insert("isLive", true);
            QVariantList sources;
            if (i % 2 == 0) sources.push_back(QVariantMap{{"quality", "fhd"}, {"url", "https://live.example/a.m3u8"},
                                                          {"live", true}, {"providerLabel", "A"}});
            map.insert("sources", sources);
            out.push_back(map);
        }
        return out;
    }
    Q_INVOKABLE QVariantList channelList(int count) const {
        QVariantList out;
        for (int i = 0; i < count; ++i) {
            IptvChannel c;
            c.id = "ch" + std::to_string(i);
            // The second name contains tags; a Qt Quick Text left on its automatic format would
            // draw them as bold instead of showing them.
            c.name = i == 1 ? "<b>VTV</b> Sport" : "Channel " + std::to_string(i + 1);
            c.streamUrl = "https://tv.example/" + std::to_string(i) + ".m3u8";
            c.group = i % 2 ? "Sports" : "News";
            // Every third channel has no number: the first four get 1, 2, none and 4.
            if (i % 3 != 2) c.channelNumber = std::to_string(i + 1);
            out.push_back(toQmlValue(c.toJson()));
        }
        return out;
    }

    // Artwork made from now on is drawn by the TMDB stand-in's image host.
    Q_INVOKABLE void serveImages() {
        // Created once and then kept, so repeated calls leave the image address and the routes
        // already added as they are.
        if (!tmdb) tmdb = std::make_unique<zelvik::testkit::TmdbStandIn>();
        ServiceConfig config = ServiceConfig::buildDefaults();
        config.tmdbImageBaseUrl = tmdb->image_base_url();
        config.placeholderImageUrl = tmdb->placeholder_url();
        TmdbConfig::configure(config);
        imageBase = QString::fromStdString(tmdb->image_base_url());
    }
    // An item whose backdrop is a generated pure-blue picture.
    Q_INVOKABLE QVariant blueItem(int id) {
        serveImages();
        QImage image(320, 180, QImage::Format_RGB32);
        image.fill(QColor(0, 0, 255));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        // PNG is lossless, so the decoded picture is still exactly pure blue and a colour taken
        // from it can be predicted.
        image.save(&buffer, "PNG");
        MediaItem m = make(id, "movie");
        m.backdropPath = "/blue-" + std::to_string(id) + ".png";
        const std::string url = m.backdropUrl();
        // Cuts the host off the full address, leaving "/t/p/", the size and the file name. Taking
        // the path from the item's own address keeps the route right whatever size backdropUrl()
        // asks for. An address without "/t/p/" would make substr throw.
        const std::string path = url.substr(url.find("/t/p/"));
        tmdb->origin().route(path, zelvik::testkit::Reply::text(png.toStdString(), 200, "image/png"));
        return mediaItemToQml(m);
    }
    // Only changes what the source returns the next time it is asked; no signal is sent from here.
    Q_INVOKABLE void setReducedMotion(bool on) { g_reducedMotion = on; }

    QTemporaryDir dir;
    // Both the storage and the feed read their time from this field, in milliseconds. Nothing here
    // advances it, so time stands still during the tests.
    std::int64_t now = 1'750'000'000'000;
    // Declared before the notifiers, which hold references to it: members are destroyed in
    // reverse, so they go first.
    std::unique_ptr<HiveStorageService> storage;
    std::unique_ptr<FavoritesNotifier> favorites;
    std::unique_ptr<HistoryNotifier> history;
    std::unique_ptr<RecentIptvChannelsNotifier> channels;
    ScriptedSections sections;
    HomeProviders* providers = nullptr;
    QString imageBase;
    std::unique_ptr<zelvik::testkit::TmdbStandIn> tmdb;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        // The engine is the parent, so it owns the harness and deletes it.
        auto* harness = new StageHarness(engine, engine);
        // Has to come before the seeding, since otherwise the cached items would be stored without
        // artwork paths.
        harness->serveImages();
        harness->seedSnapshot(12);
        engine->rootContext()->setContextProperty(QStringLiteral("harness"), harness);
        engine->rootContext()->setContextProperty(QStringLiteral("screenshotDir"),
                                                  qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR"));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(home_stages, Setup)

#include "main.moc"

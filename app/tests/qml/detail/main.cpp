// Qt Quick tests of the title page and the person page over a real container whose TMDB client
// talks to the TMDB stand-in (scripted failures per path) and whose drama catalogue comes from the
// edge stand-in; no engine, so titles play from the built-in source lists.
#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QFile>
#include <QUrlQuery>
#include <QtQuickTest/quicktest.h>

#include <boost/json.hpp>

#include <atomic>
#include <fstream>
#include <map>
#include <memory>

#include "core/anilist/anilist_auth_provider.hpp"
#include "core/anilist/anilist_list_provider.hpp"
#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "core/theme/theme_catalog.hpp"
#include "features/detail/providers/detail_provider.hpp"
#include "features/player/app_tv_player_environment.hpp"
#include "features/player/tv_player_launcher.hpp"
#include "main/app_container.hpp"
#include "zelvik/testkit/anilist_stand_in.hpp"
#include "zelvik/testkit/fake_edge_service.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"
#include "zelvik/testkit/run_task.hpp"
#include "zelvik/testkit/stand_in_storage.hpp"

using namespace zelvik::app;
using zelvik::testkit::run;
using zelvik::testkit::RecordedRequest;
using zelvik::testkit::Reply;

namespace {

// The test kit's catalogue plus "The Long Harbour" (3100): ten seasons, the second of 120
// episodes, so its page has the All Seasons button and three chunks.
std::filesystem::path catalogueWithLongSeries(const QTemporaryDir& dir) {
    QFile file(QString::fromStdString(zelvik::testkit::TmdbStandIn::default_catalogue().string()));
    file.open(QIODevice::ReadOnly);
    boost::json::value data = boost::json::parse(file.readAll().toStdString());
    boost::json::array seasons;
    for (int n = 1; n <= 10; ++n) {
        boost::json::array episodes;
        const int count = n == 2 ? 120 : 6;
        for (int e = 1; e <= count; ++e)
            episodes.push_back(boost::json::object{{"id", 310000 + n * 1000 + e},
                                                   {"episode_number", e},
                                                   {"name", "Crossing " + std::to_string(e)},
                                                   {"overview", "The ferry runs again."},
                                                   {"runtime", 44}});
        seasons.push_back(boost::json::object{{"season_number", n},
                                              {"name", ""},
                                              {"air_date", std::to_string(2010 + n) + "-02-01"},
                                              {"episodes", std::move(episodes)}});
    }
    data.as_object()["tv"].as_array().push_back(boost::json::object{
        {"id", 3100},
        {"name", "The Long Harbour"},
        {"original_name", "The Long Harbour"},
        {"overview", "Ten winters of a ferry crew between two islands."},
        {"poster_path", "/poster-3100.png"},
        {"backdrop_path", "/backdrop-3100.png"},
        {"first_air_date", "2011-02-01"},
        {"genre_ids", boost::json::array{18}},
        {"original_language", "en"},
        {"origin_country", boost::json::array{"GB"}},
        {"popularity", 10.0},
        {"vote_average", 7.7},
        {"vote_count", 300},
        {"status", "Ended"},
        {"seasons", std::move(seasons)}});
    const std::filesystem::path path = std::filesystem::path(dir.path().toStdString()) / "catalogue.json";
    std::ofstream(path) << boost::json::serialize(data);
    return path;
}

}  // namespace

// The stand-ins as the tests see them (`standIns`): failures and the request log.
class StandIns : public QObject {
    Q_OBJECT

public:
    QTemporaryDir catalogueDir;
    zelvik::testkit::TmdbStandIn tmdb{catalogueWithLongSeries(catalogueDir)};
    zelvik::testkit::FakeEdgeService edge;
    zelvik::testkit::AniListStandIn anilist;

    StandIns() {
        edge.setCatalog("[]");
        anilist.add_user("ani-token", 77);
        // An anime of 120 episodes: three chunks.
        anilist.add_media(boost::json::serialize(boost::json::object{
            {"id", 21},
            {"title", boost::json::object{{"romaji", "Shiokaze no Uta"}, {"english", "Song of the Sea Wind"}, {"native", nullptr}}},
            {"coverImage", boost::json::object{{"extraLarge", tmdb.image_base_url() + "/t/p/w500/poster-41.png"},
                                               {"large", tmdb.image_base_url() + "/t/p/w500/poster-41.png"}}},
            {"bannerImage", tmdb.image_base_url() + "/t/p/original/backdrop-41.png"},
            {"description", "A lighthouse town sings to the wind."},
            {"genres", boost::json::array{"Drama", "Fantasy"}},
            {"seasonYear", 2021},
            {"season", "FALL"},
            {"averageScore", 81},
            {"format", "TV"},
            {"status", "FINISHED"},
            {"episodes", 120},
            {"duration", 24},
            {"type", "ANIME"},
            {"nextAiringEpisode", nullptr}}));
    }

    AppContainer* container = nullptr;

    // The player's record of the episode it played last, as a closing player leaves it.
    Q_INVOKABLE void setPlayedEpisode(int mediaId, int seasonNumber, int episodeIndex) {
        container->tvPlayer().providers().setPlayedEpisode({episodeIndex, mediaId, seasonNumber});
    }
    // The AniList link of user 77 ("ani-token"), as a finished sign-in stores it, and its list.
    Q_INVOKABLE void linkAnilist() {
        run(container->storage().setAnilistAccessToken(std::string("ani-token")));
        run(container->storage().setAnilistViewer(boost::json::object{{"id", 77}, {"name", "Mika"}}));
        run(container->anilistAuth().reloadFromStorage());
        run(container->anilistList().refresh(true));
    }
    Q_INVOKABLE void refreshAnilist() { run(container->anilistList().refresh(true)); }
    Q_INVOKABLE void unlinkAnilist() { run(container->anilistAuth().disconnect()); }
    Q_INVOKABLE void setAnilistEntry(const QString& json) { anilist.set_entry(77, json.toStdString()); }
    // The stored entry of user 77 for the anime, as JSON text; empty when there is none.
    Q_INVOKABLE QString anilistEntry(int mediaId) const {
        return QString::fromStdString(anilist.entry(77, mediaId).value_or(""));
    }

    Q_INVOKABLE int requests(const QString& apiPath) const {
        return static_cast<int>(tmdb.requests(apiPath.toStdString()).size());
    }
    // The next `times` requests to the API path answer `status`.
    Q_INVOKABLE void fail(const QString& apiPath, int status, int times) {
        tmdb.fail(apiPath.toStdString(), static_cast<unsigned>(status), times);
    }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        ThemeCatalog::installFontFallbacks();
        m_container = std::make_unique<AppContainer>(
            zelvik::testkit::openStorageOverStandIns(m_dir.path(), m_stand.tmdb, m_stand.anilist), nullptr);
        m_container->setEdgeBaseUrl(QString::fromStdString(m_stand.edge.baseUrl()));
        m_stand.container = m_container.get();
        engine->setProperty(SettingsProvider::kNotifierProperty, QVariant::fromValue<QObject*>(&m_container->settings()));
        engine->setProperty(DetailProviders::kEngineProperty, QVariant::fromValue<QObject*>(&m_container->detail()));
        engine->setProperty(TvPlayerLauncher::kEngineProperty, QVariant::fromValue<QObject*>(&m_container->tvPlayer()));
        engine->rootContext()->setContextProperty("standIns", &m_stand);
        // Screenshot tests save into this folder when it is set, and skip otherwise.
        engine->rootContext()->setContextProperty("screenshotDir", qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR"));
    }
    void cleanupTestCase() {
        m_container.reset();
        TmdbConfig::configure(ServiceConfig::buildDefaults());
    }

private:
    QTemporaryDir m_dir;
    StandIns m_stand;
    std::unique_ptr<AppContainer> m_container;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml_detail, Setup)

#include "main.moc"

// Qt Quick tests of the title page and the person page over a real container whose TMDB client
// talks to the TMDB stand-in (scripted failures per path) and whose drama catalogue comes from the
// edge stand-in; no engine, so titles play from the built-in source lists.
#include <QCoreApplication>
#include <QEventLoop>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtQuickTest/quicktest.h>

#include <boost/json.hpp>

#include <atomic>
#include <map>
#include <memory>

#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/storage/credential_store.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "core/theme/theme_catalog.hpp"
#include "features/detail/providers/detail_provider.hpp"
#include "features/player/tv_player_launcher.hpp"
#include "main/app_container.hpp"
#include "zelvik/testkit/anilist_stand_in.hpp"
#include "zelvik/testkit/fake_edge_service.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

using namespace zelvik::app;
using zelvik::testkit::RecordedRequest;
using zelvik::testkit::Reply;

namespace {

class MemoryCredentials : public CredentialStore {
public:
    QCoro::Task<std::optional<std::string>> read(std::string key) override {
        auto it = m_entries.find(key);
        if (it == m_entries.end()) co_return std::nullopt;
        co_return std::optional<std::string>(it->second);
    }
    QCoro::Task<> write(std::string key, std::string value) override {
        m_entries[key] = value;
        co_return;
    }
    QCoro::Task<> remove(std::string key) override {
        m_entries.erase(key);
        co_return;
    }

private:
    std::map<std::string, std::string> m_entries;
};

QCoro::Task<> drive(QCoro::Task<> task, QEventLoop& loop, bool& done) {
    co_await task;
    done = true;
    loop.quit();
}

void runTask(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    auto driver = drive(std::move(task), loop, done);
    if (!done) loop.exec();
}

}  // namespace

// The stand-ins as the tests see them (`standIns`): failures and the request log.
class StandIns : public QObject {
    Q_OBJECT

public:
    zelvik::testkit::TmdbStandIn tmdb;
    zelvik::testkit::FakeEdgeService edge;
    zelvik::testkit::AniListStandIn anilist;

    StandIns() {
        edge.setCatalog("[]");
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
        auto storage = std::make_unique<HiveStorageService>(StorageOptions{m_dir.path(), "https://account.example"},
                                                            std::make_shared<MemoryCredentials>());
        runTask(storage->init());
        Box& box = *storage->settingsListenable();
        runTask(box.put(std::string(ServiceConfig::kTmdbApiUrlKey), boost::json::string(m_stand.tmdb.api_url())));
        runTask(box.put(std::string(ServiceConfig::kTmdbImageBaseUrlKey),
                        boost::json::string(m_stand.tmdb.image_base_url())));
        runTask(box.put(std::string(ServiceConfig::kPlaceholderImageUrlKey),
                        boost::json::string(m_stand.tmdb.placeholder_url())));
        runTask(box.put(std::string(ServiceConfig::kAnilistApiUrlKey), boost::json::string(m_stand.anilist.endpoint())));
        runTask(box.put(std::string(ServiceConfig::kTmdbReadTokenKey),
                        boost::json::string(zelvik::testkit::TmdbStandIn::kReadToken)));
        m_container = std::make_unique<AppContainer>(std::move(storage), nullptr);
        m_container->setEdgeBaseUrl(QString::fromStdString(m_stand.edge.baseUrl()));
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

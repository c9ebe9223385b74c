// Qt Quick tests of focus with a remote over the whole app as start-up wires it: a real container
// whose TMDB, AniList, account and edge calls go to their stand-ins, every provider handed to the
// engine by the app's own wiring. The stand-ins are reachable as `world`: it approves a shown
// sign-in code and links AniList for a shown link code, as the user would on a phone. Each of its
// people has a filmography of 300 titles, each with its own poster.
#include <QPropertyAnimation>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>

#include <boost/json.hpp>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/platform/platform_services.hpp"
#include "main/app_container.hpp"
#include "main/app_main.hpp"
#include "zelvik/testkit/account_server.hpp"
#include "zelvik/testkit/anilist_stand_in.hpp"
#include "zelvik/testkit/fake_origin.hpp"
#include "zelvik/testkit/fake_edge_service.hpp"
#include "zelvik/testkit/stand_in_storage.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

using namespace zelvik::app;

class World : public QObject {
    Q_OBJECT
public:
    zelvik::testkit::TmdbStandIn tmdb;
    zelvik::testkit::AniListStandIn anilist;
    zelvik::testkit::AccountServer account;
    zelvik::testkit::FakeEdgeService edge;

    World() {
        edge.setCatalog("[]");
        anilist.add_user("ani-token", 77);
        account.set_device_interval(1);
        account.add_account({"u1", "Mira Holt", "mira@example.com", std::nullopt}, "secret");
        makePeopleProlific(300);
    }

    // Poster requests of the people's credits so far.
    Q_INVOKABLE int creditPosterRequests() {
        int n = 0;
        for (const auto& r : tmdb.origin().requests())
            if (r.path.find("/poster-credit-") != std::string::npos) ++n;
        return n;
    }

    // The sign-in page's code as shown ("ZLVK - 0001") approved for the account.
    Q_INVOKABLE void approveSignIn(const QString& shownCode) {
        QString code = shownCode;
        code.remove(' ').remove('-');
        account.approve_device((code.left(4) + '-' + code.mid(4)).toStdString(), "mira@example.com");
    }
    // The AniList link page's code as shown ("ANI-1") linked to the stand-in's user.
    Q_INVOKABLE void approveAnilistLink(const QString& shownCode) {
        const QString n = shownCode.section('-', 1);
        account.link_anilist_device(("anilist-dev-" + n).toStdString(),
                                    R"({"accessToken":"ani-token","viewer":{"id":77,"name":"Mira"}})");
    }

    // True while a focus scroll (a reveal) runs in a list or page of `item`'s window.
    Q_INVOKABLE bool scrolling(QQuickItem* item) const {
        return item && item->window() && scrollsUnder(item->window()->contentItem());
    }

    // The drama catalogue fails (an answer that is not a catalogue), or serves three shows.
    Q_INVOKABLE void dramaCatalogueFails() { edge.setCatalog("<html>busy</html>"); }
    Q_INVOKABLE void dramaCatalogueServes() {
        boost::json::array shows;
        for (int i = 0; i < 3; ++i) {
            const std::string slug = "show-" + std::to_string(i);
            shows.push_back(boost::json::object{{"slug", slug},
                                                {"url", "https://www.dramahall.example/" + slug},
                                                {"title", "Show " + std::to_string(i)}});
        }
        edge.setCatalog(boost::json::serialize(shows));
    }

private:
    static bool scrollsUnder(QQuickItem* item) {
        if (item->inherits("QQuickFlickable"))
            for (auto* anim : item->findChildren<QPropertyAnimation*>(Qt::FindDirectChildrenOnly))
                if (anim->objectName().startsWith(QLatin1String("tvFocusScroll:")) && anim->state() == QAbstractAnimation::Running)
                    return true;
        for (QQuickItem* child : item->childItems())
            if (scrollsUnder(child)) return true;
        return false;
    }

    // Every person of the catalogue, each with `credits` titles of their own (TMDB's answer with
    // combined credits), most popular first.
    void makePeopleProlific(int credits) {
        std::ifstream in(zelvik::testkit::TmdbStandIn::default_catalogue());
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const boost::json::value catalogue = boost::json::parse(text);
        for (const auto& entry : catalogue.at("people").as_array()) {
            boost::json::object person = entry.as_object();
            const std::int64_t id = person.at("id").as_int64();
            boost::json::array cast;
            for (int i = 0; i < credits; ++i) {
                const bool movie = i % 3 != 2;
                const std::string date = std::to_string(1950 + i % 75) + "-0" + std::to_string(1 + i % 9) + "-12";
                cast.push_back(boost::json::object{{"id", 900000 + i},
                                                   {movie ? "title" : "name", "Credit " + std::to_string(i)},
                                                   {movie ? "release_date" : "first_air_date", date},
                                                   {"media_type", movie ? "movie" : "tv"},
                                                   {"poster_path", "/poster-credit-" + std::to_string(id) + "-" + std::to_string(i) + ".png"},
                                                   {"vote_average", (i * 37 % 90) / 10.0},
                                                   {"popularity", 1000.0 - i},
                                                   {"character", "Self"}});
            }
            person["also_known_as"] = boost::json::array{};
            person["combined_credits"] = boost::json::object{{"cast", std::move(cast)}, {"crew", boost::json::array{}}};
            tmdb.origin().route("/3/person/" + std::to_string(id),
                                zelvik::testkit::Reply::text(boost::json::serialize(person), 200, "application/json"));
        }
    }
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        m_container = std::make_unique<AppContainer>(
            zelvik::testkit::openStorageOverStandIns(m_dir.path(), m_world.tmdb, m_world.anilist,
                                                     m_world.account.base_url()),
            nullptr);
        m_container->setEdgeBaseUrl(QString::fromStdString(m_world.edge.baseUrl()));
        m_platform.version = {QStringLiteral("1.0.0"), QStringLiteral("1")};
        m_platform.openUrl = [](const QUrl&) { return false; };
        m_container->attachPlatform(m_platform);
        exposeContainer(*engine, *m_container, m_platform);
        engine->rootContext()->setContextProperty("world", &m_world);
        engine->rootContext()->setContextProperty("screenshotDir", qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR"));
        // The focus walk's home layout and language ("<preset>/<language>"); empty: classic, English.
        engine->rootContext()->setContextProperty("walkLayout", qEnvironmentVariable("ZELVIK_WALK_LAYOUT"));
    }
    void cleanupTestCase() {
        m_container.reset();
        TmdbConfig::configure(ServiceConfig::buildDefaults());
    }

private:
    QTemporaryDir m_dir;
    World m_world;
    PlatformServices m_platform;
    std::unique_ptr<AppContainer> m_container;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml_remote_focus, Setup)

#include "main.moc"

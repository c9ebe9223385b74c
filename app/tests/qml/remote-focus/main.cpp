// Qt Quick tests of focus with a remote over the whole app as start-up wires it: a real container
// whose TMDB, AniList, account and edge calls go to their stand-ins, every provider handed to the
// engine by the app's own wiring. The stand-ins are reachable as `world`: it approves a shown
// sign-in code and links AniList for a shown link code, as the user would on a phone.
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>

#include <memory>

#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/platform/platform_services.hpp"
#include "main/app_container.hpp"
#include "main/app_main.hpp"
#include "zelvik/testkit/account_server.hpp"
#include "zelvik/testkit/anilist_stand_in.hpp"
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

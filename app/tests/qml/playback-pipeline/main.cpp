// Qt Quick tests of opening the TV player from the app: a real container whose engine is scripted
// (its measurement picks a named source, its MP4 relay hands the upstream address back), sources
// on the ffmpeg media stand-in, and the real player drawing through mpv under Xvfb.
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QtQuickTest/quicktest.h>
#include <qcoro/qcorotimer.h>

#include "address_check_fixture.hpp"
#include "dialog_harness.hpp"
#include "core/theme/theme_catalog.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "core/storage/hive_storage/settings_provider.hpp"
#include "features/player/shared/launch_helpers.hpp"
#include "features/player/tv_player_launcher.hpp"
#include "features/player/video/video_player_controller.hpp"
#include "main/app_container.hpp"
#include "storage_fixture.hpp"
#include "zelvik/testkit/scripted_engine_client.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"

using namespace zelvik::app;
namespace eb = zelvik::engine_binding;

namespace {

// The measurement answers the candidate of `winner`; an MP4 relay plays the upstream itself, and
// a rewritten playlist is served from the media stand-in.
class Engine : public zelvik::testkit::ScriptedEngineClient {
public:
    std::string winner = "beta";
    int relays = 0;
    zelvik::testkit::FakeOrigin* origin = nullptr;
    std::string originUrl;

    Engine() {
        onSelect = [this](const std::vector<eb::StreamVariantDto>& candidates, std::optional<std::int64_t>,
                          std::int64_t) {
            for (const auto& c : candidates) {
                if (c.sourceId != winner) continue;
                eb::SelectionOutcome o;
                o.sourceId = c.sourceId;
                o.url = c.url;
                o.upstreamUrl = c.url;
                o.bytesPerSec = 4 * 1048576.0;
                o.height = c.height;
                return o;
            }
            throw eb::ZelvikEngineException("no candidate of " + winner);
        };
    }
    QCoro::Task<eb::ProxySessionHandle> prepareMp4Stream(std::string url, eb::Headers) override {
        calls.push_back({"prepareMp4Stream", {}, {}, {}, {}, url});
        eb::ProxySessionHandle handle;
        handle.localUrl = url;
        handle.sessionId = "relay-" + std::to_string(++relays);
        co_return handle;
    }
    QCoro::Task<eb::ProxySessionHandle> preparePlaylistRewrite(std::string body, std::optional<std::string>) override {
        calls.push_back({"preparePlaylistRewrite", {}, {}, {}, {}, body});
        eb::ProxySessionHandle handle;
        handle.sessionId = "playlist-" + std::to_string(++relays);
        const std::string path = "/" + handle.sessionId + ".m3u8";
        origin->route(path, zelvik::testkit::Reply::text(body, 200, "application/vnd.apple.mpegurl"));
        handle.localUrl = originUrl + path;
        co_return handle;
    }
};

QCoro::Task<std::vector<StreamVariant>> variantsAfter(std::vector<StreamVariant> variants, std::chrono::milliseconds delay) {
    co_await QCoro::sleepFor(delay);
    co_return variants;
}

// A film source on the media stand-in whose variants arrive after `delay`.
PlaybackSource filmSource(const std::string& id, const std::string& url, std::chrono::milliseconds delay) {
    PlaybackSource source;
    source.id = id;
    source.label = id == "alpha" ? "Alpha" : "Beta";
    StreamVariant variant;
    variant.url = url;
    variant.height = 720;
    source.loadVariants = [variant, delay](int) { return variantsAfter({variant}, delay); };
    source.loadStream = [url](int) -> QCoro::Task<StreamRecord> {
        StreamRecord record;
        record.url = url;
        co_return record;
    };
    return source;
}

}  // namespace

// What the tests start and read (`launcher`).
class Launch : public QObject {
    Q_OBJECT
    Q_PROPERTY(int sourceBuilds MEMBER m_sourceBuilds)
    // Players not yet torn down; read again on every access.
    Q_PROPERTY(int livePlayersNow READ livePlayers)

public:
    zelvik::testkit::MediaOriginStandIn media{zelvik::testkit::MediaOriginStandIn::Options{8}};
    std::shared_ptr<Engine> engine = std::make_shared<Engine>();
    AppContainer* container = nullptr;

    // Opens a film on two sources from `context`: Alpha answers its variants after `alphaDelayMs`.
    Q_INVOKABLE bool openFilm(QQuickItem* context, int alphaDelayMs) {
        const std::string url = media.base_url() + "/video.mp4";
        TvPlayerParams params;
        params.title = "Harbour Lights";
        params.mediaType = "movie";
        params.tmdbId = 4242;
        // Two addresses of one file: the measurement takes each address once.
        params.sources = std::vector<PlaybackSource>{filmSource("alpha", url, std::chrono::milliseconds(alphaDelayMs)),
                                                     filmSource("beta", url + "?via=beta", std::chrono::milliseconds(300))};
        return container->tvPlayer().open(context, std::move(params));
    }
    // A live launch with `count` HLS sources (0: none), and `message` for an empty list.
    Q_INVOKABLE void launchLive(QQuickItem* context, int count, const QString& message) {
        const std::string url = media.base_url() + "/hls/master.m3u8";
        launchPlayback(
            [this, count, url] {
                ++m_sourceBuilds;
                std::vector<PlaybackSource> sources;
                for (int i = 0; i < count; ++i) {
                    PlaybackSource source;
                    source.id = "live-" + std::to_string(i);
                    source.label = "Live " + std::to_string(i + 1);
                    source.loadStream = [url](int) -> QCoro::Task<StreamRecord> {
                        StreamRecord record;
                        record.url = url;
                        co_return record;
                    };
                    sources.push_back(std::move(source));
                }
                return sources;
            },
            context, container->tvPlayer().builder(), QStringLiteral("Harbour League"), QStringLiteral("Final"),
            message.isEmpty() ? std::nullopt : std::optional(message));
    }
    int livePlayers() const { return VideoPlayerController::liveInstances(); }
    // The engine sessions the player asked to close.
    Q_INVOKABLE QStringList closedSessions() const {
        QStringList out;
        for (const auto& call : engine->callsOf("closeSession")) out << QString::fromStdString(call.text);
        return out;
    }
    Q_INVOKABLE int relays() const { return engine->relays; }
    // The upstream address of the last MP4 relay.
    Q_INVOKABLE QString lastRelayed() const {
        const auto relayed = engine->callsOf("prepareMp4Stream");
        return relayed.empty() ? QString() : QString::fromStdString(relayed.back().text);
    }

private:
    int m_sourceBuilds = 0;
};

class Setup : public QObject {
    Q_OBJECT
public:
    Setup() { QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL); }

public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        ThemeCatalog::installFontFallbacks();
        auto storage = std::make_unique<HiveStorageService>(StorageOptions{m_dir.path(), "https://account.example"},
                                                            std::make_shared<zelvik::app::testing::FakeCredentialStore>());
        zelvik::app::testing::run(storage->init());
        const QString origin = QString::fromStdString(m_launch.media.base_url());
        m_container = std::make_unique<AppContainer>(std::move(storage), m_launch.engine,
                                                     zelvik::app::testing::testAddressCheck({origin}));
        m_launch.container = m_container.get();
        m_launch.engine->origin = &m_launch.media.origin();
        m_launch.engine->originUrl = m_launch.media.base_url();
        engine->setProperty(SettingsProvider::kNotifierProperty, QVariant::fromValue<QObject*>(&m_container->settings()));
        engine->setProperty(TvPlayerLauncher::kEngineProperty, QVariant::fromValue<QObject*>(&m_container->tvPlayer()));
        engine->rootContext()->setContextProperty("launcher", &m_launch);
        engine->rootContext()->setContextProperty("dialogs", &m_dialogs);
        // Screenshot tests save into this folder when it is set, and skip otherwise.
        engine->rootContext()->setContextProperty("screenshotDir", qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR"));
    }
    void cleanupTestCase() {
        VideoPlayerController::waitForTeardown(std::chrono::seconds(10));
        m_container.reset();
    }

private:
    QTemporaryDir m_dir;
    Launch m_launch;
    zelvik::app::testing::DialogHarness m_dialogs;
    std::unique_ptr<AppContainer> m_container;
};

QUICK_TEST_MAIN_WITH_SETUP(app_qml_playback_pipeline, Setup)

#include "main.moc"

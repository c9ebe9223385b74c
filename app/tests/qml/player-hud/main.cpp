// Qt Quick tests of the player pages. The trailer page runs over a stand-in of the embedded
// player: a media origin serving an ffmpeg-made video, the player script (iframe_api) and the embed
// page, speaking to each other with postMessage as the real embed does. The touch player runs over
// the scripted player world of the C++ player tests.
#include "player-core/scripted_player.hpp"

#include "features/player/mobile_player_state.hpp"
#include "zelvik/host/web_engine.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QUrl>
#include <QtQuickTest/quicktest.h>

#include <memory>

using namespace zelvik::testkit;

namespace {

// The player script: YT.Player over an existing iframe, commands sent as JSON messages, the
// time and state kept from the embed's reports.
constexpr const char* kPlayerScript = R"JS(
window.YT = {
  PlayerState: { UNSTARTED: -1, ENDED: 0, PLAYING: 1, PAUSED: 2, BUFFERING: 3, CUED: 5 },
  Player: function (target, options) {
    const frame = typeof target === "string" ? document.getElementById(target) : target;
    const events = (options && options.events) || {};
    const self = this;
    const info = { currentTime: 0, playerState: -1 };
    window.standInReport = info;  // what the embed last reported, for tests to wait on
    const origin = new URL(frame.src).origin;
    let readyFired = false;
    function send(message) {
      // Until the embed has loaded, the frame holds a blank page of the host's own origin.
      try { void frame.contentWindow.location.href; return; } catch (e) {}
      frame.contentWindow.postMessage(JSON.stringify(message), origin);
    }
    function command(func, args) { send({ event: "command", func: func, args: args || [] }); }
    window.addEventListener("message", e => {
      if (e.source !== frame.contentWindow || e.origin !== origin) return;
      const data = JSON.parse(e.data);
      if (data.event === "onReady" && !readyFired) {
        readyFired = true;
        if (events.onReady) events.onReady({ target: self });
      } else if (data.event === "infoDelivery") {
        Object.assign(info, data.info);
      }
    });
    frame.addEventListener("load", () => send({ event: "listening" }));
    send({ event: "listening" });
    this.getCurrentTime = () => info.currentTime;
    this.getPlayerState = () => info.playerState;
    this.playVideo = () => command("playVideo");
    this.pauseVideo = () => command("pauseVideo");
    this.stopVideo = () => command("pauseVideo");
    this.seekTo = (seconds, allowSeekAhead) => command("seekTo", [seconds, allowSeekAhead]);
    this.destroy = () => {};
  }
};
if (typeof window.onYouTubeIframeAPIReady === "function") window.onYouTubeIframeAPIReady();
)JS";

// The embed page: the ffmpeg-made video, started at once, obeying the commands and reporting.
constexpr const char* kEmbedPage = R"HTML(<!DOCTYPE html>
<html><body style="margin:0;background:#000">
<video id="v" src="/video.mp4" autoplay playsinline style="width:100%;height:100%;display:block"></video>
<script>
const v = document.getElementById("v");
let listener = null;
function post(event, info) { if (listener) listener.postMessage(JSON.stringify({ event: event, info: info || {} }), "*"); }
function report() { post("infoDelivery", { currentTime: v.currentTime, playerState: v.ended ? 0 : v.paused ? 2 : 1 }); }
["timeupdate", "play", "playing", "pause", "seeked", "ended"].forEach(n => v.addEventListener(n, report));
window.addEventListener("message", e => {
  const data = JSON.parse(e.data);
  if (data.event === "listening") { listener = e.source; post("onReady"); report(); }
  else if (data.event === "command") {
    if (data.func === "playVideo") v.play();
    else if (data.func === "pauseVideo") v.pause();
    else if (data.func === "seekTo") v.currentTime = data.args[0];
  }
});
</script></body></html>)HTML";

// Saves the window as <name>.png in $ZELVIK_SCREENSHOT_DIR, when set.
void saveScreenshot(QQuickItem* item, const QString& name) {
    const QString dir = qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR");
    if (dir.isEmpty() || !item || !item->window()) return;
    QDir().mkpath(dir);
    item->window()->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace

// Reachable from tests as `trailerOrigin`.
class TrailerOrigin : public QObject {
    Q_OBJECT
public:
    // The embed address the page is given, with the stand-in serving `videoKey` (as the web
    // engine asks for it: percent-encoded).
    Q_INVOKABLE QString serve(const QString& videoKey) {
        if (!m_media) {
            m_media = std::make_unique<MediaOriginStandIn>(MediaOriginStandIn::Options{60});
            m_media->origin().route("/iframe_api", Reply::text(kPlayerScript, 200, "text/javascript"));
        }
        const std::string path = "/embed/" + QUrl::toPercentEncoding(videoKey).toStdString();
        m_media->origin().route(path, Reply::text(kEmbedPage, 200, "text/html; charset=utf-8"));
        return QString::fromStdString(m_media->base_url() + "/embed/");
    }
    // The paths the origin was asked for, oldest first.
    Q_INVOKABLE QStringList requestedPaths() const {
        QStringList paths;
        if (m_media)
            for (const auto& request : m_media->origin().requests()) paths << QString::fromStdString(request.path);
        return paths;
    }
    // A key press (and its release) sent to the window, optionally marked as a repeat.
    Q_INVOKABLE void press(QQuickItem* item, int key, bool autoRepeat) {
        if (!item || !item->window()) return;
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(item->window(), &down);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
        QCoreApplication::sendEvent(item->window(), &up);
    }
    // Saves the window as <name>.png in $ZELVIK_SCREENSHOT_DIR, when set.
    Q_INVOKABLE void screenshot(QQuickItem* item, const QString& name) { saveScreenshot(item, name); }

private:
    std::unique_ptr<MediaOriginStandIn> m_media;
};

// Reachable from tests as `mobilePlayer`: one touch player state at a time over scripted
// sources, controllers and subtitles, on a manual clock.
class MobilePlayerWorld : public QObject {
    Q_OBJECT
public:
    // Options: mediaType ("tv"), sources (2), episodes (0), tracks (false: English, French and
    // Spanish subtitles), failing (false: every source fails until heal()), degraded (false: the
    // fastest-stream measurement picks the second source as a degraded winner).
    Q_INVOKABLE QObject* open(const QVariantMap& options) {
        using namespace zelvik::app;
        using namespace zelvik::app::testing;
        close();
        m_dir = std::make_unique<QTemporaryDir>();
        m_storage = std::make_unique<HiveStorageService>(StorageOptions{m_dir->path(), "https://account.example"},
                                                         std::make_shared<FakeCredentialStore>(),
                                                         [] { return std::int64_t(1'750'000'000'000); });
        run(m_storage->init());
        m_env = std::make_shared<ScriptedEnvironment>(*m_storage, testAddressCheck({QStringLiteral("http://127.0.0.1:9")}));
        m_env->appSettings.subtitlesEnabled = true;
        if (options.value("tracks").toBool())
            m_env->externalTracks = {{"en-1", "tsdb", "english", "English", "http://127.0.0.1:9/en.vtt", "vtt"},
                                     {"en-2", "tsdb", "english", "English 2", "http://127.0.0.1:9/en2.vtt", "vtt"},
                                     {"fr-1", "tsdb", "french", "French", "http://127.0.0.1:9/fr.vtt", "vtt"},
                                     {"es-1", "tsdb", "spanish", "Spanish", "http://127.0.0.1:9/es.vtt", "vtt"}};
        *m_failing = options.value("failing").toBool();

        TvPlayerParams p;
        p.title = "The Long Harbour";
        p.mediaType = options.value("mediaType", QStringLiteral("tv")).toString().toStdString();
        MediaItem item;
        item.id = 9;
        item.mediaType = p.mediaType == "sports" ? "movie" : p.mediaType;
        item.title = p.title;
        p.item = item;
        p.tmdbId = 9;
        const int sources = options.value("sources", 2).toInt();
        static const char* names[] = {"Harbor", "Lighthouse", "Pier", "Tide"};
        std::vector<PlaybackSource> list;
        for (int i = 0; i < sources && i < 4; ++i) {
            PlaybackSource source;
            source.id = names[i];
            source.label = names[i];
            source.loadStream = [failing = m_failing, i](int) -> QCoro::Task<StreamRecord> {
                if (*failing) throw std::runtime_error("the host answered 503");
                StreamRecord record;
                record.url = "http://127.0.0.1:9/" + std::to_string(i) + ".mp4";
                co_return record;
            };
            if (options.value("degraded").toBool())
                source.loadVariants = [](int) -> QCoro::Task<std::vector<StreamVariant>> { co_return std::vector<StreamVariant>{}; };
            list.push_back(std::move(source));
        }
        if (options.value("degraded").toBool()) {
            StreamVariant winner;
            winner.sourceId = names[1];
            winner.url = "http://127.0.0.1:9/1.mp4";
            m_env->selection->dialogAnswer = FastestStreamWinner{winner, true, std::nullopt};
        }
        p.sources = list;
        if (const int episodes = options.value("episodes", 0).toInt(); episodes > 0) {
            std::vector<TvEpisode> eps(static_cast<std::size_t>(episodes));
            for (int i = 0; i < episodes; ++i) {
                eps[std::size_t(i)].episodeNumber = i + 1;
                eps[std::size_t(i)].name = i % 4 == 2 ? "" : "Tides of Night " + std::to_string(i + 1);
                eps[std::size_t(i)].overview = i % 2 == 0 ? "The harbour floods while the lighthouse keeper is away." : "";
            }
            p.episodes = eps;
            p.initialEpisodeIndex = options.value("episodeIndex", 0).toInt();
        }
        m_state = std::make_unique<MobileVideoPlayerState>(std::move(p), m_env);
        m_state->setClock(m_clock);
        m_state->setUp();
        m_state->surroundingsAvailable();
        return m_state.get();
    }
    Q_INVOKABLE void close() {
        if (m_state) m_state->dispose();
        m_state.reset();
        m_env.reset();
        m_storage.reset();
        m_dir.reset();
    }
    // The sources answer again.
    Q_INVOKABLE void heal() { *m_failing = false; }
    // Moves the playing controller's position (and tells the state).
    Q_INVOKABLE void moveTo(qint64 ms) {
        if (m_env && !m_env->controllers.empty())
            m_env->last().update([ms](zelvik::app::VideoPlayerValue& v) { v.position = std::chrono::milliseconds(ms); });
    }
    // The playing controller reports a playback error.
    Q_INVOKABLE void failPlayback() {
        if (m_env && !m_env->controllers.empty())
            m_env->last().update([](zelvik::app::VideoPlayerValue& v) { v.errorDescription = "demuxer: stream ended early"; });
    }
    // What the controllers were asked, oldest first ("init <url>", "seek <ms>", "play", ...).
    Q_INVOKABLE QStringList calls() const {
        QStringList list;
        if (m_env)
            for (const std::string& call : *m_env->calls) list << QString::fromStdString(call);
        return list;
    }
    Q_INVOKABLE bool playing() const {
        return m_env && !m_env->controllers.empty() && m_env->last().value().isPlaying && !m_env->last().disposed;
    }
    Q_INVOKABLE int controllersMade() const { return m_env ? int(m_env->controllers.size()) : 0; }
    // What the last controller was given as its address.
    Q_INVOKABLE QString playingUrl() const {
        return m_env && !m_env->controllers.empty() ? QString::fromStdString(m_env->last().source.url) : QString();
    }
    Q_INVOKABLE QStringList snackBars() const {
        QStringList list;
        if (m_state)
            for (const QString& text : m_state->snackBars()) list << text;
        return list;
    }
    Q_INVOKABLE void advanceClock(int ms) { m_clock->advance(std::chrono::milliseconds(ms)); }
    Q_INVOKABLE void screenshot(QQuickItem* item, const QString& name) { saveScreenshot(item, name); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<zelvik::app::HiveStorageService> m_storage;
    std::shared_ptr<zelvik::app::testing::ScriptedEnvironment> m_env;
    std::shared_ptr<zelvik::app::ManualUiClock> m_clock = std::make_shared<zelvik::app::ManualUiClock>();
    std::shared_ptr<bool> m_failing = std::make_shared<bool>(false);
    std::unique_ptr<zelvik::app::MobileVideoPlayerState> m_state;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->rootContext()->setContextProperty("trailerOrigin", &m_origin);
        engine->rootContext()->setContextProperty("mobilePlayer", &m_mobile);
    }
    void cleanupTestCase() { m_mobile.close(); }

private:
    TrailerOrigin m_origin;
    MobilePlayerWorld m_mobile;
};

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    zelvik::host::prepareWebEngine();
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "app_qml_player_hud", nullptr, &setup);
}

#include "main.moc"

// Qt Quick tests of the trailer page over a stand-in of the embedded player: a media origin
// serving an ffmpeg-made video, the player script (iframe_api) and the embed page, speaking to
// each other with postMessage as the real embed does.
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
    Q_INVOKABLE void screenshot(QQuickItem* item, const QString& name) {
        const QString dir = qEnvironmentVariable("ZELVIK_SCREENSHOT_DIR");
        if (dir.isEmpty() || !item || !item->window()) return;
        QDir().mkpath(dir);
        item->window()->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    }

private:
    std::unique_ptr<MediaOriginStandIn> m_media;
};

class Setup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->rootContext()->setContextProperty("trailerOrigin", &m_origin);
    }

private:
    TrailerOrigin m_origin;
};

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    zelvik::host::prepareWebEngine();
    Setup setup;
    return quick_test_main_with_setup(argc, argv, "app_qml_player_hud", nullptr, &setup);
}

#include "main.moc"

// In a real window (run it under Xvfb with the basic render loop): the fastest-stream dialog for
// a few seconds with 16 source cards all probing (equalizers, pulsing borders, the radar and the
// bar's sheen), against the same dialog with no card, in the same run; then the 16 cards without
// the blurred page below, for the blur's share. Reports the work of each frame (animation tick to
// swap) and the interval between frames.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/theme/theme_catalog.hpp"
#include "features/player/stream_selector.hpp"
#include "features/player/widgets/fastest_stream_dialog.hpp"

using namespace zelvik::app;
using namespace std::chrono_literals;

namespace {

struct Frames {
    std::vector<double> work, interval;
};

// Sources whose variants never arrive while the bench looks: every card stays probing.
std::vector<PlaybackSource> heldSources(int count, std::shared_ptr<bool> stop) {
    std::vector<PlaybackSource> out;
    for (int i = 0; i < count; ++i) {
        PlaybackSource s;
        s.id = "source-" + std::to_string(i);
        s.label = "Mirror " + std::to_string(i + 1);
        s.loadVariants = [stop](int) -> QCoro::Task<std::vector<StreamVariant>> {
            while (!*stop) co_await QCoro::sleepFor(50ms);
            co_return std::vector<StreamVariant>{};
        };
        out.push_back(std::move(s));
    }
    return out;
}

Frames measure(int cards, int seconds, bool blur = true) {
    auto stop = std::make_shared<bool>(false);
    auto selector = std::make_shared<StreamSelector>(nullptr, 0, 1080, heldSources(cards, stop),
                                                     StreamSelectionSpeed::balanced, std::nullopt,
                                                     StreamSelector::Tuning{StreamSelectionTiming{600s, 10s}, 16});
    FastestStreamDialogState state(selector, QStringLiteral("Harbour Lights"), QStringLiteral("Season 1 · Episode 2"),
                                   QString(), 1080);
    if (cards > 0) state.start();  // without sources a started dialog closes at once

    Frames frames;
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral(ZELVIK_QML_DIR));
    view.rootContext()->setContextProperty(QStringLiteral("benchState"), &state);
    view.rootContext()->setContextProperty(QStringLiteral("benchBlur"), blur);
    view.setSource(QUrl::fromLocalFile(QStringLiteral(ZELVIK_DIALOG_QML)));
    if (view.status() != QQuickView::Ready) return frames;
    view.resize(1280, 720);
    view.show();
    QObject* dialog = view.rootObject()->property("dialog").value<QObject*>();
    QMetaObject::invokeMethod(dialog, "open");

    QElapsedTimer clock;
    clock.start();
    qint64 began = -1, last = -1;
    bool recording = false;
    QObject::connect(&view, &QQuickWindow::afterAnimating, &view, [&] { began = clock.nsecsElapsed(); });
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (recording && began >= 0) frames.work.push_back((now - began) / 1e6);
        if (recording && last >= 0) frames.interval.push_back((now - last) / 1e6);
        last = now;
    });
    QEventLoop loop;
    QTimer::singleShot(700, &loop, [&] { recording = true; });  // the opening transition and first loads
    QTimer::singleShot(700 + seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    *stop = true;
    state.dispose();
    std::sort(frames.work.begin(), frames.work.end());
    std::sort(frames.interval.begin(), frames.interval.end());
    return frames;
}

double at(const std::vector<double>& sorted, double q) { return sorted[static_cast<std::size_t>(q * (sorted.size() - 1))]; }

void report(const char* what, const Frames& f) {
    std::printf("%s: %zu frames, work median %.2f ms, p95 %.2f ms, worst %.2f ms; interval median %.1f ms, p95 %.1f ms\n",
                what, f.work.size(), at(f.work, 0.5), at(f.work, 0.95), f.work.back(), at(f.interval, 0.5),
                at(f.interval, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
    ThemeCatalog::installFontFallbacks();
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 4;
    const Frames empty = measure(0, seconds);
    const Frames full = measure(16, seconds);
    const Frames unblurred = measure(16, seconds, false);
    if (empty.work.size() < 10 || full.work.size() < 10 || unblurred.work.size() < 10) {
        std::fprintf(stderr, "dialog.qml did not load or showed too few frames\n");
        return 1;
    }
    report("fastest-stream dialog, no card", empty);
    report("fastest-stream dialog, 16 probing cards", full);
    report("fastest-stream dialog, 16 probing cards, page below not blurred", unblurred);
    std::printf("16 cards over none: work median %+.2f ms, p95 %+.2f ms; the cards' p95 against the 16.7 ms frame: %s\n",
                at(full.work, 0.5) - at(empty.work, 0.5), at(full.work, 0.95) - at(empty.work, 0.95),
                at(full.work, 0.95) <= 16.7 ? "ok" : "over (see the empty dialog's own figure)");
    return 0;
}

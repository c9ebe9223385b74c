// In a real window (run it under Xvfb or on a desktop): the frames shown during one 2400 ms
// splash against the 144 of a steady 60 Hz, then the time from an arrow key on the shell's
// navigation to the next frame on screen.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "core/theme/theme_catalog.hpp"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    zelvik::app::ThemeCatalog::installFontFallbacks();
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral(ZELVIK_QML_DIR));
    view.setSource(QUrl::fromLocalFile(QStringLiteral(ZELVIK_FRAMES_QML)));
    if (view.status() != QQuickView::Ready) {
        std::fprintf(stderr, "frames.qml did not load\n");
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> swaps{0};
    std::atomic<qint64> lastSwapNs{0};
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        ++swaps;
        lastSwapNs = clock.nsecsElapsed();
    }, Qt::DirectConnection);
    view.resize(1920, 1080);
    view.show();

    QQuickItem* home = view.rootObject()->property("home").value<QQuickItem*>();
    QObject* splash = home->property("splash").value<QObject*>();
    QObject* shell = home->property("shell").value<QObject*>();
    auto waitUntil = [&](auto done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    };

    const int startSwaps = swaps;
    const qint64 start = clock.nsecsElapsed();
    waitUntil([&] { return !splash->property("showing").toBool(); }, 20000);
    const int splashFrames = swaps - startSwaps;
    const double splashMs = (clock.nsecsElapsed() - start) / 1e6;
    std::printf("splash: %d frames shown in %.0f ms (a steady 60 Hz shows 144 in 2400 ms)\n", splashFrames, splashMs);

    waitUntil([&] { return shell->property("navFocused").toBool(); }, 5000);
    std::vector<double> latencies;
    for (int i = 0; i < 24; ++i) {
        waitUntil([] { return false; }, 120);  // let the previous move settle
        const int before = swaps;
        const qint64 sent = clock.nsecsElapsed();
        QKeyEvent press(QEvent::KeyPress, (i / 6) % 2 ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, (i / 6) % 2 ? Qt::Key_Up : Qt::Key_Down, Qt::NoModifier);
        QCoreApplication::sendEvent(&view, &press);
        QCoreApplication::sendEvent(&view, &release);
        if (waitUntil([&] { return swaps > before; }, 2000)) latencies.push_back((lastSwapNs - sent) / 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty())
        std::printf("arrow key to next frame: median %.1f ms, p95 %.1f ms, worst %.1f ms over %zu presses\n",
                    latencies[latencies.size() / 2], latencies[static_cast<std::size_t>(0.95 * (latencies.size() - 1))],
                    latencies.back(), latencies.size());
    return 0;
}

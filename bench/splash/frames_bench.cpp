// In a real window (run it under Xvfb or on a desktop): the launch timeline of the splash over the
// shell and home (the window's first frame, every frame of the splash with the intervals between
// them, the splash's end), the frames shown against the 144 of a steady 60 Hz, then the time from
// an arrow key on the shell's navigation to the next frame on screen. With SPLASH_SHOTS=<folder>
// the splash is also grabbed every 200 ms into <folder>/splash-<ms>.png (grabbing slows it).
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdio>
#include <vector>

#include "core/theme/theme_catalog.hpp"
#include "peer.hpp"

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
    std::mutex swapMutex;
    std::vector<qint64> swapTimes;  // ns since the window was shown
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        ++swaps;
        lastSwapNs = clock.nsecsElapsed();
        const std::lock_guard lock(swapMutex);
        swapTimes.push_back(lastSwapNs);
    }, Qt::DirectConnection);
    view.resize(1920, 1080);
    view.show();

    QQuickItem* home = view.rootObject()->property("home").value<QQuickItem*>();
    QObject* splash = home->property("splash").value<QObject*>();
    auto waitUntil = [&](auto done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return done();
    };

    // When the shell and its home hub were made (they are built under the splash).
    qint64 homeBuiltNs = -1;
    auto watchHome = [&] {
        if (homeBuiltNs >= 0) return;
        auto* shell = home->property("shell").value<QObject*>();
        QVariant screen;
        if (shell && QMetaObject::invokeMethod(shell, "hubScreen", Q_RETURN_ARG(QVariant, screen),
                                               Q_ARG(QVariant, QStringLiteral("home"))) &&
            screen.value<QObject*>())
            homeBuiltNs = clock.nsecsElapsed();
    };
    const int startSwaps = swaps;
    const qint64 start = clock.nsecsElapsed();
    const QString shots = qEnvironmentVariable("SPLASH_SHOTS");
    if (!shots.isEmpty()) {
        QDir().mkpath(shots);
        qint64 next = 0;
        waitUntil([&] {
            const qint64 now = (clock.nsecsElapsed() - start) / 1000000;
            if (now >= next) {
                view.grabWindow().save(QStringLiteral("%1/splash-%2.png").arg(shots).arg(now, 5, 10, QLatin1Char('0')));
                next += 200;
            }
            watchHome();
            return !splash->property("showing").toBool();
        }, 20000);
    }
    waitUntil([&] {
        watchHome();
        return !splash->property("showing").toBool();
    }, 20000);
    const qint64 splashEnd = clock.nsecsElapsed();
    const int splashFrames = swaps - startSwaps;
    const double splashMs = (splashEnd - start) / 1e6;
    std::printf("load average %s\n", zelvik::bench::loadAverage().c_str());
    std::printf("splash: %d frames shown in %.0f ms (a steady 60 Hz shows 144 in 2400 ms)\n", splashFrames, splashMs);
    {
        // The timeline: the window's first frame, then the splash's intervals until it ended.
        const std::lock_guard lock(swapMutex);
        std::vector<double> intervals;
        double worst = 0, worstAt = 0;
        int stalls = 0;
        for (std::size_t i = 1; i < swapTimes.size() && swapTimes[i] <= splashEnd; ++i) {
            const double gap = (swapTimes[i] - swapTimes[i - 1]) / 1e6;
            intervals.push_back(gap);
            stalls += gap > 50;
            if (gap > worst) worst = gap, worstAt = swapTimes[i - 1] / 1e6;
        }
        std::sort(intervals.begin(), intervals.end());
        if (!swapTimes.empty() && !intervals.empty())
            std::printf("timeline: window's first frame at %.0f ms; splash frame intervals median %.1f ms, p95 %.1f ms,"
                        " worst %.0f ms (from %.0f ms); %d over 50 ms; splash ended at %.0f ms\n",
                        swapTimes.front() / 1e6, intervals[intervals.size() / 2],
                        intervals[static_cast<std::size_t>(0.95 * (intervals.size() - 1))], worst, worstAt, stalls,
                        splashEnd / 1e6);
    }

    // The shell is built under the splash, and may come after it.
    waitUntil([&] {
        watchHome();
        return homeBuiltNs >= 0;
    }, 20000);
    std::printf("shell and home hub made at %.0f ms\n", homeBuiltNs / 1e6);
    QObject* shell = home->property("shell").value<QObject*>();
    if (!shell) {
        std::fprintf(stderr, "the shell was not built\n");
        return 1;
    }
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

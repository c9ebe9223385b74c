// The launch's bare peer: a window made as the host makes its own (OpenGL, 1280x720, the same
// grey) showing a scene that imports the app's QML modules, App included, and animates one
// full-window gradient for 2.4 s (the splash's length), then stands still. Nothing of the app is
// built, so its first frame, the intervals between its frames and its memory are what Qt, the
// modules and the renderer cost on this machine whatever the app draws. When the animation ends
// it prints the intervals between the frames it drew (the renderer's floor at that size).
//   bench_bare_window <folder of the QML modules> [<width>x<height>, the host's 1280x720]
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "zelvik/host/main_window.hpp"
#include "zelvik/host/web_engine.hpp"

namespace {

constexpr const char* kScene = R"(
import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import App

Rectangle {
    id: scene
    color: "#0b0b0d"
    property real phase: 0
    signal animationEnded()
    NumberAnimation on phase { from: 0; to: 1; duration: 2400; onFinished: scene.animationEnded() }
    // Every pixel changes on every frame, as the splash's backdrop does.
    gradient: Gradient {
        GradientStop { position: 0; color: Qt.hsla(scene.phase, 0.5, 0.2, 1) }
        GradientStop { position: 1; color: Qt.hsla(1 - scene.phase, 0.5, 0.3, 1) }
    }
}
)";

}  // namespace

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    zelvik::host::prepareWebEngine();
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_bare_window <folder of the QML modules> [<width>x<height>]\n");
        return 2;
    }
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    zelvik::host::setUpMainWindow(view);
    view.engine()->addImportPath(QString::fromLocal8Bit(argv[1]));
    if (argc > 2) {
        const QStringList size = QString::fromLocal8Bit(argv[2]).split(QLatin1Char('x'));
        if (size.size() == 2) view.resize(size[0].toInt(), size[1].toInt());
    }
    // The render thread's swaps, from the window's first frame on.
    QElapsedTimer clock;
    clock.start();
    std::mutex swapsMutex;
    std::vector<qint64> swaps;
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [&] {
        const std::lock_guard lock(swapsMutex);
        swaps.push_back(clock.nsecsElapsed());
    }, Qt::DirectConnection);
    view.show();
    QQmlComponent scene(view.engine());
    scene.setData(kScene, QUrl(QStringLiteral("bare.qml")));
    auto* root = qobject_cast<QQuickItem*>(scene.create());
    if (!root) {
        std::fprintf(stderr, "%s\n", qPrintable(scene.errorString()));
        return 1;
    }
    root->setParentItem(view.contentItem());
    root->setSize(view.size());
    QObject::connect(root, SIGNAL(animationEnded()), &app, SLOT(quit()));
    app.exec();
    {
        const std::lock_guard lock(swapsMutex);
        std::vector<double> gaps;
        for (std::size_t i = 1; i < swaps.size(); ++i) gaps.push_back((swaps[i] - swaps[i - 1]) / 1e6);
        std::sort(gaps.begin(), gaps.end());
        if (!gaps.empty())
            std::printf("bare window %dx%d: first frame at %.0f ms, %zu frames in the animation, intervals median %.1f ms,"
                        " p95 %.1f ms, worst %.0f ms, %ld over 50 ms\n",
                        view.width(), view.height(), swaps.front() / 1e6, swaps.size(), gaps[gaps.size() / 2],
                        gaps[std::size_t(0.95 * double(gaps.size() - 1))], gaps.back(),
                        long(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 50; })));
        std::fflush(stdout);
    }
    // Then it stands still until ended.
    return app.exec();
}

// ZelvikTV: one running copy, the main window, the platform plugins, then the app module.
#include "zelvik/host/main_window.hpp"
#include "zelvik/host/single_instance.hpp"
#include "zelvik/host/web_engine.hpp"

#include "core/platform/on_screen_keyboard.hpp"
#include "core/platform/platform_services.hpp"
#include "features/player/video/video_player_controller.hpp"
#include "main/app_main.hpp"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStandardPaths>

int main(int argc, char** argv) {
    zelvik::app::VideoPlayerController::limitHeapArenas();
    // The video item draws through mpv's OpenGL render API.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    // The trailer page's web view shares OpenGL contexts, set up before the application object.
    zelvik::host::prepareWebEngine();
    // A remote has no keys to type with: the on-screen keyboard is the window's input method.
    zelvik::app::selectOnScreenKeyboard();
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("ZelvikTV"));
    QGuiApplication::setApplicationVersion(QStringLiteral(ZELVIK_VERSION));
    QGuiApplication::setQuitOnLastWindowClosed(true);

    // Without $XDG_RUNTIME_DIR the socket lives in a private folder of the app's data.
    zelvik::host::SingleInstance instance(
        QString::fromLatin1(zelvik::app::kBundleIdentifier),
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/run"));
    if (instance.forwardToRunning(QGuiApplication::arguments())) return 0;
    instance.listen();

    int status = 0;
    {
        QQuickView view;
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        zelvik::host::setUpMainWindow(view);
        // The QML module sits in qml/ beside the host's folder in the build tree.
        view.engine()->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));

        zelvik::app::PlatformServices platform;
        zelvik::app::registerGeneratedPlugins(platform);
        zelvik::app::addOnScreenKeyboard(*view.engine(), view);

        QObject::connect(&instance, &zelvik::host::SingleInstance::activationRequested, &view,
                         [&view, &platform](const QStringList& arguments) {
                             zelvik::host::bringToFront(view);
                             platform.deepLinks->deliverArguments(arguments);
                         });

        view.show();
        auto entry = zelvik::app::runApp(view, platform);
        status = app.exec();
    }
    // The window's video surfaces are gone: the players they showed end on their workers.
    zelvik::app::VideoPlayerController::waitForTeardown(std::chrono::seconds(5));
    return status;
}

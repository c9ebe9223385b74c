// ZelvikTV: one running copy, the main window, the platform plugins, then the app module.
#include "zelvik/host/main_window.hpp"
#include "zelvik/host/single_instance.hpp"

#include "core/platform/platform_services.hpp"
#include "main/app_main.hpp"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QStandardPaths>

int main(int argc, char** argv) {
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

    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    zelvik::host::setUpMainWindow(view);
    // The QML module sits in qml/ beside the host's folder in the build tree.
    view.engine()->addImportPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../qml"));

    zelvik::app::PlatformServices platform;
    zelvik::app::registerGeneratedPlugins(platform);

    QObject::connect(&instance, &zelvik::host::SingleInstance::activationRequested, &view,
                     [&view, &platform](const QStringList& arguments) {
                         zelvik::host::bringToFront(view);
                         platform.deepLinks->deliverArguments(arguments);
                     });

    view.show();
    auto entry = zelvik::app::runApp(view, platform);
    return app.exec();
}

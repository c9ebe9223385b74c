// The app module's entry: prepares local storage and the container, then shows the root scene.
#pragma once

#include <qcoro/qcorotask.h>

class QQuickView;

namespace zelvik::app {

struct PlatformServices;
class AppContainer;

// The root scene of the QML module "App".
inline constexpr const char* kRootSceneUrl = "qrc:/App/main/Main.qml";

// Runs start-up in order and completes once the root scene is loaded into `view`. The
// container it builds lives until the application object ends.
QCoro::Task<AppContainer*> runApp(QQuickView& view, PlatformServices& platform);

}  // namespace zelvik::app

// The app module's entry: prepares local storage, the engine and the container, then shows
// the root scene.
#pragma once

#include <qcoro/qcorotask.h>

#include <memory>

class QObject;
class QQmlEngine;
class QQuickView;

namespace zelvik::app {

class OutsideAddressCheck;

struct PlatformServices;
struct EngineStartOptions;
class AppContainer;
class HiveStorageService;

// The root scene of the QML module "App".
inline constexpr const char* kRootSceneUrl = "qrc:/App/main/Main.qml";

// Runs start-up in order and completes once the root scene is loaded into `view`. The
// container it builds lives until the application object ends.
QCoro::Task<AppContainer*> runApp(QQuickView& view, PlatformServices& platform);

// The start-up steps between storage and the UI: starts the engine, lists its sources, builds
// the container over `storage` with the engine client as its override, publishes the list and,
// with an engine, starts the background resolver sync and second listing without waiting. The
// engine and the container take the edge content service configured in `storage`.
// Outside fetches pass `addressCheck` (the system resolver's when null).
QCoro::Task<AppContainer*> startEngineAndContainer(std::unique_ptr<HiveStorageService> storage,
                                                   const EngineStartOptions& options, QObject* parent,
                                                   std::shared_ptr<OutsideAddressCheck> addressCheck = nullptr);

// Hands the container's holders to `engine` the way the screens reach them (the providers,
// the settings, the image network) and starts the account, sync and AniList holders.
void exposeContainer(QQmlEngine& engine, AppContainer& container, const PlatformServices& platform);

}  // namespace zelvik::app

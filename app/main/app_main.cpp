#include "main/app_main.hpp"

#include "core/platform/platform_services.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "main/app_container.hpp"

#include <QCoreApplication>
#include <QQuickView>
#include <QUrl>

namespace zelvik::app {

namespace {
// The account server when none is stored; a configuration value.
constexpr const char* kDefaultAuthServerUrl = "https://account.zelvik.tv";
}  // namespace

QCoro::Task<AppContainer*> runApp(QQuickView& view, PlatformServices& platform) {
    auto storage = std::make_unique<HiveStorageService>(
        StorageOptions{platform.databaseDirectory, kDefaultAuthServerUrl}, platform.credentials);
    co_await storage->init();
    try {
        co_await storage->compactAll();
    } catch (const std::exception& e) {
        // A failed compaction leaves the file as it was; the app can run on it.
        storageLog(std::string("[HiveStorage] compaction failed, continuing: ") + e.what());
    }
    // No engine binding yet: the app runs with engine-backed paths unavailable.
    auto* container = new AppContainer(std::move(storage), nullptr, QCoreApplication::instance());
    view.setSource(QUrl(QString::fromLatin1(kRootSceneUrl)));
    co_return container;
}

}  // namespace zelvik::app

#include "core/platform/platform_services.hpp"

#include "core/storage/credential_store.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>

namespace zelvik::app {
namespace {

QStringList schemeLinks(const QStringList& arguments) {
    QStringList links;
    const QString prefix = QString::fromLatin1(DeepLinkStream::kScheme) + QLatin1Char(':');
    for (const QString& arg : arguments)
        if (arg.startsWith(prefix, Qt::CaseInsensitive)) links << arg;
    return links;
}

}  // namespace

void DeepLinkStream::setInitialArguments(const QStringList& arguments) { m_initial = schemeLinks(arguments); }

void DeepLinkStream::deliverArguments(const QStringList& arguments) {
    for (const QString& link : schemeLinks(arguments)) Q_EMIT linkReceived(link);
}

void registerGeneratedPlugins(PlatformServices& registry) {
    registry.deepLinks = std::make_shared<DeepLinkStream>();
    registry.deepLinks->setInitialArguments(QCoreApplication::arguments());
    registry.registered.emplace_back("deep_links");

    registry.credentials = makeKeychainCredentialStore(QString::fromLatin1(kBundleIdentifier));
    registry.registered.emplace_back("credential_store");

    registry.version = {QCoreApplication::applicationVersion(), QStringLiteral("1")};
    registry.registered.emplace_back("app_version");

    registry.databaseDirectory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    registry.registered.emplace_back("sqlite_database");

    // Platform facts rather than plugins: not in the registration list.
    registry.applicationSupportDirectory = registry.databaseDirectory;
    registry.engineLibraryPath = QCoreApplication::applicationDirPath() + QStringLiteral("/libzelvik_engine.so");

    registry.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    registry.registered.emplace_back("url_launcher");
    // The video player and the trailer web view register here once they exist.
}

}  // namespace zelvik::app

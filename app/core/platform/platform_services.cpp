/*
 * Gathers what the program takes from its host and turns command lines into a stream of links.
 * registerGeneratedPlugins() fills the registry and feeds the start-up arguments into the stream,
 * so it needs the application object to exist. Links pass one filter into a bounded history, and
 * listen() replays that history to a newcomer before it passes on live signals.
 */
#include "core/platform/platform_services.hpp"

#include "core/storage/credential_store.hpp"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QUrl>

#include <utility>

namespace zelvik::app {
namespace {

QStringList schemeLinks(const QStringList& arguments) {
    QStringList links;
    // The colon is part of the prefix so that a longer scheme starting with the same letters does
    // not match.
    const QString prefix = QString::fromLatin1(DeepLinkStream::kScheme) + QLatin1Char(':');
    for (const QString& arg : arguments)
        if (arg.startsWith(prefix, Qt::CaseInsensitive)) links << arg;
    return links;
}

}  // namespace

// Emits no signal: listeners get these links through the replay in listen(). A second call
// replaces the initial list but adds to the earlier one.
void DeepLinkStream::setInitialArguments(const QStringList& arguments) {
    m_initial = schemeLinks(arguments);
    for (const QString& link : m_initial) keep(link);
}

void DeepLinkStream::deliverArguments(const QStringList& arguments) {
    for (const QString& link : schemeLinks(arguments)) {
        keep(link);
        Q_EMIT linkReceived(link);
    }
}

void DeepLinkStream::keep(const QString& link) {
    m_earlier << link;
    while (m_earlier.size() > kKeptLinks) m_earlier.removeFirst();
}

QMetaObject::Connection DeepLinkStream::listen(QObject* context, std::function<void(const QString&)> onLink) {
    auto shared = std::make_shared<std::function<void(const QString&)>>(std::move(onLink));
    auto connection = std::make_shared<QMetaObject::Connection>();
    // Links that arrive before the replay runs are held back so that the order stays.
    auto replaying = std::make_shared<bool>(true);
    auto held = std::make_shared<QStringList>();
    *connection = connect(this, &DeepLinkStream::linkReceived, context, [shared, replaying, held](const QString& link) {
        if (*replaying) *held << link;
        else (*shared)(link);
    });
    // `earlier` is copied while listen() still runs, so a link that comes before the replay lands
    // only in `held` and is not handed over twice. The queued call is dropped if `context` is
    // destroyed first.
    QMetaObject::invokeMethod(
        context,
        [shared, replaying, held, connection, earlier = m_earlier] {
            for (const QString& link : earlier) {
                if (!*connection) return;  // disconnected by an earlier link's handler
                (*shared)(link);
            }
            *replaying = false;
            for (const QString& link : std::exchange(*held, {}))
                if (*connection) (*shared)(link);
        },
        Qt::QueuedConnection);
    return *connection;
}

QString redactedLink(const QString& link) {
    const QUrl url(link);
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}

void registerGeneratedPlugins(PlatformServices& registry) {
    registry.deepLinks = std::make_shared<DeepLinkStream>();
    registry.deepLinks->setInitialArguments(QCoreApplication::arguments());
    registry.registered.emplace_back("deep_links");

    registry.credentials = makeKeychainCredentialStore(QString::fromLatin1(kBundleIdentifier));
    registry.registered.emplace_back("credential_store");

    registry.version = {QCoreApplication::applicationVersion(), QStringLiteral("1")};
    registry.registered.emplace_back("app_version");

    // The path is built from the organization and application names, so both must be set before
    // this runs.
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

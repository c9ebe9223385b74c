// The platform facilities the host registers before the app module's entry runs.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QUrl;

namespace zelvik::app {

class CredentialStore;

// Links of the app's URL scheme: from the command line at start and from later launches
// that the single-instance rule forwarded. Listeners usually start after the links of the
// start-up arguments have come, so a new listener first gets every earlier link once.
class DeepLinkStream : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kScheme = "revoduzozede";
    // Earlier links kept for later listeners; the oldest go first.
    static constexpr int kKeptLinks = 16;

    const QStringList& initialLinks() const { return m_initial; }
    const QStringList& earlierLinks() const { return m_earlier; }
    void setInitialArguments(const QStringList& arguments);
    void deliverArguments(const QStringList& arguments);
    // Calls `onLink` with each earlier link (on the next turn of the event loop, never inside
    // this call) and then with each new one, while `context` lives and the connection stands.
    QMetaObject::Connection listen(QObject* context, std::function<void(const QString&)> onLink);

Q_SIGNALS:
    void linkReceived(const QString& link);

private:
    void keep(const QString& link);

    QStringList m_initial;
    QStringList m_earlier;
};

// A link as it may be logged: scheme, host and path, never its query (which carries tokens
// and tickets).
QString redactedLink(const QString& link);

struct AppVersionInfo {
    QString version;
    QString buildNumber;
};

struct PlatformServices {
    std::vector<std::string> registered;  // plugin names in registration order
    std::shared_ptr<DeepLinkStream> deepLinks;
    std::shared_ptr<CredentialStore> credentials;
    AppVersionInfo version;
    QString databaseDirectory;  // where SQLite databases (boxes, the image cache index) live
    QString applicationSupportDirectory;  // the app's own files (the engine's bundle and cache)
    QString engineLibraryPath;            // libzelvik_engine.so beside the executable
    std::function<bool(const QUrl&)> openUrl;
};

// The app's bundle identifier: single-instance name and credential-store service.
inline constexpr const char* kBundleIdentifier = "tv.zelvik.ZelvikTV";

// Registers the platform plugins in their fixed order.
void registerGeneratedPlugins(PlatformServices& registry);

}  // namespace zelvik::app

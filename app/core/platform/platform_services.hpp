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
// that the single-instance rule forwarded.
class DeepLinkStream : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kScheme = "revoduzozede";
    const QStringList& initialLinks() const { return m_initial; }
    void setInitialArguments(const QStringList& arguments);
    void deliverArguments(const QStringList& arguments);
Q_SIGNALS:
    void linkReceived(const QString& link);

private:
    QStringList m_initial;
};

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

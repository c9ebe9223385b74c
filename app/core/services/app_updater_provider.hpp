// The application updater as QML reaches it: the check of the update feed with its result as a
// plain map. Start-up hands the container's updater to it through an engine property.
#pragma once

#include <QJSValue>
#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>

class QQmlEngine;
class QJSEngine;

namespace zelvik::app {

class AppUpdaterService;
struct UpdateCheckResult;
struct UpdateManifest;

class AppUpdaterProvider : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    // The current updater (the container makes it again after the settings change).
    using Source = std::function<std::shared_ptr<AppUpdaterService>()>;
    static constexpr const char* kEngineProperty = "zelvikAppUpdaterProvider";

    // Not default-constructible, so that QML makes it through create().
    explicit AppUpdaterProvider(Source source, QObject* parent = nullptr);
    static AppUpdaterProvider* create(QQmlEngine* engine, QJSEngine*);

    // Checks the feed (`force` also reports a version the user skipped) and calls `done` with
    // { status: "upToDate" | "updateAvailable" | "skipped" | "error", manifest, error }.
    Q_INVOKABLE void checkForUpdate(bool force, const QJSValue& done);

    // The map form of a result: the manifest as { version, buildNumber, changelog, platforms:
    // { name: { url, sha256, size, filename } } }, absent parts left out.
    static QVariantMap toVariant(const UpdateCheckResult& result);
    // The manifest back from that map form (absent version "0.0.0", build 1, size 0).
    static UpdateManifest manifestFromVariant(const QVariantMap& manifest);

    // The app's updater; none without one.
    std::shared_ptr<AppUpdaterService> service() const;
    // The engine's provider when start-up (or a test) handed one over, else null.
    static AppUpdaterProvider* of(QQmlEngine* engine);

private:
    Source m_source;
};

}  // namespace zelvik::app

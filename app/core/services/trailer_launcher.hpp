// Playing a title's trailer: YouTube trailers on the in-app trailer page, anything else on
// YouTube's watch page in an outside application.
#pragma once

#include "core/models/media_details.hpp"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QQmlComponent;
class QQmlEngine;
class QJSEngine;
class QQuickItem;

namespace zelvik::app {

class ExternalLauncher {
public:
    virtual ~ExternalLauncher() = default;
    // True when the platform opened the address.
    virtual QCoro::Task<bool> open(QUrl uri) = 0;
};

// Opens addresses with the platform (the default browser or the site's app). Only https
// addresses are opened; a refusal or an error answers false.
class UrlLauncherExternalLauncher : public ExternalLauncher {
public:
    using OpenUrl = std::function<bool(const QUrl&)>;
    // The desktop's opener when none is given.
    explicit UrlLauncherExternalLauncher(OpenUrl openUrl = {});
    QCoro::Task<bool> open(QUrl uri) override;

private:
    OpenUrl m_openUrl;
};

class TrailerLauncher {
public:
    virtual ~TrailerLauncher() = default;
    // Completes when the trailer page has been closed, or the outside opening asked for.
    // `context` is the calling screen's item.
    virtual QCoro::Task<> play(QQuickItem* context, QString title, VideoItem video) = 0;
};

class DefaultTrailerLauncher : public TrailerLauncher {
public:
    // The trailer page the app pushes; it takes the properties `videoKey` and `title`.
    static constexpr const char* kTrailerPage = "qrc:/App/features/player/presentation/TrailerPlayerScreen.qml";

    DefaultTrailerLauncher(std::shared_ptr<ExternalLauncher> externalLauncher, bool inAppPlayback,
                           QUrl trailerPage = QUrl(QString::fromLatin1(kTrailerPage)));
    QCoro::Task<> play(QQuickItem* context, QString title, VideoItem video) override;

    // YouTube's watch page of a video key (the key an encoded query value).
    static QUrl watchPageUrl(const std::string& key);

private:
    std::shared_ptr<ExternalLauncher> m_external;
    bool m_inAppPlayback;
    QUrl m_trailerPage;
};

// The trailer providers as QML reads them: the outside launcher, the trailer launcher over it
// (in-app playback on) and the builder of the trailer page's video surface, each replaceable.
class TrailerProviders : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // A component with a `videoKey` property; none until a surface is registered.
    Q_PROPERTY(QQmlComponent* trailerSurface READ trailerSurface WRITE setTrailerSurface NOTIFY trailerSurfaceChanged)
    // The embedded YouTube player's address that the default surface appends a video key to.
    Q_PROPERTY(QString embedBaseUrl READ embedBaseUrl WRITE setEmbedBaseUrl NOTIFY embedBaseUrlChanged)

public:
    // The engine property through which start-up hands the container's providers to QML.
    static constexpr const char* kEngineProperty = "zelvikTrailerProviders";

    explicit TrailerProviders(QObject* parent = nullptr);
    static TrailerProviders* create(QQmlEngine* engine, QJSEngine*);

    std::shared_ptr<ExternalLauncher> externalLauncher() const { return m_external; }
    void setExternalLauncher(std::shared_ptr<ExternalLauncher> launcher);
    // The override when one is set, else a DefaultTrailerLauncher over the outside launcher.
    std::shared_ptr<TrailerLauncher> trailerLauncher() const;
    void setTrailerLauncher(std::shared_ptr<TrailerLauncher> launcher) { m_trailerOverride = std::move(launcher); }

    QQmlComponent* trailerSurface() const;
    void setTrailerSurface(QQmlComponent* surface);
    QString embedBaseUrl() const { return m_embedBaseUrl; }
    void setEmbedBaseUrl(const QString& url);

    // Plays `video` ({key, site, type}) with the trailer launcher; calls `done` when it completes.
    Q_INVOKABLE void play(QQuickItem* context, const QString& title, const QVariantMap& video,
                          const QJSValue& done = QJSValue());

Q_SIGNALS:
    void trailerSurfaceChanged();
    void embedBaseUrlChanged();

private:
    std::shared_ptr<ExternalLauncher> m_external;
    std::shared_ptr<TrailerLauncher> m_trailerOverride;
    QPointer<QObject> m_surface;  // a QQmlComponent
    QString m_embedBaseUrl;
};

}  // namespace zelvik::app

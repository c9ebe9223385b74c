// The app's network image loading: QML images and artwork sampling share one disk cache.
#pragma once

#include <QQmlNetworkAccessManagerFactory>

class QNetworkAccessManager;
class QObject;

namespace zelvik::app {

// A network access manager over the app's image disk cache.
QNetworkAccessManager* createImageNetworkAccessManager(QObject* parent);

class ImageNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory {
public:
    QNetworkAccessManager* create(QObject* parent) override;
};

}  // namespace zelvik::app

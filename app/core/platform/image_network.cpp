#include "core/platform/image_network.hpp"

#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QStandardPaths>

namespace zelvik::app {

QNetworkAccessManager* createImageNetworkAccessManager(QObject* parent) {
    auto* manager = new QNetworkAccessManager(parent);
    auto* cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                             QStringLiteral("/images"));
    manager->setCache(cache);
    return manager;
}

QNetworkAccessManager* ImageNetworkAccessManagerFactory::create(QObject* parent) {
    return createImageNetworkAccessManager(parent);
}

}  // namespace zelvik::app

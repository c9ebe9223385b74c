// The app's network image loading: QML images and artwork sampling share one disk cache, and
// every image address, redirect hops included, passes the outside-address check. The configured
// image host and placeholder service are trusted as configured.
#pragma once

#include <QQmlNetworkAccessManagerFactory>

#include <memory>

class QNetworkAccessManager;
class QObject;

namespace zelvik::app {

class OutsideAddressCheck;

// A network access manager over the app's image disk cache whose requests pass `check` (none:
// the system resolver's). A refused image fails with ContentAccessDenied, unsent.
QNetworkAccessManager* createImageNetworkAccessManager(QObject* parent,
                                                       std::shared_ptr<const OutsideAddressCheck> check = nullptr);

class ImageNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory {
public:
    explicit ImageNetworkAccessManagerFactory(std::shared_ptr<const OutsideAddressCheck> check);
    // Called on QML's loader threads too.
    QNetworkAccessManager* create(QObject* parent) override;

private:
    std::shared_ptr<const OutsideAddressCheck> m_check;
};

}  // namespace zelvik::app

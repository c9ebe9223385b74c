// The app's network image loading: QML images and artwork sampling share one disk cache, and
// every image address, redirect hops included, passes the outside-address check and is fetched
// from the address that passed. The configured image host and placeholder service are trusted
// as configured.
#pragma once

#include <QQmlNetworkAccessManagerFactory>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QObject;

namespace zelvik::app {

class OutsideAddressCheck;

// How long one image may take and how large it may be.
struct ImageLimits {
    std::chrono::milliseconds connectTimeout;
    std::chrono::milliseconds idleTimeout;  // the longest pause between reply bytes
    std::chrono::milliseconds deadline;     // the whole image, redirects included
    qint64 maxBytes;
};
// The app's: the service clients' time-outs and deadline, and what a 4K poster needs.
ImageLimits defaultImageLimits();

// A network access manager over the app's image disk cache whose requests pass `check` (none:
// the system resolver's). A refused image fails with ContentAccessDenied, unsent; one cut by
// `limits` (none: the defaults) fails with TimeoutError or UnknownContentError.
QNetworkAccessManager* createImageNetworkAccessManager(QObject* parent,
                                                       std::shared_ptr<const OutsideAddressCheck> check = nullptr,
                                                       std::optional<ImageLimits> limits = std::nullopt);

class ImageNetworkAccessManagerFactory : public QQmlNetworkAccessManagerFactory {
public:
    explicit ImageNetworkAccessManagerFactory(std::shared_ptr<const OutsideAddressCheck> check);
    // Called on QML's loader threads too.
    QNetworkAccessManager* create(QObject* parent) override;

private:
    std::shared_ptr<const OutsideAddressCheck> m_check;
};

}  // namespace zelvik::app

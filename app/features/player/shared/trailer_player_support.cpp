/*
 * Prepares the web page that plays a trailer: it builds the embed address, wraps it in the address
 * of the app's own page, and decides which navigations that page and its frames may make.
 * Addresses are built in that order, and an empty result at the first step carries through to the
 * last. It also supplies the page's texts and answers whether the device is a television.
 */
#include "features/player/shared/trailer_player_support.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "features/player/player_texts.hpp"

#include <QPointer>
#include <QUrlQuery>

namespace zelvik::app {

namespace {

bool isWebAddress(const QUrl& url) {
    return url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http")) &&
           !url.host().isEmpty();
}

// The default port is filled in, so an https address with port 443 written out equals one without
// a port. Callers test for http or https first, as any other scheme would get 80.
bool sameOrigin(const QUrl& a, const QUrl& b) {
    return a.scheme() == b.scheme() && a.host() == b.host() &&
           a.port(a.scheme() == QLatin1String("https") ? 443 : 80) == b.port(b.scheme() == QLatin1String("https") ? 443 : 80);
}

// The guarded pointer turns null if the object is destroyed during the wait, and the script
// callback is then left uncalled.
QCoro::Task<> answerIsTelevision(QPointer<const QObject> owner, QJSValue answer) {
    const bool television = co_await DeviceFormFactor::isTelevision();
    if (owner && answer.isCallable()) answer.call({QJSValue(television)});
}

}  // namespace

QString TrailerPlayerSupport::text(const QString& name, const QString& locale) const {
    const std::string lang = locale.toStdString();
    if (name == QLatin1String("back")) return playerText(PlayerText::back, lang);
    if (name == QLatin1String("keyHint")) return playerText(PlayerText::trailerKeyHint, lang);
    return {};
}

void TrailerPlayerSupport::askIsTelevision(const QJSValue& answer) const { answerIsTelevision(this, answer); }

QString TrailerPlayerSupport::embedUrl(const QString& embedBase, const QString& videoKey) {
    const QUrl base(embedBase, QUrl::StrictMode);
    if (!isWebAddress(base) || videoKey.isEmpty()) return {};
    // The key is joined directly, so the base must bring its own closing slash. Encoding keeps the
    // key from adding path parts or a query: "a/b" becomes "a%2Fb".
    QUrl url(embedBase + QString::fromLatin1(QUrl::toPercentEncoding(videoKey)), QUrl::StrictMode);
    if (!isWebAddress(url)) return {};
    // Replaces a query the base may have had.
    url.setQuery(QStringLiteral("enablejsapi=1&autoplay=1&playsinline=1&rel=0"));
    return url.toString(QUrl::FullyEncoded);
}

QUrl TrailerPlayerSupport::pageUrl(const QString& embedBase, const QString& videoKey) {
    const QUrl embed(embedUrl(embedBase, videoKey), QUrl::StrictMode);
    if (embed.isEmpty()) return {};
    // Keeps scheme, host and port, so the script comes from the same origin as the embed.
    QUrl api = embed.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment);
    api.setPath(QStringLiteral("/iframe_api"));
    QUrlQuery query;
    // Fully encoded, so that '&', '=' and '%' inside either address survive the outer query.
    query.addQueryItem(QStringLiteral("embed"),
                       QString::fromLatin1(QUrl::toPercentEncoding(embed.toString(QUrl::FullyEncoded))));
    query.addQueryItem(QStringLiteral("api"),
                       QString::fromLatin1(QUrl::toPercentEncoding(api.toString(QUrl::FullyEncoded))));
    QUrl page(QString::fromLatin1(kPage));
    page.setQuery(query);
    return page;
}

bool TrailerPlayerSupport::allowsNavigation(const QUrl& url, bool mainFrame, const QString& embedBase) {
    if (mainFrame) {
        const QUrl page(QString::fromLatin1(kPage));
        // The query is left out of the comparison because pageUrl puts the changing addresses
        // there.
        return url.scheme() == page.scheme() && url.path() == page.path();
    }
    // Frames often begin as one of these two blank documents, which have no host to compare.
    if (url.scheme() == QLatin1String("about"))
        return url.path() == QLatin1String("blank") || url.path() == QLatin1String("srcdoc");
    const QUrl base(embedBase, QUrl::StrictMode);
    return isWebAddress(base) && isWebAddress(url) && sameOrigin(url, base);
}

}  // namespace zelvik::app

// What the trailer page's QML reads: its texts, the device's form factor, the address of the page
// that plays a video key, and which navigations its web view may follow.
#pragma once

#include <QJSValue>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zelvik::app {

class TrailerPlayerSupport : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TrailerPlayer)
    QML_SINGLETON

public:
    // The app's page that drives the embedded player.
    static constexpr const char* kPage = "qrc:/features/player/presentation/trailer_page.html";

    using QObject::QObject;

    // "back" or "keyHint" in the language of `locale`.
    Q_INVOKABLE QString text(const QString& name, const QString& locale) const;
    // Calls `answer` with whether the device is a television.
    Q_INVOKABLE void askIsTelevision(const QJSValue& answer) const;

    // The embed address of `videoKey`: `embedBase` and the key percent-encoded (so it stays one
    // path segment), then the player's options. Empty unless `embedBase` is an http(s) address.
    Q_INVOKABLE static QString embedUrl(const QString& embedBase, const QString& videoKey);
    // The page playing `videoKey`, handed the embed address and the player script's address
    // (iframe_api on the embed's origin) as query values. Empty without an embed address.
    Q_INVOKABLE static QUrl pageUrl(const QString& embedBase, const QString& videoKey);
    // The page itself in the main frame; frames inside it only on the embed's origin (or
    // about:blank and about:srcdoc).
    Q_INVOKABLE static bool allowsNavigation(const QUrl& url, bool mainFrame, const QString& embedBase);
};

}  // namespace zelvik::app

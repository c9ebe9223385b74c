// QR codes as images: "image://qr/<percent-encoded text>" is the text's QR code (error
// correction M), dark modules on white with a four-module quiet zone, scaled by a whole number
// of pixels per module to fit the requested size.
#pragma once

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

namespace zelvik::app {

class QrImageProvider : public QQuickImageProvider {
public:
    static constexpr const char* kProviderId = "qr";

    QrImageProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    // The code of `text` at `pixelsPerModule`; a null image when it cannot be encoded.
    static QImage render(const QByteArray& text, int pixelsPerModule);
    // Modules per side of the code of `text`, quiet zone included; 0 when it cannot be encoded.
    static int modulesPerSide(const QByteArray& text);
};

}  // namespace zelvik::app

/*
 * Encodes text with libqrencode and paints the matrix into an 8-bit grey image. A QML request
 * enters through requestImage(), which decodes the id, measures the code with modulesPerSide() to
 * choose a scale, then calls render(). Both helpers encode the text anew and keep nothing between
 * calls.
 */
#include "core/widgets/qr_image_provider.hpp"

#include <QUrl>

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace zelvik::app {

namespace {

constexpr int kQuietZone = 4;

using Code = std::unique_ptr<QRcode, void (*)(QRcode*)>;

Code encode(const QByteArray& text) {
    // Version 0 lets the library pick the smallest that holds the text; 8-bit mode keeps UTF-8.
    return Code(QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.constData()),
                                  0, QR_ECLEVEL_M),
                QRcode_free);
}

}  // namespace

QrImageProvider::QrImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

int QrImageProvider::modulesPerSide(const QByteArray& text) {
    const Code code = encode(text);
    return code ? code->width + 2 * kQuietZone : 0;
}

QImage QrImageProvider::render(const QByteArray& text, int pixelsPerModule) {
    const Code code = encode(text);
    if (!code || pixelsPerModule < 1) return {};
    const int modules = code->width;
    const int side = (modules + 2 * kQuietZone) * pixelsPerModule;
    QImage image(side, side, QImage::Format_Grayscale8);
    image.fill(255);
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // libqrencode stores one byte per module, row by row; bit 0 alone says dark, so the
            // other bits are masked off.
            if ((code->data[y * modules + x] & 1) == 0) continue;
            const int px = (x + kQuietZone) * pixelsPerModule, py = (y + kQuietZone) * pixelsPerModule;
            for (int row = py; row < py + pixelsPerModule; ++row)
                std::fill_n(image.scanLine(row) + px, pixelsPerModule, uchar(0));
        }
    }
    return image;
}

QImage QrImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    const QByteArray text = QUrl::fromPercentEncoding(id.toUtf8()).toUtf8();
    const int modules = modulesPerSide(text);
    int scale = 4;
    if (modules > 0 && requestedSize.isValid()) {
        const int want = std::min(requestedSize.width(), requestedSize.height());
        // Rounded down so that modules stay equal: 21 modules are 29 with the quiet zone, so 300
        // wanted pixels give 300 / 29 = 10 and a 290-pixel image. A request smaller than the
        // module count still gets 1, and an image larger than it asked for.
        scale = std::max(1, want / modules);
    }
    QImage image = render(text, scale);
    if (size) *size = image.size();
    return image;
}

}  // namespace zelvik::app

#include "features/splash/painters/soft_blur.hpp"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace zelvik::app::splash {

namespace {

// Widths of three box filters whose sequence approximates a Gaussian of `sigma`.
std::array<int, 3> boxesForGauss(double sigma) {
    const int n = 3;
    const double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const double mIdeal = (12 * sigma * sigma - n * lower * lower - 4 * n * lower - 3 * n) / (-4.0 * lower - 4);
    const int m = static_cast<int>(std::lround(mIdeal));
    std::array<int, 3> out{};
    for (int i = 0; i < n; ++i) out[i] = std::max(1, i < m ? lower : upper);
    return out;
}

// One box pass along a line of `count` pixels `stride` words apart, with zeros beyond it.
void boxLine(const std::uint32_t* in, std::uint32_t* out, int count, int stride, int radius) {
    const std::uint32_t width = static_cast<std::uint32_t>(2 * radius + 1);
    std::uint32_t sum[4] = {0, 0, 0, 0};
    auto add = [&](std::uint32_t px, int sign) {
        for (int c = 0; c < 4; ++c) sum[c] += sign * ((px >> (8 * c)) & 0xff);
    };
    for (int i = 0; i < std::min(radius, count); ++i) add(in[i * stride], 1);
    for (int i = 0; i < count; ++i) {
        if (i + radius < count) add(in[(i + radius) * stride], 1);
        std::uint32_t px = 0;
        for (int c = 0; c < 4; ++c) px |= ((sum[c] + width / 2) / width) << (8 * c);
        out[i * stride] = px;
        if (i - radius >= 0) add(in[(i - radius) * stride], -1);
    }
}

}  // namespace

void blurImage(QImage& image, double sigma) {
    if (sigma <= 0.2 || image.isNull()) return;
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int w = image.width(), h = image.height();
    std::vector<std::uint32_t> a(static_cast<std::size_t>(w) * h), b(a.size());
    for (int y = 0; y < h; ++y)
        std::copy_n(reinterpret_cast<const std::uint32_t*>(image.constScanLine(y)), w, a.data() + y * w);
    for (int box : boxesForGauss(sigma)) {
        const int r = (box - 1) / 2;
        for (int y = 0; y < h; ++y) boxLine(a.data() + y * w, b.data() + y * w, w, 1, r);
        for (int x = 0; x < w; ++x) boxLine(b.data() + x, a.data() + x, h, w, r);
    }
    for (int y = 0; y < h; ++y)
        std::copy_n(a.data() + y * w, w, reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
}

void drawBlurred(QPainter& painter, const QRectF& bounds, double sigma,
                 const std::function<void(QPainter&)>& draw) {
    if (bounds.isEmpty()) return;
    // Device pixels per logical pixel, and a reduction that leaves the blur about 2.5 px wide.
    const QTransform& device = painter.deviceTransform();
    const double scale = std::max(1e-3, std::hypot(device.m11(), device.m12()));
    const double reduce = std::max(1.0, sigma * scale / 2.5);
    const double k = scale / reduce;  // layer pixels per logical pixel
    const QRectF area = bounds.adjusted(-3 * sigma, -3 * sigma, 3 * sigma, 3 * sigma);
    const QSize size(std::max(1, static_cast<int>(std::ceil(area.width() * k))),
                     std::max(1, static_cast<int>(std::ceil(area.height() * k))));
    QImage layer(size, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(k, k);
        p.translate(-area.topLeft());
        draw(p);
    }
    blurImage(layer, sigma * k);
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(area.topLeft(), QSizeF(size.width() / k, size.height() / k)), layer);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

}  // namespace zelvik::app::splash

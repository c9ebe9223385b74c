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

// One box pass down the columns of an image held as rows of `rowBytes` channel bytes: a running
// sum per channel byte, each output row the sum times the box's fixed-point reciprocal. Every
// loop runs over plain byte rows, which the compiler vectorises.
void boxColumns(const std::uint8_t* in, std::uint8_t* out, int rowBytes, int rows, int radius) {
    const std::uint32_t width = static_cast<std::uint32_t>(2 * radius + 1);
    const std::uint32_t inverse = (1u << 16) / width;  // 255 * width * inverse stays below 2^32
    thread_local std::vector<std::uint32_t> sum;
    sum.assign(static_cast<std::size_t>(rowBytes), 0);
    std::uint32_t* s = sum.data();
    auto row = [&](int y) { return in + static_cast<std::size_t>(y) * rowBytes; };
    for (int y = 0; y < std::min(radius, rows); ++y) {
        const std::uint8_t* r = row(y);
        for (int i = 0; i < rowBytes; ++i) s[i] += r[i];
    }
    for (int y = 0; y < rows; ++y) {
        if (y + radius < rows) {
            const std::uint8_t* r = row(y + radius);
            for (int i = 0; i < rowBytes; ++i) s[i] += r[i];
        }
        std::uint8_t* o = out + static_cast<std::size_t>(y) * rowBytes;
        for (int i = 0; i < rowBytes; ++i) o[i] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (s[i] * inverse + 32768) >> 16));
        if (y - radius >= 0) {
            const std::uint8_t* r = row(y - radius);
            for (int i = 0; i < rowBytes; ++i) s[i] -= r[i];
        }
    }
}

void transpose(const std::uint32_t* in, std::uint32_t* out, int w, int h) {
    constexpr int kTile = 32;
    for (int y0 = 0; y0 < h; y0 += kTile)
        for (int x0 = 0; x0 < w; x0 += kTile)
            for (int y = y0; y < std::min(h, y0 + kTile); ++y)
                for (int x = x0; x < std::min(w, x0 + kTile); ++x) out[static_cast<std::size_t>(x) * h + y] = in[static_cast<std::size_t>(y) * w + x];
}

}  // namespace

// A layer kept per nesting depth and thread: frames paint the same sizes again and again, and a
// fresh large buffer per paint costs more in page faults than the blur itself.
QImage& scratchLayer(int slot, QSize size) {
    thread_local std::array<QImage, 4> layers;
    QImage& layer = layers[static_cast<std::size_t>(std::clamp(slot, 0, 3))];
    if (layer.width() < size.width() || layer.height() < size.height())
        layer = QImage(std::max(layer.width(), size.width()), std::max(layer.height(), size.height()),
                       QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y)
        std::fill_n(reinterpret_cast<std::uint32_t*>(layer.scanLine(y)), size.width(), 0u);
    return layer;
}

namespace {

void blurRegion(QImage& image, QSize region, double sigma) {
    if (sigma <= 0.2 || image.isNull()) return;
    const int w = std::min(region.width(), image.width()), h = std::min(region.height(), image.height());
    thread_local std::vector<std::uint32_t> a, b;
    const std::size_t n = static_cast<std::size_t>(w) * h;
    if (a.size() < n) a.resize(n), b.resize(n);
    for (int y = 0; y < h; ++y)
        std::copy_n(reinterpret_cast<const std::uint32_t*>(image.constScanLine(y)), w, a.data() + y * w);
    auto bytes = [](std::vector<std::uint32_t>& v) { return reinterpret_cast<std::uint8_t*>(v.data()); };
    const auto boxes = boxesForGauss(sigma);
    // Down the columns, then across the rows as the columns of the transposed image.
    for (int box : boxes) {
        boxColumns(bytes(a), bytes(b), 4 * w, h, (box - 1) / 2);
        std::swap(a, b);
    }
    transpose(a.data(), b.data(), w, h);
    std::swap(a, b);
    for (int box : boxes) {
        boxColumns(bytes(a), bytes(b), 4 * h, w, (box - 1) / 2);
        std::swap(a, b);
    }
    transpose(a.data(), b.data(), h, w);
    for (int y = 0; y < h; ++y)
        std::copy_n(b.data() + y * w, w, reinterpret_cast<std::uint32_t*>(image.scanLine(y)));
}

}  // namespace

void blurImage(QImage& image, double sigma) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    blurRegion(image, image.size(), sigma);
}

void drawBlurred(QPainter& painter, const QRectF& bounds, double sigma,
                 const std::function<void(QPainter&)>& draw) {
    if (bounds.isEmpty()) return;
    thread_local int depth = 0;
    // Device pixels per logical pixel, and a reduction that leaves the blur 1.5 px wide: what is
    // blurred is soft anyway, and the layer's size sets the cost.
    const QTransform& device = painter.deviceTransform();
    const double scale = std::max(1e-3, std::hypot(device.m11(), device.m12()));
    const double reduce = std::max(1.0, sigma * scale / 1.5);
    const double k = scale / reduce;  // layer pixels per logical pixel
    const QRectF area = bounds.adjusted(-3 * sigma, -3 * sigma, 3 * sigma, 3 * sigma);
    const QSize size(std::max(1, static_cast<int>(std::ceil(area.width() * k))),
                     std::max(1, static_cast<int>(std::ceil(area.height() * k))));
    ++depth;
    QImage& layer = scratchLayer(depth, size);
    {
        QPainter p(&layer);
        p.setClipRect(QRect(QPoint(0, 0), size));
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(k, k);
        p.translate(-area.topLeft());
        draw(p);
    }
    --depth;
    blurRegion(layer, size, sigma * k);
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(area.topLeft(), QSizeF(size.width() / k, size.height() / k)), layer,
                      QRectF(0, 0, size.width(), size.height()));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

}  // namespace zelvik::app::splash

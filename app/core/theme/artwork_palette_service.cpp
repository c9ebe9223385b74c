/*
 * Turns an artwork address into one muted accent colour. resolveAccentColor answers from the cache
 * when it can; otherwise it downloads the image, shrinks it to a small square, packs the pixels
 * and lets extractDominantAccentFromRgba vote on the hue. A colour found this way is cached, while
 * a failure is not, so a failed address is tried again on the next call. The cache is a list of
 * addresses in order of use and a map whose entries point into that list, so the two must change
 * together. Nothing here takes a lock, so the calls belong on one thread.
 */
#include "core/theme/artwork_palette_service.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <qcoro/qcorosignal.h>

#include "core/platform/image_network.hpp"

namespace zelvik::app {

namespace {

struct Hsl {
    double h, s, l;
};

// Takes channels in 0..1 and gives the hue in degrees from 0 up to 360, saturation and lightness
// in 0..1. Greys leave early with hue 0, because the hue formulas divide by the spread d.
Hsl toHsl(double r, double g, double b) {
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double l = (mx + mn) / 2;
    const double d = mx - mn;
    if (d == 0) return {0, 0, l};
    const double s = d / (1 - std::abs(2 * l - 1));
    double h;
    if (mx == r)
        h = 60 * std::fmod((g - b) / d, 6.0);
    else if (mx == g)
        h = 60 * ((b - r) / d + 2);
    else
        h = 60 * ((r - g) / d + 4);
    // fmod keeps the sign, so reds leaning to blue come out negative: (1, 0, 0.5) gives -30, which
    // becomes 330.
    if (h < 0) h += 360;
    return {h, s, l};
}

Argb fromHsl(double h, double s, double l) {
    const double c = (1 - std::abs(2 * l - 1)) * s;
    // The wrap lets a hue of exactly 360 count as 0, which the averaging below may pass in.
    const double hp = std::fmod(h, 360.0) / 60;
    const double x = c * (1 - std::abs(std::fmod(hp, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    if (hp < 1) r = c, g = x;
    else if (hp < 2) r = x, g = c;
    else if (hp < 3) g = c, b = x;
    else if (hp < 4) g = x, b = c;
    else if (hp < 5) r = x, b = c;
    else r = c, b = x;
    const double m = l - c / 2;
    auto channel = [&](double v) {
        return static_cast<Argb>(std::clamp(std::round((v + m) * 255), 0.0, 255.0));
    };
    return 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
}

constexpr int kDecodeSize = 48;

// One decoded image, or none on an error or when the limit passes first. A reply that
// finishes after the limit has been aborted, so a late image is never kept.
QCoro::Task<std::optional<QImage>> resolveUiImage(QNetworkAccessManager* network, QUrl url,
                                                  std::chrono::milliseconds limit) {
    QPointer<QNetworkReply> reply = network->get(QNetworkRequest(url));
    // The limit aborts the reply, which then finishes like any other: one signal ends the wait.
    // (A signal awaited with a time-out leaves a queued call to its freed timer when the signal
    // comes just after the time-out.)
    auto timedOut = std::make_shared<bool>(false);
    // The reply is the timer's context object, so the timer's callback is dropped if the reply is
    // destroyed first and r cannot dangle.
    QTimer::singleShot(limit, reply.data(), [r = reply.data(), timedOut] {
        *timedOut = true;
        r->abort();
    });
    // A named task: GCC 12 destroys temporaries of a co_await expression twice.
    auto waiting = qCoro(reply.data(), &QNetworkReply::finished);
    co_await waiting;
    // The guarded pointer reads null if the reply was destroyed during the wait.
    if (!reply) co_return std::nullopt;
    reply->deleteLater();
    if (*timedOut) co_return std::nullopt;
    if (reply->error() != QNetworkReply::NoError) co_return std::nullopt;
    QByteArray bytes = reply->readAll();
    // The buffer reads from `bytes` without copying it, so `bytes` has to outlive the reader.
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    // The aspect ratio is not kept: a wide image is squashed into the square, which is good enough
    // for a vote on colour.
    reader.setScaledSize(QSize(kDecodeSize, kDecodeSize));
    QImage image = reader.read();
    if (image.isNull()) co_return std::nullopt;
    co_return image;
}

}  // namespace

QNetworkAccessManager* ArtworkPaletteService::network() {
    if (!network_) network_ = createImageNetworkAccessManager(QCoreApplication::instance());
    return network_;
}

// The address is taken by value so that the coroutine owns it across the wait; it is still needed
// afterwards as the cache key. Two calls for the same uncached address each load it, and the later
// one replaces the entry.
QCoro::Task<Argb> ArtworkPaletteService::resolveAccentColor(std::string url, Argb fallback) {
    if (url.empty()) co_return fallback;
    if (auto hit = cachedColor(url)) co_return *hit;
    if (!isLoadableUrl(url)) co_return fallback;
    try {
        auto loading = resolveUiImage(network(), QUrl(QString::fromStdString(url)),
                                      std::chrono::milliseconds(decodeTimeoutMs));
        std::optional<QImage> image = co_await loading;
        if (!image) co_return fallback;
        const QImage rgba = image->convertToFormat(QImage::Format_RGBA8888);
        const int w = rgba.width(), h = rgba.height();
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(w) * h * 4);
        // Copied row by row, so the packed buffer does not depend on the image's own bytes per
        // line.
        for (int y = 0; y < h; ++y)
            std::copy_n(rgba.constScanLine(y), w * 4, bytes.data() + static_cast<std::size_t>(y) * w * 4);
        const auto colour = extractDominantAccentFromRgba(bytes, w, h);
        if (!colour) co_return fallback;
        putCache(url, *colour);
        co_return *colour;
    } catch (...) {
        co_return fallback;
    }
}

ArtworkPaletteService& ArtworkPaletteService::instance() {
    static ArtworkPaletteService service;
    return service;
}

std::optional<Argb> ArtworkPaletteService::cachedColor(std::string_view url) {
    if (url.empty()) return std::nullopt;
    const auto it = entries_.find(std::string(url));
    if (it == entries_.end()) return std::nullopt;
    // A hit becomes the most recently used. splice moves the node itself, so the iterator stored
    // in the map stays valid.
    order_.splice(order_.end(), order_, it->second.second);
    return it->second.first;
}

void ArtworkPaletteService::putCache(std::string_view url, Argb colour) {
    if (url.empty()) return;
    std::string key(url);
    // A known address is removed first, so that it is listed once and moves to the recent end with
    // its new colour.
    if (const auto it = entries_.find(key); it != entries_.end()) {
        order_.erase(it->second.second);
        entries_.erase(it);
    }
    order_.push_back(key);
    entries_.emplace(std::move(key), std::make_pair(colour, std::prev(order_.end())));
    while (order_.size() > maxEntries) {
        // The map entry goes first, since its key is read from the list node that the next line
        // destroys.
        entries_.erase(order_.front());
        order_.pop_front();
    }
}

bool ArtworkPaletteService::isLoadableUrl(std::string_view url) {
    // Only the address is lowered, so the prefixes passed in must be lower case already.
    auto startsWithNoCase = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return (startsWithNoCase("http://") && url.size() > 7) ||
           (startsWithNoCase("https://") && url.size() > 8);
}

std::optional<Argb> ArtworkPaletteService::extractDominantAccentFromRgba(
    std::span<const std::uint8_t> bytes, int width, int height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    // Dividing the size avoids a product that could overflow. For 48x48, 9216 bytes / 4 / 48 gives
    // 48 rows, just enough.
    if (bytes.size() / 4 / static_cast<std::size_t>(width) < static_cast<std::size_t>(height))
        return std::nullopt;

    // One bucket per 15 degrees of hue; the sums are weighted by saturation, so vivid pixels count
    // for more.
    std::array<double, 24> weight{}, hueSum{}, satSum{}, lightSum{};
    const int rows = std::min(height, 12);
    const int cols = std::min(width, 12);
    for (int i = 0; i < rows; ++i) {
        // Samples the middle of each grid cell: with 48 rows and 12 samples, i = 0 reads row 2 and
        // i = 11 reads row 46.
        const int y = std::clamp(static_cast<int>(std::floor((i + 0.5) * height / rows)), 0,
                                 height - 1);
        for (int j = 0; j < cols; ++j) {
            const int x = std::clamp(static_cast<int>(std::floor((j + 0.5) * width / cols)), 0,
                                     width - 1);
            const std::size_t at =
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                 static_cast<std::size_t>(x)) * 4;
            if (bytes[at + 3] < 128) continue;
            const Hsl c = toHsl(bytes[at] / 255.0, bytes[at + 1] / 255.0, bytes[at + 2] / 255.0);
            if (c.l < 0.12 || c.l > 0.88 || c.s < 0.12) continue;
            const int bucket = std::clamp(static_cast<int>(std::floor(c.h / 15)), 0, 23);
            weight[bucket] += c.s;
            hueSum[bucket] += c.h * c.s;
            satSum[bucket] += c.s * c.s;
            lightSum[bucket] += c.l * c.s;
        }
    }

    int best = -1;
    double bestWeight = 0;
    // The strict comparison gives a tie to the lower hue, and leaves best at -1 when no pixel
    // voted.
    for (int k = 0; k < 24; ++k)
        if (weight[k] > bestWeight) best = k, bestWeight = weight[k];
    if (best < 0) return std::nullopt;

    const double w = weight[best];
    // Weighted means of the winning bucket. Its hues lie within 15 degrees of each other, so a
    // plain mean is sound; reds on either side of 0, such as 355 and 5, vote in separate buckets.
    // The clamps keep the result muted: a mean saturation of 0.9 becomes 0.65.
    return fromHsl(std::clamp(hueSum[best] / w, 0.0, 360.0),
                   std::clamp(satSum[best] / w, 0.35, 0.65),
                   std::clamp(lightSum[best] / w, 0.32, 0.52));
}

}  // namespace zelvik::app

// One muted accent colour per artwork: a hue vote over a coarse grid of its pixels,
// remembered for the 64 most recently used addresses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include <qcoro/qcorotask.h>

#include "core/theme/app_skin.hpp"

class QNetworkAccessManager;

namespace zelvik::app {

class ArtworkPaletteService {
public:
    static constexpr std::size_t maxEntries = 64;
    static constexpr int decodeTimeoutMs = 3000;

    static ArtworkPaletteService& instance();

    std::optional<Argb> cachedColor(std::string_view url);
    void putCache(std::string_view url, Argb colour);
    std::size_t cacheSize() const { return order_.size(); }

    // The accent of the artwork at `url`, decoded at 48x48 within 3 s, or `fallback` when the
    // address is empty or not http(s), or any step fails. Never throws.
    QCoro::Task<Argb> resolveAccentColor(std::string url, Argb fallback);

    // The loader's network access; the app's image loader (with its disk cache) when unset.
    void setNetworkAccessManager(QNetworkAccessManager* manager) { network_ = manager; }

    // Only artwork from http(s) addresses is loaded.
    static bool isLoadableUrl(std::string_view url);

    // Raw RGBA, 4 bytes a pixel, rows top to bottom; none when no colourful mid-tone
    // pixel is sampled or the buffer is too small.
    static std::optional<Argb> extractDominantAccentFromRgba(std::span<const std::uint8_t> bytes,
                                                             int width, int height);

private:
    QNetworkAccessManager* network();

    QNetworkAccessManager* network_ = nullptr;
    std::list<std::string> order_;  // front: least recently used
    std::unordered_map<std::string, std::pair<Argb, std::list<std::string>::iterator>> entries_;
};

}  // namespace zelvik::app

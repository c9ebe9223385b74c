/*
 * Builds artwork addresses from two process-wide bases, one for the image host and one for
 * placeholders. Posters and backdrops go through imageUrl, which picks a placeholder, the path as
 * it stands or a sized address on the image host. The bases are a shared pointer to a constant
 * pair behind hostsMutex, so configure swaps the whole pair while a reader keeps the one it
 * fetched.
 */
#include "core/constants/tmdb_config.hpp"

#include "core/constants/service_config.hpp"

#include <memory>
#include <mutex>

namespace zelvik::app {

namespace {

struct Hosts {
    std::string imageBase;
    std::string placeholderBase;
};

std::mutex hostsMutex;

// Call with hostsMutex held, as the reference is to the shared slot itself. The first call fills
// it from the build defaults, even when that call comes from configure.
std::shared_ptr<const Hosts>& hostsSlot() {
    static std::shared_ptr<const Hosts> hosts = [] {
        const ServiceConfig defaults = ServiceConfig::buildDefaults();
        return std::make_shared<const Hosts>(Hosts{defaults.tmdbImageBaseUrl, defaults.placeholderImageUrl});
    }();
    return hosts;
}

std::shared_ptr<const Hosts> hosts() {
    std::lock_guard<std::mutex> lock(hostsMutex);
    return hostsSlot();
}

bool isAbsolute(const std::string& path) {
    return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0;
}

}  // namespace

void TmdbConfig::configure(const ServiceConfig& config) {
    auto next = std::make_shared<const Hosts>(Hosts{config.tmdbImageBaseUrl, config.placeholderImageUrl});
    std::lock_guard<std::mutex> lock(hostsMutex);
    hostsSlot() = std::move(next);
}

std::string TmdbConfig::sizedImage(const char* size, const std::string& path) {
    // The path must bring its own leading slash: "w500" and "/a.jpg" give "/t/p/w500/a.jpg" after
    // the base.
    return hosts()->imageBase + "/t/p/" + size + path;
}

std::string TmdbConfig::placeholder(const char* path, const char* text) {
    return hosts()->placeholderBase + path + "?text=" + text;
}

std::string TmdbConfig::imageUrl(const std::optional<std::string>& path, const char* size,
                                 const char* placeholderPath, const char* placeholderText) {
    if (!path || path->empty()) return placeholder(placeholderPath, placeholderText);
    if (isAbsolute(*path)) return *path;
    return sizedImage(size, *path);
}

std::vector<std::string> TmdbConfig::imageServiceBases() {
    // One snapshot for both bases, so that a configure in between cannot mix old and new.
    const auto h = hosts();
    return {h->imageBase, h->placeholderBase};
}

std::string TmdbConfig::posterUrl(const std::optional<std::string>& path) {
    return imageUrl(path, "w500", "/500x750/141414/808080", "No+Poster");
}

std::string TmdbConfig::backdropUrl(const std::optional<std::string>& path) {
    return imageUrl(path, "original", "/1280x720/141414/808080", "No+Backdrop");
}

std::string TmdbConfig::profileUrl(const std::optional<std::string>& path) {
    if (path && !path->empty()) return sizedImage("w500", *path);
    return placeholder("/300x450/1E1E1E/808080", "No+Photo");
}

}  // namespace zelvik::app

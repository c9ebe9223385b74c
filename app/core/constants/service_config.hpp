// Where the app's outside services are, and the catalogue's read token: the build's values,
// each replaced by a non-empty text under its settings-box key. Read-only for the app.
#pragma once

#include <string>
#include <string_view>

namespace zelvik::app {

class HiveStorageService;

struct ServiceConfig {
    static constexpr const char* kTmdbApiUrlKey = "tmdb_api_url";
    static constexpr const char* kTmdbImageBaseUrlKey = "tmdb_image_base_url";
    static constexpr const char* kPlaceholderImageUrlKey = "placeholder_image_url";
    static constexpr const char* kTmdbReadTokenKey = "tmdb_read_token";

    std::string tmdbApiUrl;           // TMDB REST version 3 root
    std::string tmdbImageBaseUrl;     // TMDB image host; sizes and paths are appended
    std::string placeholderImageUrl;  // placeholder-image service; "/WxH/bg/fg?text=" appended
    // Three base64url parts joined by dots, or empty when none valid is configured. A secret:
    // never logged or shown.
    std::string tmdbReadToken;

    static ServiceConfig buildDefaults();
    // The build defaults under the settings box's values; the defaults alone while the box is
    // closed. A malformed read token in the box leaves the build's.
    static ServiceConfig read(const HiveStorageService& storage);
};

// Three non-empty base64url parts joined by dots.
bool isReadTokenShaped(std::string_view token);

}  // namespace zelvik::app

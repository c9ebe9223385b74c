// Image addresses of catalogue artwork: TMDB paths on the TMDB image host, absolute addresses
// as they are, and placeholder images where there is no path.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

struct ServiceConfig;

class TmdbConfig {
public:
    // Sets the image host and placeholder service for the process; until then the build's.
    static void configure(const ServiceConfig& config);

    // Poster (w500) and backdrop (original) of a path; placeholders when it is absent or empty.
    static std::string posterUrl(const std::optional<std::string>& path);
    static std::string backdropUrl(const std::optional<std::string>& path);
    // The poster rule with another placeholder ("/500x280/1E1E1E/808080", "No+Preview").
    static std::string imageUrl(const std::optional<std::string>& path, const char* size,
                                const char* placeholderPath, const char* placeholderText);
    // A person's photo (w500, any path taken as a TMDB path), or the no-photo placeholder.
    static std::string profileUrl(const std::optional<std::string>& path);
    // The image host, "/t/p/", the size and the path, with no check of the path.
    static std::string sizedImage(const char* size, const std::string& path);
    // The placeholder service's image of that path ("/WxH/bg/fg") with "?text=" and the text.
    static std::string placeholder(const char* path, const char* text);
    // The configured image host and placeholder service, whose addresses are trusted as set.
    static std::vector<std::string> imageServiceBases();
};

}  // namespace zelvik::app

/*
 * Reads cast and video records and answers two questions about a title's details: whether it is
 * out, and which video to offer as its trailer. Missing texts get defaults on reading, so a video
 * without site and type counts as a YouTube trailer in the later choice.
 */
#include "core/models/media_details.hpp"

#include "core/constants/tmdb_config.hpp"
#include "core/models/json_fields.hpp"

#include <algorithm>
#include <cctype>

namespace zelvik::app {

namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which bytes
    // above 127 are where char is signed.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

CastItem CastItem::fromJson(const boost::json::object& json) {
    const JsonFields f(json, "CastItem");
    // Only the id is required: a missing, null or non-integer one throws, while a missing name
    // reads as "Unknown".
    return CastItem{f.requiredInt("id"), f.text("name", "Unknown"), f.text("character", ""), f.optText("profile_path")};
}

std::string CastItem::profileUrl() const { return TmdbConfig::profileUrl(profilePath); }

VideoItem VideoItem::fromJson(const boost::json::object& json) {
    const JsonFields f(json, "VideoItem");
    return VideoItem{f.text("key", ""), f.text("site", "YouTube"), f.text("type", "Trailer")};
}

bool VideoItem::isYouTube() const { return lower(site) == "youtube"; }

bool VideoItem::isTrailer() const { return lower(type) == "trailer"; }

// Compares the status exactly, letter case included, against the words for the item's media type.
// An absent status or another media type counts as not released.
bool MediaDetails::isReleased() const {
    if (!status) return false;
    const std::string& s = *status;
    if (item.mediaType == "movie") return s == "Released";
    if (item.mediaType == "tv") return s == "Returning Series" || s == "Ended" || s == "Pilot" || s == "Canceled";
    if (item.mediaType == "anilist") return s == "FINISHED" || s == "RELEASING" || s == "HIATUS";
    return false;
}

// Each pass keeps list order: a Vimeo trailer, a YouTube teaser and a YouTube trailer give the
// third; without the third, the second.
std::optional<VideoItem> MediaDetails::primaryTrailer() const {
    auto youTubeTrailer = std::find_if(videos.begin(), videos.end(),
                                       [](const VideoItem& v) { return v.isYouTube() && v.isTrailer(); });
    if (youTubeTrailer != videos.end()) return *youTubeTrailer;
    auto youTube = std::find_if(videos.begin(), videos.end(), [](const VideoItem& v) { return v.isYouTube(); });
    if (youTube != videos.end()) return *youTube;
    if (!videos.empty()) return videos.front();
    return std::nullopt;
}

}  // namespace zelvik::app

// The app's record of a playable candidate stream, and the split of an HLS master playlist into
// one candidate per rendition.
#pragma once

#include "core/models/playback_source.hpp"
#include "core/services/subtitle_track.hpp"
#include "zelvik/engine_binding/models.hpp"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvik::app {

struct StreamVariant {
    std::string sourceId;     // empty for variants split from a master playlist
    std::string sourceLabel;  // empty when unknown
    std::string url;          // upstream, or the engine's local URL when a session is open
    engine_binding::Headers headers;
    std::optional<std::int64_t> height;
    std::optional<std::int64_t> declaredBandwidthBps;  // bits per second
    std::optional<std::string> subtitlesUrl;
    std::optional<std::int64_t> malId;
    std::vector<SubtitleTrack> subtitles;
    std::optional<std::string> proxyDecoderId;
    std::optional<boost::json::object> proxyParams;
    std::optional<std::string> sessionId;  // an engine proxy session already open for this URL
    std::int64_t priorityRank = 0;         // position of its source in the user's order

    // This variant at another URL, with `sessionId` when given.
    StreamVariant copyWith(std::string url, std::optional<std::string> sessionId = std::nullopt) const;
    // The record the player plays: the fields of the same names.
    StreamRecordWithSubtitles toStreamRecord() const;
    // "<sourceId> <height>p <url>", "?" for an unknown height. Debug only.
    std::string toString() const;
    bool operator==(const StreamVariant&) const = default;
};

// One variant per "#EXT-X-STREAM-INF:" entry with a URI, in playlist order, URIs resolved against
// `playlistUrl`. Raises std::invalid_argument only when `playlistUrl` is not a URL.
std::vector<StreamVariant> parseMasterVariants(const std::string& playlistUrl, std::string_view body,
                                               const engine_binding::Headers& headers);

}  // namespace zelvik::app

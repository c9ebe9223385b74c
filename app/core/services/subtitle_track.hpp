// An external subtitle track: found by the subtitle service, or supplied with a stream.
#pragma once

#include <optional>
#include <string>

namespace zelvik::app {

struct SubtitleTrack {
    std::string id;        // unique within one list
    std::string source;    // "tsdb", "tsukihime", or the id of the stream source that supplied it
    std::string language;  // a display name such as English, or a code
    std::string label;     // shown in menus
    std::string url;       // where the file is downloaded
    std::string format;    // "vtt", "srt" or "xz"
    std::optional<std::string> referer;  // sent as "Referer" when downloading
    bool isDefault = false;

    bool operator==(const SubtitleTrack&) const = default;
};

}  // namespace zelvik::app

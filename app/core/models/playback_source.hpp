// One way of playing a title (an engine source, one stream of a live event, an IPTV channel),
// and the stream records its callbacks answer.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

struct StreamVariant;
struct SubtitleTrack;

// What the player plays: the URL with the request headers it must send.
struct StreamRecord {
    std::string url;
    std::map<std::string, std::string> headers;
    std::optional<std::string> sessionId;  // an engine proxy session already open for this stream
    std::optional<std::int64_t> malId;     // the MyAnimeList id of an anime
    std::optional<std::string> subtitlesUrl;
};

// A stream record from a full resolver, with the subtitle tracks it found.
struct StreamRecordWithSubtitles : StreamRecord {
    std::vector<SubtitleTrack> subtitles;
};

struct PlaybackSource {
    using StreamLoader = std::function<QCoro::Task<StreamRecord>(int episodeIndex)>;
    using StreamResolver = std::function<QCoro::Task<StreamRecordWithSubtitles>(int episodeIndex)>;
    using VariantLoader = std::function<QCoro::Task<std::vector<StreamVariant>>(int episodeIndex)>;

    std::string id;
    // The key of failures, the remembered and the preferred source; `id` serves when none.
    std::optional<std::string> serverId;
    std::string label;
    StreamLoader loadStream;        // required; episode indices are 0-based
    StreamResolver resolveStream;   // optional; the player prefers it to loadStream
    VariantLoader loadVariants;     // optional; for the fastest-stream selection
};

}  // namespace zelvik::app

// External subtitles: tracks from the TMDB-keyed subtitle database (WebVTT) and the anime
// subtitle archive (xz-packed attachments the engine converts), downloaded and parsed into
// caption files that are kept for the life of the service, and the language names, ordering
// and grouping the player's subtitle menus use.
#pragma once

#include "core/services/caption_file.hpp"
#include "core/services/subtitle_track.hpp"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvik::app {

class OutsideAddressCheck;
class ZelvikEngineClient;

struct SubtitleServiceAddresses {
    std::string databaseUrl;        // "/v1/by-tmdb/..." is appended
    std::string archiveApiUrl;      // "/v1/animes/...", "/v1/torrents/..." are appended
    std::string archiveStorageUrl;  // "attach/..." is appended
};

// What is playing; the media type picks the service and the fields it needs.
struct SubtitleQuery {
    std::string mediaType;  // "movie", "tv" or "anime"
    std::optional<std::int64_t> tmdbId;
    std::optional<std::int64_t> season;
    std::optional<std::int64_t> episode;
    std::optional<std::int64_t> anilistId;
    std::optional<std::int64_t> malId;
};

class CorvaneSubtitleService {
public:
    static constexpr const char* kUserAgent =
        "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
        "Chrome/120.0.0.0 Safari/537.36";
    static constexpr std::chrono::milliseconds kTimeout{10000};

    // `engine` may be null (no xz tracks then). Track downloads pass `addressCheck`.
    CorvaneSubtitleService(std::shared_ptr<ZelvikEngineClient> engine,
                           std::shared_ptr<const OutsideAddressCheck> addressCheck, SubtitleServiceAddresses addresses);
    ~CorvaneSubtitleService();
    CorvaneSubtitleService(const CorvaneSubtitleService&) = delete;
    CorvaneSubtitleService& operator=(const CorvaneSubtitleService&) = delete;

    // Never raises: any failure gives an empty list.
    QCoro::Task<std::vector<SubtitleTrack>> getSubtitles(SubtitleQuery query);
    // The track's captions, moved by `offset` when it is not zero. Raises on a download or
    // decode failure, and for an xz track without an engine.
    QCoro::Task<std::shared_ptr<const ClosedCaptionFile>> fetchClosedCaptionFile(SubtitleTrack track,
                                                                                  std::chrono::milliseconds offset);

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;  // kept alive by requests in flight
};

// A display name for a language code or label: the table's name, else each word capitalised;
// "Unknown" for an empty text.
std::string formatLanguageName(std::string_view codeOrLabel);

// English first, then Chinese, then the rest by name; defaults first within a language. Each
// track's language becomes its display name lower-cased and its label the display name, with
// " 2", " 3", ... for later tracks of that name.
std::vector<SubtitleTrack> groupTracksByLanguage(const std::vector<SubtitleTrack>& tracks);

// groupTracksByLanguage, keyed by display name in that order.
std::vector<std::pair<std::string, std::vector<SubtitleTrack>>> groupByDisplayLanguage(
    const std::vector<SubtitleTrack>& tracks);

}  // namespace zelvik::app

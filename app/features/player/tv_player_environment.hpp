// What the TV player reaches outside itself: storage and settings, the stream services, the
// fastest-stream selection and its dialog, the global player providers. The app implements it
// over its container; tests script it.
#pragma once

#include "core/models/media_item.hpp"
#include "core/services/skip_service.hpp"
#include "core/services/stream_variant.hpp"
#include "core/services/subtitle_track.hpp"
#include "core/storage/hive_storage/app_settings.hpp"
#include "features/player/video_controller.hpp"

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

class HiveStorageService;
class StreamProxyService;
class CorvaneSubtitleService;
class SessionSourceMemory;
class ClosedCaptionFile;
struct PlaybackSource;
struct SubtitleQuery;

// The episode the TV player moved to, for the title page to focus once the player closes.
struct PlayedEpisode {
    int episodeIndex = 0;
    std::int64_t mediaId = 0;
    std::int64_t seasonNumber = 1;
    bool operator==(const PlayedEpisode&) const = default;
};

// The winner of a fastest-stream measurement.
struct FastestStreamWinner {
    StreamVariant variant;
    bool degraded = false;
    std::optional<std::string> sessionId;  // the winner's engine proxy session
};

// One fastest-stream selection over a title's sources, as the player drives it.
class PlayerStreamSelection {
public:
    virtual ~PlayerStreamSelection() = default;
    // The best variant of the sources matching `sourceKey` by resolution alone.
    virtual QCoro::Task<std::optional<StreamVariant>> bestVariantFor(std::string sourceKey) = 0;
    // The measured winner among the sources matching `sourceKey`, none unless undegraded.
    virtual QCoro::Task<std::optional<FastestStreamWinner>> quickCheck(std::string sourceKey) = 0;
    // Shows the fastest-stream dialog over the player and answers its outcome (none: Cancel or
    // nothing found).
    virtual QCoro::Task<std::optional<FastestStreamWinner>> showDialog(std::string title,
                                                                       std::optional<std::string> subtitle,
                                                                       std::optional<std::string> backdropUrl) = 0;
};

// What one skip-time lookup is about.
struct SkipLookup {
    std::optional<std::int64_t> malId;
    std::int64_t episodeNumber = 1;
    std::int64_t seasonNumber = 1;
    std::string mediaType;
    std::string title;
    std::optional<std::int64_t> tmdbId;
};

// What one scrobble call reports.
struct ScrobbleCall {
    std::int64_t durationMs = 0;
    std::int64_t episodeNumber = 1;
    std::int64_t positionMs = 0;
    std::string title;
    std::optional<int> totalEpisodes;
    // The title's AniList id when it comes from the AniList catalogue; else it is looked up by title.
    std::optional<std::int64_t> anilistId;
};

class TvPlayerEnvironment {
public:
    virtual ~TvPlayerEnvironment() = default;

    virtual HiveStorageService& storage() = 0;
    virtual const AppSettings& settings() const = 0;
    virtual QCoro::Task<> setPreferredSubtitleLanguage(std::optional<std::string> language) = 0;
    // Records the item in the watch history.
    virtual void recordHistory(const MediaItem& item) = 0;
    virtual StreamProxyService& streamProxy() = 0;
    // Never raises: an empty list on failure.
    virtual QCoro::Task<std::vector<SubtitleTrack>> externalSubtitles(SubtitleQuery query) = 0;
    // Raises on a download or decode failure.
    virtual QCoro::Task<std::shared_ptr<const ClosedCaptionFile>> captionFile(SubtitleTrack track,
                                                                             std::chrono::milliseconds offset) = 0;
    // Skip intervals as the settings allow (none for "sports"); never raises.
    virtual QCoro::Task<std::vector<SkipInterval>> skipIntervals(SkipLookup lookup) = 0;
    // The container of a stream whose path names none: "hls", "dash" or other text. Never raises.
    virtual QCoro::Task<std::string> detectContainer(std::string url, engine_binding::Headers headers) = 0;
    // The running time of an HLS stream in seconds; none when unknown. Never raises.
    virtual QCoro::Task<std::optional<double>> hlsDurationSeconds(std::string url, engine_binding::Headers headers) = 0;
    virtual std::shared_ptr<VideoController> makeController(VideoSource source) = 0;

    // The run's remembered source per media category.
    virtual SessionSourceMemory& sessionMemory() = 0;
    // The selection speed forced for the next selections; none: the user's setting.
    virtual void setForcedSelectionSpeed(std::optional<StreamSelectionSpeed> speed) = 0;
    // A selection over `sources` at the current speed (forced, else the setting).
    virtual std::unique_ptr<PlayerStreamSelection> buildSelection(std::vector<PlaybackSource> sources,
                                                                  int episodeIndex, int preferredHeight,
                                                                  std::string telemetryLabel) = 0;

    // Stores the preferred resolution in the settings (nothing by default).
    virtual QCoro::Task<> setPreferredResolution(int) { co_return; }
    // The run's anime audio mode, "sub" or "dub", and setting it (the stored preference stays).
    virtual std::string animeAudioMode() const { return settings().preferredAnimeAudio; }
    virtual void setAnimeAudioMode(std::string) {}

    virtual void publishPlayedEpisode(PlayedEpisode episode) = 0;
    // The AniList scrobble of an anime episode (the tracker of this screen decides what counts).
    virtual void scrobble(ScrobbleCall call) = 0;
};

}  // namespace zelvik::app

// Anime episodes and streams through pairs of engine sources: a catalogue source (kind "html")
// that knows a site's shows and episode lists, and the video source of the same name without
// "_catalog" that resolves streams. Keeps on which catalogue, and under which title, each anime
// id was found, so that other catalogues can be searched for the same show.
// A cheap handle: copies share one service. UI thread only.
#pragma once

#include "core/services/stream_variant.hpp"
#include "core/services/subtitle_track.hpp"

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

class OutsideAddressCheck;
class ZelvikEngineClient;

struct HiAnimeEpisode {
    std::string id;      // the provider's episode id
    std::string number;  // as the provider writes it
    bool operator==(const HiAnimeEpisode&) const = default;
};

struct HiAnimeStreamResult {
    std::string url;
    std::string referer;
    std::string userAgent;
    std::vector<SubtitleTrack> subtitles;  // always empty here
    std::optional<std::string> sessionId;  // an engine proxy session the player will own

    // {"Referer": referer, "User-Agent": userAgent}.
    std::map<std::string, std::string> headers() const;
};

struct HiAnimeServiceOptions {
    std::shared_ptr<ZelvikEngineClient> engine;  // none: no episodes, streams or variants
    // What every master playlist fetch passes; the system resolver's check when none.
    std::shared_ptr<const OutsideAddressCheck> addressCheck;
    std::string defaultReferer;  // the anime catalogue site's root, for streams that name none
};

class HiAnimeService {
public:
    static constexpr const char* kUserAgent =
        "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
        "Safari/537.36";

    explicit HiAnimeService(HiAnimeServiceOptions options);

    // Records that `animeId` was found on the catalogue source, under `title` when one is given.
    void registerCatalogMatch(const std::string& animeId, const std::string& catalogSourceId,
                              const std::optional<std::string>& title) const;
    // The episodes of the first catalogue (the registered one first) that lists any; cached
    // once found. Empty when none does.
    QCoro::Task<std::vector<HiAnimeEpisode>> getEpisodes(std::string animeId) const;
    // The first stream a source pair resolves. Fails with "No episodes found for <id>" without an
    // engine, and "No playable stream found for <id> episode <n>" when no pair plays.
    QCoro::Task<HiAnimeStreamResult> getStream(std::string animeId, std::string episodeNumber,
                                               std::string mode = "sub") const;
    // The variants the first pair lists, else the resolved stream split into its master
    // playlist's entries, else that one stream. Never fails: empty when nothing plays.
    QCoro::Task<std::vector<StreamVariant>> getStreamVariants(std::string animeId, std::string episodeNumber,
                                                              std::string audioMode) const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace zelvik::app

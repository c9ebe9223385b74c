// Live sports playback: the event feed, a short and varied choice of an event's candidate
// streams as playback sources, and resolving a candidate through the engine's sports sources
// (remembering which source worked for which host), else playing a public HLS address directly.
// A cheap handle: copies share one service. UI thread only.
#pragma once

#include "core/api/api_client_factory.hpp"
#include "core/async/clocks.hpp"
#include "core/models/playback_source.hpp"
#include "core/models/sports_event.hpp"
#include "core/services/sports/sports_board_api.hpp"

#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelvik::app {

class OutsideAddressCheck;
class ZelvikEngineClient;

struct SportsServiceOptions {
    std::shared_ptr<ZelvikEngineClient> engine;  // none: only direct HLS plays
    QString edgeBaseUrl;                         // the feed is "/sports/playable-streams.json" under it
    // What a directly played address must pass; the system resolver's check when none.
    std::shared_ptr<const OutsideAddressCheck> addressCheck;
    std::function<int(int bound)> random;  // uniform in [0, bound); a seeded generator when none
    RetryHooks retryHooks;                 // of the feed's client
    ServiceClocks clocks;
};

class SportsService {
public:
    static constexpr std::size_t kMaxSources = 16;
    static constexpr std::int64_t kResolveCacheMs = 5 * 60 * 1000;
    static constexpr const char* kBrowserUserAgent =
        "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

    explicit SportsService(SportsServiceOptions options);

    const SportsBoardApi& board() const;
    QCoro::Task<std::vector<SportsEvent>> fetchEvents(std::string category, bool force = false) const;

    // At most 16 of the candidates: one per provider by quality, live first, then shuffled
    // others of the providers already chosen.
    std::vector<SportsStreamSource> selectPlaybackSources(const std::vector<SportsStreamSource>& sources) const;
    // One playback source per selected candidate, labelled by quality and provider.
    std::vector<PlaybackSource> buildPlaybackSources(const SportsEvent& event) const;
    // A playable stream for the candidate; fails with "No resolver found for <url>". Results
    // without an engine session are reused for 5 minutes.
    QCoro::Task<ResolvedSportsStream> resolveStream(SportsEvent event, SportsStreamSource source) const;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// 6 for 4k/2160p, 5 fhd/1080p, 4 720p, 3 hd, 2 540p, 1 sd, 2 otherwise.
int sportsQualityTier(std::string_view quality);

// A host that must not be played directly: empty, loopback, private, link-local, shared,
// multicast and reserved IPv4 forms, any four-part name that is not an IPv4 address, and
// unique-local, link-local and multicast IPv6 forms, also IPv4-mapped.
bool isPrivateOrReservedHost(std::string_view host);

// An https URL to a ".m3u8" playlist on a host that is not private or reserved, by its text.
bool isDirectPlayableHlsText(const std::string& url);

}  // namespace zelvik::app

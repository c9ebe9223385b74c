// IPTV: the edge content service's M3U playlist as channels (parsed by the engine, else by our
// own parser on a worker), cached for 15 minutes, and a channel as one playback source.
// A cheap handle: copies share one service. UI thread only.
#pragma once

#include "core/async/clocks.hpp"
#include "core/models/iptv_channel.hpp"
#include "core/models/playback_source.hpp"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <string_view>
#include <vector>

namespace zelvik::app {

class ZelvikEngineClient;

struct IptvServiceOptions {
    QString edgeBaseUrl;  // the playlist is "/iptv/playlist.m3u8" under it
    std::shared_ptr<ZelvikEngineClient> engine;  // none: the local parser alone
    ServiceClocks clocks;
};

class IptvService {
public:
    static constexpr std::int64_t kCacheForMs = 15 * 60 * 1000;

    explicit IptvService(IptvServiceOptions options);

    // The channels: the cached list while under 15 minutes old unless forced, else downloaded
    // and parsed. Fails with the HTTP client's error, leaving the cache as it was.
    QCoro::Task<std::vector<IptvChannel>> fetchChannels(bool forceRefresh = false) const;

    // One source named after the channel's group that plays its stream URL with its headers.
    static std::vector<PlaybackSource> buildPlaybackSources(const IptvChannel& channel);

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// The channels of an extended M3U playlist in playlist order; lines it does not understand are
// skipped, never failed. Pure: safe on any thread.
std::vector<IptvChannel> parseM3uPlaylist(std::string_view text);

}  // namespace zelvik::app

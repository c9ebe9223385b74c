// Turns a chosen stream into what the video player opens: the upstream URL itself, or a URL on
// the engine's local media proxy serving a rewritten HLS playlist or an MP4 upstream through an
// engine session. Every session the service opens or adopts is closed once: by its stream's
// release, by closeSessionQuietly, or by dispose.
#pragma once

#include "zelvik/engine_binding/models.hpp"

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

class OutsideAddressCheck;
class ZelvikEngineClient;

// Why an outside stream was not played: what the user is told. The log keeps the detail.
enum class StreamRefusal {
    format,  // a format no engine session carries (DASH)
    blockedAddress,  // the stream, or a request it leads to, is refused by the address guard: a local
                     // or private address, or a redirect from https to http
    unsafe,  // nothing could carry it checked: no engine, or neither http nor https
};

// The refusal a failed start carries, when it is one.
std::optional<StreamRefusal> streamRefusalOf(std::exception_ptr failure);

// What the player opens. Shared: the player and whoever replaces it hold the same record.
struct PreparedPlayableStream {
    std::string url;  // the local proxy URL when proxied
    engine_binding::Headers headers;
    std::optional<std::string> sessionId;
    std::function<QCoro::Task<>()> release;  // closes the session; empty without one
    bool disposed = false;

    // The first call releases the session; later calls do nothing.
    QCoro::Task<> dispose();
};

class StreamProxyService {
public:
    static constexpr std::chrono::milliseconds kPlaylistTimeout{15000};

    // `engine` may be null: only streams on an admitted origin then play, upstream. Upstream URLs
    // pass `addressCheck`.
    StreamProxyService(std::shared_ptr<ZelvikEngineClient> engine, std::shared_ptr<const OutsideAddressCheck> addressCheck);
    ~StreamProxyService();
    StreamProxyService(const StreamProxyService&) = delete;
    StreamProxyService& operator=(const StreamProxyService&) = delete;

    // Outside streams that the player would open itself are refused (an ApiException "stream
    // refused: ..." that streamRefusalOf reads) unless an engine session carries them: the engine then makes every fetch
    // the stream leads to (playlists, keys, segments, redirects), each through its address
    // guard, and the player reaches only the engine's proxy. Streams on an admitted origin (the
    // engine's own; a test's stand-ins) are opened as they are.

    // Fetches the playlist, applies `transform` and has the engine serve the result, in the
    // session `sessionId` when one is given and not empty, else in a new one that carries the
    // stream. Without an engine: an admitted upstream URL, untransformed. Raises the fetch's
    // ApiException or ZelvikEngineException.
    QCoro::Task<std::shared_ptr<PreparedPlayableStream>> prepareHlsStream(
        std::string url, engine_binding::Headers headers, std::function<std::string(std::string)> transform,
        std::optional<std::string> sessionId = std::nullopt);
    // An HLS stream played as its upstream serves it (live playlists move on), carried by an
    // engine session that fetches the playlist at each request.
    QCoro::Task<std::shared_ptr<PreparedPlayableStream>> prepareLiveHlsStream(std::string url,
                                                                              engine_binding::Headers headers);
    // A file-like stream relayed by an engine session (the player then sends no headers); a
    // ".m3u8" path is carried as a live HLS stream, a ".mpd" one refused. On an admitted origin:
    // relayed when there is an engine and the path ends in ".mp4" or ".m4v", else the upstream URL.
    QCoro::Task<std::shared_ptr<PreparedPlayableStream>> prepareMp4Stream(std::string url,
                                                                          engine_binding::Headers headers);
    // A DASH manifest names addresses that no engine session rewrites: refused unless admitted.
    std::shared_ptr<PreparedPlayableStream> prepareDashStream(std::string url, engine_binding::Headers headers);
    // Tracks a session the engine opened itself (a resolve or a selection), as if prepared here.
    std::shared_ptr<PreparedPlayableStream> adoptEngineSession(std::string url, engine_binding::Headers headers,
                                                               std::string sessionId);
    // Why a stream the player could not open failed, when the engine's guard refused it: the
    // session's entry is asked again, and a playlist's first URI after it (the way the player
    // went). Nothing when the stream has no engine session or nothing was refused.
    QCoro::Task<std::optional<StreamRefusal>> explainFailure(std::shared_ptr<const PreparedPlayableStream> stream);
    // Installs another playlist in a session; the session keeps its local URL. Raises
    // std::logic_error "zelvik_engine is not initialized on this platform" without an engine.
    QCoro::Task<> updatePlaylistBody(std::string body, std::string sessionId);
    // Stops tracking the session and closes it; a failure is logged, never raised.
    QCoro::Task<> closeSessionQuietly(std::string sessionId);
    // Closes every tracked session, oldest first.
    QCoro::Task<> dispose();

    // The tracked sessions, oldest first.
    std::vector<std::string> sessions() const;

    struct Impl;  // named by the source file's helpers only

private:
    std::shared_ptr<Impl> m_impl;
};

// A URL whose path (without the query), lower-cased, ends in ".mp4" or ".m4v".
bool isProxiableMp4Url(const std::string& url);

}  // namespace zelvik::app

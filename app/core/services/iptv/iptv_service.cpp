/*
 * Serves the channel list from memory or downloads it, and turns a channel into something
 * playable. A fetch first checks the cache, then requests the playlist, lets the engine parse it
 * and falls back to the local parser on a worker, and at last replaces the cache. The state sits
 * in a shared block that a running fetch also holds, so it outlives the handle that started it. A
 * channel's URL is checked only when its stream is loaded.
 */
#include "core/services/iptv/iptv_service.hpp"

#include "core/api/api_client.hpp"
#include "core/services/zelvik_engine_client.hpp"

#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include <optional>
#include <stdexcept>

namespace zelvik::app {

struct IptvService::Impl {
    ApiClient client;
    std::shared_ptr<ZelvikEngineClient> engine;
    ServiceClocks clocks;
    struct Cache {
        std::vector<IptvChannel> channels;
        std::int64_t fetchedSteadyMs = 0;
    };
    std::optional<Cache> cache;

    // Takes the options by non-const reference because the engine and the clocks are moved out of
    // them.
    explicit Impl(IptvServiceOptions& options)
        : client(ClientOptions{options.edgeBaseUrl, {}, {}, std::nullopt, std::nullopt, std::nullopt,
                               kTextReplyLimit, kRequestDeadline}),
          engine(std::move(options.engine)),
          clocks(std::move(options.clocks)) {}

    static IptvChannel fromDto(const engine_binding::IptvChannelDto& dto) {
        IptvChannel channel;
        channel.id = dto.id;
        channel.name = dto.name;
        channel.streamUrl = dto.streamUrl;
        channel.logoUrl = dto.logoUrl;
        channel.group = dto.group;
        channel.channelNumber = dto.channelNumber;
        channel.headers.assign(dto.headers.begin(), dto.headers.end());
        return channel;
    }

    // Being static with its own shared pointer, this coroutine keeps the engine and the state
    // alive while suspended, whatever happens to the service handle.
    static QCoro::Task<std::vector<IptvChannel>> parse(std::shared_ptr<Impl> self, std::string text) {
        if (self->engine) {
            try {
                // The text is not moved here, since the local parser still needs it if the engine
                // throws.
                std::vector<engine_binding::IptvChannelDto> dtos = co_await self->engine->parseIptvM3u(text);
                std::vector<IptvChannel> channels;
                channels.reserve(dtos.size());
                for (const auto& dto : dtos) channels.push_back(fromDto(dto));
                co_return channels;
            } catch (const std::exception& e) {
                engineLog(std::string("[iptv] Engine M3U parse failed, falling back to local parser: ") +
                          engine_binding::errorText(e));
            }
        }
        // The worker gets its own copy of the text. The future is a named local: GCC 12 destroys
        // a capturing temporary twice inside a co_await expression.
        QFuture<std::vector<IptvChannel>> parsed =
            QtConcurrent::run([](const std::string& copy) { return parseM3uPlaylist(copy); }, std::move(text));
        co_return co_await parsed;
    }
};

namespace {

// Takes its arguments by value so that they live in the coroutine's own frame and not in the
// lambda that started it.
QCoro::Task<StreamRecord> channelStream(std::string url, std::vector<std::pair<std::string, std::string>> headers) {
    // A stored recent channel may carry any text; only web addresses reach the player.
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    // The throw happens inside the coroutine, so it reaches whoever awaits the stream.
    if (!parsed.isValid() || (scheme != u"http" && scheme != u"https") || parsed.host().isEmpty())
        throw std::invalid_argument("IPTV stream URL is not http(s)");
    co_return StreamRecord{std::move(url), {headers.begin(), headers.end()}, std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace

IptvService::IptvService(IptvServiceOptions options) : m_impl(std::make_shared<Impl>(options)) {}

QCoro::Task<std::vector<IptvChannel>> IptvService::fetchChannels(bool forceRefresh) const {
    // A local copy of the pointer keeps the state alive across the awaits below, even if the
    // service is destroyed meanwhile.
    auto self = m_impl;
    if (!forceRefresh && self->cache) {
        // With a list fetched at 1,000,000 ms, a call at 1,899,999 sees an age of 899,999 and gets
        // the copy, while one at 1,900,000 downloads again. A negative age counts as stale.
        const std::int64_t age = self->clocks.steadyMs() - self->cache->fetchedSteadyMs;
        // A copy: QCoro's co_return moves from any non-const lvalue.
        if (age >= 0 && age < kCacheForMs) co_return std::vector<IptvChannel>(self->cache->channels);
    }
    RequestOptions request;
    request.path = QStringLiteral("/iptv/playlist.m3u8");
    request.connectTimeout = request.sendTimeout = request.receiveTimeout = std::chrono::seconds(20);
    ApiResponse response = co_await self->client.fetch(std::move(request));
    std::vector<IptvChannel> channels = co_await Impl::parse(self, response.body.toStdString());
    // Reached only when download and parsing both succeeded, so a failure leaves the old list and
    // its time untouched. The age counts from here, not from the request, and an empty list is
    // cached like any other.
    self->cache = Impl::Cache{channels, self->clocks.steadyMs()};
    co_return channels;
}

std::vector<PlaybackSource> IptvService::buildPlaybackSources(const IptvChannel& channel) {
    PlaybackSource source;
    source.id = channel.group;
    source.label = channel.group;
    // URL and headers are captured by value, so the source stays usable after the channel is gone;
    // the integer argument is ignored.
    source.loadStream = [url = channel.streamUrl, headers = channel.headers](int) { return channelStream(url, headers); };
    return {std::move(source)};
}

}  // namespace zelvik::app

#include "core/services/stream_proxy_service.hpp"

#include "core/api/api_client.hpp"
#include "core/net/outside_address_check.hpp"
#include "core/net/request_safety.hpp"
#include "core/services/zelvik_engine_client.hpp"

#include <QUrl>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace zelvik::app {

namespace {

HttpHeaders toHttpHeaders(const engine_binding::Headers& headers) {
    HttpHeaders out;
    for (const auto& [name, value] : headers) out.emplace_back(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
    return out;
}

// The player sends these headers itself, so they are refused here as a fetch would refuse them.
void requireSendableHeaders(const std::string& url, const engine_binding::Headers& headers) {
    for (const auto& [name, value] : headers) {
        if (auto problem = headerFieldProblem(name, value)) {
            RequestOptions request;
            request.path = QString::fromStdString(url);
            throw ApiException(ApiErrorKind::unknown, *problem, std::move(request));
        }
    }
}

// Why the player may not be given a stream it would fetch unchecked. The message is what the
// start failure logs.
[[noreturn]] void refuseStream(const std::string& url, const std::string& why) {
    RequestOptions request;
    request.path = QString::fromStdString(url);
    throw ApiException(ApiErrorKind::unknown, "stream refused: " + why, std::move(request));
}

bool pathEndsWith(const std::string& url, const char* suffix) {
    const QUrl parsed(QString::fromStdString(url));
    return parsed.isValid() && parsed.path().toLower().endsWith(QLatin1String(suffix));
}

QCoro::Task<> requireFetchable(std::shared_ptr<const OutsideAddressCheck> check, std::string url) {
    if (!check) co_return;
    auto checking = check->check(QUrl(QString::fromStdString(url)));
    const std::optional<AddressRefusal> refusal = co_await checking;
    if (!refusal) co_return;
    RequestOptions request;
    request.path = QString::fromStdString(url);
    const bool unresolved = refusal->kind == AddressRefusal::Kind::unresolved;
    throw ApiException(unresolved ? ApiErrorKind::connectionError : ApiErrorKind::unknown, refusal->message,
                       std::move(request));
}

}  // namespace

bool isProxiableMp4Url(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    if (!parsed.isValid()) return false;
    const QString path = parsed.path().toLower();
    return path.endsWith(QLatin1String(".mp4")) || path.endsWith(QLatin1String(".m4v"));
}

QCoro::Task<> PreparedPlayableStream::dispose() {
    if (disposed) co_return;
    disposed = true;
    if (!release) co_return;
    auto releasing = release();
    co_await releasing;
}

struct StreamProxyService::Impl {
    std::shared_ptr<ZelvikEngineClient> engine;
    std::shared_ptr<const OutsideAddressCheck> addressCheck;
    ApiClient http;
    std::vector<std::string> sessions;  // insertion order; at most the proxy's 32 in practice

    // Whether the player may open `url` itself: the engine's own origin, or one a test admitted.
    // Everything else is carried by an engine session whose every fetch the engine guards, so
    // that nothing a playlist names or a redirect points at reaches the player unchecked.
    bool opensDirectly(const std::string& url) const {
        return addressCheck && addressCheck->isAdmitted(QUrl(QString::fromStdString(url)));
    }

    // The stream can be carried: an engine runs, and it fetches only https.
    void requireCarrier(const std::string& url) const {
        if (!engine) refuseStream(url, "no media engine to carry it, and the player would fetch it unchecked");
        if (QUrl(QString::fromStdString(url)).scheme().toLower() != QLatin1String("https"))
            refuseStream(url, "only https streams are carried by the media engine");
    }

    bool forget(const std::string& id) {
        auto it = std::find(sessions.begin(), sessions.end(), id);
        if (it == sessions.end()) return false;
        sessions.erase(it);
        return true;
    }

    void track(const std::string& id) {
        if (std::find(sessions.begin(), sessions.end(), id) == sessions.end()) sessions.push_back(id);
    }
};

namespace {

ClientOptions playlistClientOptions() {
    ClientOptions options;
    // A stalled upstream must not hold the player's start for ever.
    options.connectTimeout = StreamProxyService::kPlaylistTimeout;
    options.receiveTimeout = StreamProxyService::kPlaylistTimeout;
    options.maxReplyBytes = kTextReplyLimit;
    options.deadline = kRequestDeadline;
    return options;
}

QCoro::Task<> closeQuietly(std::shared_ptr<StreamProxyService::Impl> impl, std::string id);

// Closes the session only while the service still tracks it.
QCoro::Task<> closeTracked(std::shared_ptr<StreamProxyService::Impl> impl, std::string id) {
    if (!impl->forget(id)) co_return;
    auto closing = closeQuietly(impl, id);
    co_await closing;
}

QCoro::Task<> closeQuietly(std::shared_ptr<StreamProxyService::Impl> impl, std::string id) {
    impl->forget(id);
    if (!impl->engine) co_return;
    try {
        auto closing = impl->engine->closeSession(id);
        co_await closing;
    } catch (const std::exception& e) {
        engineLog("[stream_proxy] close session " + id + " failed: " + engine_binding::errorText(e));
    }
}

QCoro::Task<> releaseSession(std::weak_ptr<StreamProxyService::Impl> weak, std::string id) {
    std::shared_ptr<StreamProxyService::Impl> impl = weak.lock();
    if (!impl) co_return;
    auto closing = closeTracked(impl, id);
    co_await closing;
}

std::shared_ptr<PreparedPlayableStream> tracked(const std::shared_ptr<StreamProxyService::Impl>& impl,
                                                std::string url, engine_binding::Headers headers, std::string id) {
    impl->track(id);
    auto stream = std::make_shared<PreparedPlayableStream>();
    stream->url = std::move(url);
    stream->headers = std::move(headers);
    stream->sessionId = id;
    stream->release = [weak = std::weak_ptr<StreamProxyService::Impl>(impl), id] { return releaseSession(weak, id); };
    return stream;
}

std::shared_ptr<PreparedPlayableStream> upstream(std::string url, engine_binding::Headers headers) {
    auto stream = std::make_shared<PreparedPlayableStream>();
    stream->url = std::move(url);
    stream->headers = std::move(headers);
    return stream;
}

}  // namespace

StreamProxyService::StreamProxyService(std::shared_ptr<ZelvikEngineClient> engine,
                                       std::shared_ptr<const OutsideAddressCheck> addressCheck)
    : m_impl(std::make_shared<Impl>(Impl{std::move(engine), std::move(addressCheck), ApiClient(playlistClientOptions()), {}})) {}

StreamProxyService::~StreamProxyService() = default;

std::vector<std::string> StreamProxyService::sessions() const { return m_impl->sessions; }

QCoro::Task<std::shared_ptr<PreparedPlayableStream>> StreamProxyService::prepareHlsStream(
    std::string url, engine_binding::Headers headers, std::function<std::string(std::string)> transform,
    std::optional<std::string> sessionId) {
    std::shared_ptr<Impl> impl = m_impl;
    requireSendableHeaders(url, headers);
    if (sessionId && sessionId->empty()) sessionId.reset();
    if (!sessionId && !impl->opensDirectly(url)) {
        // Carried: an engine session serves the upstream playlist with its URIs on the proxy, and
        // the transformed playlist is installed in that session like a resolver's.
        impl->requireCarrier(url);
        auto opening = impl->engine->prepareHlsSession(url, headers);
        const engine_binding::ProxySessionHandle carrier = co_await opening;
        impl->track(carrier.sessionId);
        std::exception_ptr failure;
        try {
            auto preparing = prepareHlsStream(carrier.localUrl, {}, std::move(transform), carrier.sessionId);
            co_return co_await preparing;
        } catch (...) {
            failure = std::current_exception();
        }
        auto closing = closeTracked(impl, carrier.sessionId);
        co_await closing;
        std::rethrow_exception(failure);
    }
    if (!impl->engine) {
        auto checking = requireFetchable(impl->addressCheck, url);
        co_await checking;
        co_return upstream(std::move(url), std::move(headers));
    }
    RequestOptions request;
    request.path = QString::fromStdString(url);
    request.headers = toHttpHeaders(headers);
    request.addressCheck = impl->addressCheck;
    auto fetching = impl->http.fetch(std::move(request));
    const ApiResponse response = co_await fetching;
    std::string text(response.body.constData(), static_cast<std::size_t>(response.body.size()));
    if (transform) text = transform(std::move(text));
    auto preparing = impl->engine->preparePlaylistRewrite(std::move(text), std::move(sessionId));
    const engine_binding::ProxySessionHandle handle = co_await preparing;
    co_return tracked(impl, handle.localUrl, std::move(headers), handle.sessionId);
}

QCoro::Task<std::shared_ptr<PreparedPlayableStream>> StreamProxyService::prepareLiveHlsStream(
    std::string url, engine_binding::Headers headers) {
    std::shared_ptr<Impl> impl = m_impl;
    requireSendableHeaders(url, headers);
    if (impl->opensDirectly(url)) co_return upstream(std::move(url), std::move(headers));
    impl->requireCarrier(url);
    auto preparing = impl->engine->prepareHlsSession(url, headers);
    const engine_binding::ProxySessionHandle handle = co_await preparing;
    co_return tracked(impl, handle.localUrl, {}, handle.sessionId);
}

QCoro::Task<std::shared_ptr<PreparedPlayableStream>> StreamProxyService::prepareMp4Stream(
    std::string url, engine_binding::Headers headers) {
    std::shared_ptr<Impl> impl = m_impl;
    requireSendableHeaders(url, headers);
    const bool direct = impl->opensDirectly(url);
    if (!direct) {
        if (pathEndsWith(url, ".mpd")) refuseStream(url, "DASH manifests are not carried by the media engine");
        if (pathEndsWith(url, ".m3u8")) {
            auto carrying = prepareLiveHlsStream(std::move(url), std::move(headers));
            co_return co_await carrying;
        }
        impl->requireCarrier(url);
    }
    if (impl->engine && (!direct || isProxiableMp4Url(url))) {
        // The upstream headers travel inside the session; the engine guards the upstream itself.
        auto preparing = impl->engine->prepareMp4Stream(url, headers);
        const engine_binding::ProxySessionHandle handle = co_await preparing;
        co_return tracked(impl, handle.localUrl, {}, handle.sessionId);
    }
    auto checking = requireFetchable(impl->addressCheck, url);
    co_await checking;
    co_return upstream(std::move(url), std::move(headers));
}

std::shared_ptr<PreparedPlayableStream> StreamProxyService::prepareDashStream(std::string url,
                                                                              engine_binding::Headers headers) {
    requireSendableHeaders(url, headers);
    if (!m_impl->opensDirectly(url)) refuseStream(url, "DASH manifests are not carried by the media engine");
    return upstream(std::move(url), std::move(headers));
}

std::shared_ptr<PreparedPlayableStream> StreamProxyService::adoptEngineSession(std::string url,
                                                                               engine_binding::Headers headers,
                                                                               std::string sessionId) {
    return tracked(m_impl, std::move(url), std::move(headers), std::move(sessionId));
}

QCoro::Task<> StreamProxyService::updatePlaylistBody(std::string body, std::string sessionId) {
    std::shared_ptr<Impl> impl = m_impl;
    if (!impl->engine) throw std::logic_error("zelvik_engine is not initialized on this platform");
    auto preparing = impl->engine->preparePlaylistRewrite(std::move(body), std::move(sessionId));
    co_await preparing;
}

QCoro::Task<> StreamProxyService::closeSessionQuietly(std::string sessionId) {
    auto closing = closeQuietly(m_impl, std::move(sessionId));
    co_await closing;
}

QCoro::Task<> StreamProxyService::dispose() {
    std::shared_ptr<Impl> impl = m_impl;
    const std::vector<std::string> ids = impl->sessions;
    for (const std::string& id : ids) {
        auto closing = closeTracked(impl, id);
        co_await closing;
    }
}

}  // namespace zelvik::app

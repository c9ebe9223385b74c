/*
 * Decides whether the player gets the upstream URL itself or one served by an engine session, and
 * refuses the stream when neither is allowed. The prepare functions check the headers first and
 * then whether the origin is admitted; an outside stream that can be carried passes requireCarrier
 * and openCarrier, and tracked wraps the resulting session. They share one Impl, whose list of
 * session ids settles who closes a session: whoever removes the id first. Coroutines hold a shared
 * pointer to Impl across their awaits, while a stream's release holds a weak one. Refusals travel
 * as StreamRefused, which streamRefusalOf turns back into a reason.
 */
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
        // The first bad field ends the check, so the exception describes that one problem and
        // carries the stream's URL as its request path.
        if (auto problem = headerFieldProblem(name, value)) {
            RequestOptions request;
            request.path = QString::fromStdString(url);
            throw ApiException(ApiErrorKind::unknown, *problem, std::move(request));
        }
    }
}

// A stream the player may not be given, since it would fetch it unchecked. The message is what
// the start failure logs; the reason is what the user is told.
class StreamRefused : public ApiException {
public:
    // Derives from ApiException so that callers handling failed fetches handle refusals too; the
    // extra reason field is what sets it apart in streamRefusalOf.
    StreamRefused(StreamRefusal reason, std::string message, RequestOptions request)
        : ApiException(ApiErrorKind::unknown, std::move(message), std::move(request)), reason(reason) {}
    StreamRefusal reason;
};

// Returns by value with the concrete type, so that both a throw and std::make_exception_ptr keep
// it a StreamRefused and its reason survives.
StreamRefused refusal(const std::string& url, StreamRefusal reason, const std::string& why) {
    RequestOptions request;
    request.path = QString::fromStdString(url);
    return StreamRefused(reason, "stream refused: " + why, std::move(request));
}

[[noreturn]] void refuseStream(const std::string& url, StreamRefusal reason, const std::string& why) {
    throw refusal(url, reason, why);
}

// The engine's refusal of an address (its guard's text, also the body of the proxy's 403).
constexpr std::string_view kGuardRefusal = "blocked upstream URL";

// A fetch from the engine's proxy that its address guard refused.
bool guardRefused(const ApiException& e) {
    const auto& response = e.response();
    // The status alone is not enough, since an upstream may answer 403 for its own reasons; the
    // body must also begin with the guard's text. fromRawData wraps the constant without copying
    // it, which holds because the constant lives as long as the program.
    return response && response->statusCode == 403 &&
           response->body.startsWith(QByteArray::fromRawData(kGuardRefusal.data(), qsizetype(kGuardRefusal.size())));
}

// The suffix has to be given in lower case, because the path is lowered before the comparison. The
// query is not part of the path, so "/a/Show.MPD?t=1" ends in ".mpd".
bool pathEndsWith(const std::string& url, const char* suffix) {
    const QUrl parsed(QString::fromStdString(url));
    return parsed.isValid() && parsed.path().toLower().endsWith(QLatin1String(suffix));
}

// Without a check object every URL passes. A host that could not be resolved is reported as a
// connection error, so it reads as a network failure, and any other refusal as an unknown one.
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
    // Set before the await, so a second call made while the first is still closing returns at once
    // instead of releasing twice. That second call does not wait for the close to finish.
    disposed = true;
    if (!release) co_return;
    auto releasing = release();
    co_await releasing;
}

// State shared by the service and its running coroutines. It is held through a shared pointer so
// that a prepare or a close that is still suspended keeps the engine, the client and the list
// alive after the service itself is gone.
struct StreamProxyService::Impl {
    std::shared_ptr<ZelvikEngineClient> engine;
    std::shared_ptr<const OutsideAddressCheck> addressCheck;
    ApiClient http;
    std::vector<std::string> sessions;  // insertion order; at most the proxy's 32 in practice

    // Whether the player may open `url` itself: the engine's own origin, or one a test admitted.
    // Everything else is carried by an engine session whose every fetch the engine guards, so
    // that nothing a playlist names or a redirect points at reaches the player unchecked.
    bool opensDirectly(const std::string& url) const {
        // With no address check nothing counts as admitted, so every outside stream then needs an
        // engine to carry it.
        return addressCheck && addressCheck->isAdmitted(QUrl(QString::fromStdString(url)));
    }

    // The stream can be carried: an engine runs, and it fetches only http(s).
    void requireCarrier(const std::string& url) const {
        // Tested before the scheme, and callers rely on it: once this function returns,
        // impl->engine is not null and openCarrier may use it.
        if (!engine)
            refuseStream(url, StreamRefusal::unsafe, "no media engine to carry it, and the player would fetch it unchecked");
        const QString scheme = QUrl(QString::fromStdString(url)).scheme().toLower();
        if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
            refuseStream(url, StreamRefusal::unsafe, "only http and https streams are carried by the media engine");
    }

    // Returns whether the id was still tracked. Find and erase run with no suspension between
    // them, so of several closers one gets true and the others see that the work is taken.
    bool forget(const std::string& id) {
        auto it = std::find(sessions.begin(), sessions.end(), id);
        if (it == sessions.end()) return false;
        sessions.erase(it);
        return true;
    }

    void track(const std::string& id) {
        // Keeps each id once. A carried playlist is tracked when its session opens and again when
        // the finished stream is wrapped, and one forget must be enough to remove it.
        if (std::find(sessions.begin(), sessions.end(), id) == sessions.end()) sessions.push_back(id);
    }
};

namespace {

// Limits for the client that fetches playlists and that explainFailure uses for its probes. The
// size and deadline limits bound a reply that keeps arriving, which a timeout on a stall would not
// end.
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
    // A session already closed another way is left alone, so a stream's release and the service's
    // dispose can both run for the same id.
    if (!impl->forget(id)) co_return;
    auto closing = closeQuietly(impl, id);
    co_await closing;
}

QCoro::Task<> closeQuietly(std::shared_ptr<StreamProxyService::Impl> impl, std::string id) {
    // Forgotten before the engine is asked, so a release that runs during the await finds nothing
    // left to close. The id stays forgotten even when the close fails. Without an engine this is
    // the whole effect.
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
    // The lock keeps Impl alive until the close has finished. When the service and its coroutines
    // are already gone, the release does nothing.
    std::shared_ptr<StreamProxyService::Impl> impl = weak.lock();
    if (!impl) co_return;
    auto closing = closeTracked(impl, id);
    co_await closing;
}

std::shared_ptr<PreparedPlayableStream> tracked(const std::shared_ptr<StreamProxyService::Impl>& impl,
                                                std::string url, engine_binding::Headers headers, std::string id) {
    // Tracked before the stream is built, so the session is on the list by the time anyone can
    // dispose the stream.
    impl->track(id);
    auto stream = std::make_shared<PreparedPlayableStream>();
    stream->url = std::move(url);
    stream->headers = std::move(headers);
    stream->sessionId = id;
    // The weak pointer keeps a stream that the player still holds from prolonging the service's
    // state. releaseSession takes both values by copy, so its coroutine does not depend on this
    // closure staying alive.
    stream->release = [weak = std::weak_ptr<StreamProxyService::Impl>(impl), id] { return releaseSession(weak, id); };
    return stream;
}

// A stream without a session: sessionId and release stay empty, so its dispose merely sets the
// flag and explainFailure has nothing to ask about.
std::shared_ptr<PreparedPlayableStream> upstream(std::string url, engine_binding::Headers headers) {
    auto stream = std::make_shared<PreparedPlayableStream>();
    stream->url = std::move(url);
    stream->headers = std::move(headers);
    return stream;
}

// An engine session carrying `url`: an HLS session, or a relay. The engine refuses an address
// its guard would refuse, and that is the stream's refusal.
QCoro::Task<engine_binding::ProxySessionHandle> openCarrier(std::shared_ptr<StreamProxyService::Impl> impl,
                                                            std::string url, engine_binding::Headers headers,
                                                            bool hls) {
    // Requires a non-null engine, which callers ensure through requireCarrier or their own test.
    // The URL is passed on as a copy because the refusal below still needs it.
    try {
        if (hls) {
            auto opening = impl->engine->prepareHlsSession(url, std::move(headers));
            co_return co_await opening;
        }
        auto opening = impl->engine->prepareMp4Stream(url, std::move(headers));
        co_return co_await opening;
    } catch (const engine_binding::ZelvikEngineException& e) {
        // Compares the whole text, unlike guardRefused, which accepts it as a prefix of a reply
        // body. Any other engine failure goes on to the caller unchanged; a match leaves the try
        // block and becomes a refusal naming the upstream URL.
        if (std::string_view(e.what()) != kGuardRefusal) throw;
    }
    refuseStream(url, StreamRefusal::blockedAddress, "the media engine's address guard refused its address");
}

// The first URI line of a playlist, or nothing.
std::optional<QString> firstUri(const QByteArray& body) {
    // A body that does not start with the playlist marker is taken as media and yields nothing.
    // Trimming drops the carriage return of CRLF files: "#EXTM3U\r\n#EXTINF:4,\r\nseg1.ts\r\n"
    // gives "seg1.ts".
    if (!body.startsWith("#EXTM3U")) return std::nullopt;
    for (const QByteArray& raw : body.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (!line.isEmpty() && !line.startsWith('#')) return QString::fromUtf8(line);
    }
    return std::nullopt;
}

}  // namespace

// An exception_ptr reveals its type only when thrown again, so it is rethrown and caught here. A
// null pointer throws nothing, and both it and any other exception type give no reason.
std::optional<StreamRefusal> streamRefusalOf(std::exception_ptr failure) {
    try {
        if (failure) std::rethrow_exception(failure);
    } catch (const StreamRefused& e) {
        return e.reason;
    } catch (...) {
    }
    return std::nullopt;
}

StreamProxyService::StreamProxyService(std::shared_ptr<ZelvikEngineClient> engine,
                                       std::shared_ptr<const OutsideAddressCheck> addressCheck)
    : m_impl(std::make_shared<Impl>(Impl{std::move(engine), std::move(addressCheck), ApiClient(playlistClientOptions()), {}})) {}

// The destructor itself closes no session, since closing has to be awaited; dispose is the call
// that does it and belongs before this.
StreamProxyService::~StreamProxyService() = default;

std::vector<std::string> StreamProxyService::sessions() const { return m_impl->sessions; }

// Runs in one of three ways. An outside URL without a session opens a carrier and calls this
// function again on the carrier's local URL. With no engine, the URL is checked and handed over as
// it is. Otherwise the playlist is fetched, transformed and installed through the engine.
QCoro::Task<std::shared_ptr<PreparedPlayableStream>> StreamProxyService::prepareHlsStream(
    std::string url, engine_binding::Headers headers, std::function<std::string(std::string)> transform,
    std::optional<std::string> sessionId) {
    std::shared_ptr<Impl> impl = m_impl;
    requireSendableHeaders(url, headers);
    // An empty id means no session. Left in place, it would skip the carrying below and be passed
    // to the engine as if it named one.
    if (sessionId && sessionId->empty()) sessionId.reset();
    if (!sessionId && !impl->opensDirectly(url)) {
        // Carried: an engine session serves the upstream playlist with its URIs on the proxy, and
        // the transformed playlist is installed in that session like a resolver's.
        impl->requireCarrier(url);
        auto opening = openCarrier(impl, url, headers, true);
        const engine_binding::ProxySessionHandle carrier = co_await opening;
        // Tracked at once, before the steps that can fail, because closeTracked below acts only on
        // ids it finds in the list.
        impl->track(carrier.sessionId);
        // A co_await is not allowed inside a catch handler, so the failure is kept here, the
        // session closed after the handlers, and the exception raised again last.
        std::exception_ptr failure;
        try {
            // Passing the session id is what keeps this second call from opening another carrier.
            // The headers are empty because the upstream's were given to the session, and the
            // stream handed to the player therefore carries none either.
            auto preparing = prepareHlsStream(carrier.localUrl, {}, std::move(transform), carrier.sessionId);
            co_return co_await preparing;
        } catch (const ApiException& e) {
            // The proxy's 403 concerns the local URL; it is replaced by a refusal naming the
            // upstream URL the caller asked for. Other API failures keep their own exception.
            failure = guardRefused(e) ? std::make_exception_ptr(refusal(url, StreamRefusal::blockedAddress,
                                                                        "the media engine's address guard refused a request it leads to"))
                                      : std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        auto closing = closeTracked(impl, carrier.sessionId);
        co_await closing;
        std::rethrow_exception(failure);
    }
    if (!impl->engine) {
        // Here the player fetches the URL itself, so the address is checked once before it is
        // handed over.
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
    // An empty transform leaves the playlist as fetched.
    if (transform) text = transform(std::move(text));
    // With a session id the text replaces what that session serves; without one the engine opens a
    // new session. The handle's id is used from here on, so both cases are tracked alike.
    auto preparing = impl->engine->preparePlaylistRewrite(std::move(text), std::move(sessionId));
    const engine_binding::ProxySessionHandle handle = co_await preparing;
    co_return tracked(impl, handle.localUrl, std::move(headers), handle.sessionId);
}

QCoro::Task<std::shared_ptr<PreparedPlayableStream>> StreamProxyService::prepareLiveHlsStream(
    std::string url, engine_binding::Headers headers) {
    std::shared_ptr<Impl> impl = m_impl;
    requireSendableHeaders(url, headers);
    // Tested before the format, so an admitted ".mpd" URL is handed over, while the same path on
    // an outside origin is refused.
    if (impl->opensDirectly(url)) co_return upstream(std::move(url), std::move(headers));
    // A channel is opened as HLS whatever its form: a DASH manifest would only fail there.
    if (pathEndsWith(url, ".mpd")) refuseStream(url, StreamRefusal::format, "DASH manifests are not carried by the media engine");
    // Comes after the DASH test, so an outside manifest is reported as a format problem even when
    // there is no engine.
    impl->requireCarrier(url);
    auto opening = openCarrier(impl, url, std::move(headers), true);
    const engine_binding::ProxySessionHandle handle = co_await opening;
    co_return tracked(impl, handle.localUrl, {}, handle.sessionId);
}

QCoro::Task<std::shared_ptr<PreparedPlayableStream>> StreamProxyService::prepareMp4Stream(
    std::string url, engine_binding::Headers headers) {
    std::shared_ptr<Impl> impl = m_impl;
    requireSendableHeaders(url, headers);
    const bool direct = impl->opensDirectly(url);
    if (!direct) {
        if (pathEndsWith(url, ".mpd")) refuseStream(url, StreamRefusal::format, "DASH manifests are not carried by the media engine");
        if (pathEndsWith(url, ".m3u8")) {
            // The callee repeats the header check and the admission test with the same outcome,
            // and then opens an HLS session instead of a relay.
            auto carrying = prepareLiveHlsStream(std::move(url), std::move(headers));
            co_return co_await carrying;
        }
        impl->requireCarrier(url);
    }
    // An outside stream always enters here, because requireCarrier has established that the engine
    // exists. What falls through is admitted: there is no engine, or the path is something like
    // "/a.webm" that needs no relay.
    if (impl->engine && (!direct || isProxiableMp4Url(url))) {
        // The upstream headers travel inside the session; the engine guards the upstream itself.
        auto opening = openCarrier(impl, url, std::move(headers), false);
        const engine_binding::ProxySessionHandle handle = co_await opening;
        co_return tracked(impl, handle.localUrl, {}, handle.sessionId);
    }
    auto checking = requireFetchable(impl->addressCheck, url);
    co_await checking;
    co_return upstream(std::move(url), std::move(headers));
}

// Not a coroutine, so a refusal is thrown straight from the call and not when a task is awaited.
std::shared_ptr<PreparedPlayableStream> StreamProxyService::prepareDashStream(std::string url,
                                                                              engine_binding::Headers headers) {
    requireSendableHeaders(url, headers);
    if (!m_impl->opensDirectly(url)) refuseStream(url, StreamRefusal::format, "DASH manifests are not carried by the media engine");
    return upstream(std::move(url), std::move(headers));
}

QCoro::Task<std::optional<StreamRefusal>> StreamProxyService::explainFailure(
    std::shared_ptr<const PreparedPlayableStream> stream) {
    std::shared_ptr<Impl> impl = m_impl;
    if (!stream || !stream->sessionId || !impl->engine) co_return std::nullopt;
    // The master, a variant and a segment at most: the first of each, as the player asks first.
    QString next = QString::fromStdString(stream->url);
    // For a master playlist the three rounds ask for the master, its first variant and that
    // variant's first segment. If the third reply is still a playlist, the search ends without an
    // answer.
    for (int depth = 0; depth < 3; ++depth) {
        RequestOptions request;
        request.path = next;
        request.addressCheck = impl->addressCheck;
        // Only to tell the user why; the player has waited already.
        request.deadline = std::chrono::seconds(5);
        // A media file's first bytes tell as well as all of it.
        const bool playlist = QUrl(next).path().endsWith(QLatin1String(".m3u8"));
        // Asks for the first 1024 bytes, which is enough to learn whether the guard answers with
        // its 403.
        if (!playlist) request.headers.emplace_back("Range", "bytes=0-1023");
        try {
            auto fetching = impl->http.fetch(std::move(request));
            const ApiResponse response = co_await fetching;
            const auto uri = playlist ? firstUri(response.body) : std::nullopt;
            // A reply that came through and names nothing further was not refused: a media file,
            // or a playlist without a URI line.
            if (!uri) co_return std::nullopt;
            // Resolved against the reply's own URL, so relative names work: "v1/index.m3u8" in
            // "/s/master.m3u8" becomes "/s/v1/index.m3u8". Assigned last, so that on a failure
            // next still holds the URL that failed, which the log line prints.
            next = response.url.resolved(QUrl(*uri)).toString();
        } catch (const ApiException& e) {
            // Timeouts, other statuses and the like say nothing about the guard, so they give no
            // reason.
            if (!guardRefused(e)) co_return std::nullopt;
            engineLog("[stream_proxy] stream refused: the media engine's address guard refused a request it leads to "
                      "(local " + next.toStdString() + ")");
            co_return StreamRefusal::blockedAddress;
        }
    }
    co_return std::nullopt;
}

std::shared_ptr<PreparedPlayableStream> StreamProxyService::adoptEngineSession(std::string url,
                                                                               engine_binding::Headers headers,
                                                                               std::string sessionId) {
    // Adopting the same id twice leaves one entry in the list: the first of the two streams to be
    // disposed closes the session, and the other's release finds nothing.
    return tracked(m_impl, std::move(url), std::move(headers), std::move(sessionId));
}

QCoro::Task<> StreamProxyService::updatePlaylistBody(std::string body, std::string sessionId) {
    std::shared_ptr<Impl> impl = m_impl;
    if (!impl->engine) throw std::logic_error("zelvik_engine is not initialized on this platform");
    // The session is not added to the tracked list here, and the returned handle is dropped
    // because the local URL stays the same.
    auto preparing = impl->engine->preparePlaylistRewrite(std::move(body), std::move(sessionId));
    co_await preparing;
}

QCoro::Task<> StreamProxyService::closeSessionQuietly(std::string sessionId) {
    // Asks the engine to close the id even when the service does not track it, which a stream's
    // release would not do.
    auto closing = closeQuietly(m_impl, std::move(sessionId));
    co_await closing;
}

QCoro::Task<> StreamProxyService::dispose() {
    std::shared_ptr<Impl> impl = m_impl;
    // Works on a copy because closeTracked erases from the list, and because other code may run
    // during each await. An id closed in the meantime is skipped by closeTracked.
    const std::vector<std::string> ids = impl->sessions;
    for (const std::string& id : ids) {
        auto closing = closeTracked(impl, id);
        co_await closing;
    }
}

}  // namespace zelvik::app

/*
 * Sends HTTP requests over Qt's network stack as coroutines and gives back either a reply or an
 * ApiException. A call enters at fetch, which lays the request over the client's defaults and
 * passes it to send. There each redirect hop is checked, given its share of the one deadline and
 * carried by exchange. A hop's failure comes back as a value in HopResult, and send turns it into
 * the exception. fetch then offers that exception to the interceptors in the order they were
 * added, until one supplies a reply. The merge has to come first, because send takes its
 * time-outs, size limit and deadline from the request alone.
 */
#include "core/api/api_client.hpp"

#include "core/api/reply_watch.hpp"

#include "core/net/outside_address_check.hpp"
#include "core/net/request_safety.hpp"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <qcoro/qcorosignal.h>

#include <algorithm>

namespace zelvik::app {

namespace {

using std::chrono::milliseconds;

// Header names compare without regard to ASCII case. The lengths are compared first, so "Content"
// does not match "Content-Type".
bool sameName(const QByteArray& a, std::string_view b) {
    return a.size() == static_cast<qsizetype>(b.size()) &&
           qstrnicmp(a.constData(), b.data(), static_cast<size_t>(a.size())) == 0;
}

// Qt's own reply errors for an answered request (4xx and 5xx statuses).
// Qt's errors for a reply that came with an HTTP error status (it files 400 under the protocol
// errors), so the status and body reach the caller.
bool isStatusError(QNetworkReply::NetworkError error) {
    // Qt numbers the errors it derives from 4xx statuses from 201 and those from 5xx statuses from
    // 401. A 404 arrives as 203 (content not found) and counts as answered, while a refused
    // connection is 1 and does not.
    const int code = static_cast<int>(error);
    return (code >= 201 && code <= 299) || (code >= 401 && code <= 499) ||
           error == QNetworkReply::ProtocolInvalidOperationError;
}

// RemoteHostClosedError is left out because it can also come after the request has gone out.
// exchange counts it as a connection failure only while its watch is still in the connecting
// phase.
bool isConnectFailure(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

// QUrl stores the scheme in lower case, so the comparison needs no case folding. An address
// without a host is refused here, before any request is built from it.
bool isHttpUrl(const QUrl& url) {
    return url.isValid() && !url.host().isEmpty() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"));
}

QString queryValueText(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return value.toString();
}

// Key and value are both percent-encoded, so a separator inside them cannot split the pair: key
// "q" with value "a&b c" becomes q=a%26b%20c.
void appendQuery(QByteArray& query, const QString& key, const QVariant& value) {
    if (!query.isEmpty()) query += '&';
    query += QUrl::toPercentEncoding(key);
    query += '=';
    query += QUrl::toPercentEncoding(queryValueText(value));
}

QByteArray encodeQuery(const QueryParameters& parameters) {
    QByteArray query;
    for (const auto& [key, value] : parameters) {
        const int type = value.typeId();
        // A list becomes one pair per element under the same key: ids with 1 and 2 gives
        // ids=1&ids=2. An empty list adds nothing, not even the key.
        if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
            for (const QVariant& element : value.toList()) appendQuery(query, key, element);
        } else {
            appendQuery(query, key, value);
        }
    }
    return query;
}

// The base URL joined with the path (one slash between them), and the query appended.
QUrl requestUrl(const QString& baseUrl, const QString& path, const QueryParameters& query) {
    QString address;
    // A path that is already a full address replaces the base URL. The query parameters are still
    // appended to it below.
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))) {
        address = path;
    } else if (path.isEmpty()) {
        address = baseUrl;
    } else {
        // "base/" with "/list" drops one slash and "base" with "list" gains one, so both give
        // "base/list". With exactly one slash present, or an empty base, the two are joined as
        // they stand.
        const bool baseSlash = baseUrl.endsWith(QLatin1Char('/'));
        const bool pathSlash = path.startsWith(QLatin1Char('/'));
        if (baseSlash && pathSlash) address = baseUrl + path.mid(1);
        else if (!baseSlash && !pathSlash && !baseUrl.isEmpty()) address = baseUrl + QLatin1Char('/') + path;
        else address = baseUrl + path;
    }
    // Strict parsing leaves a malformed address invalid instead of repairing it, and send then
    // rejects it through isHttpUrl.
    QUrl url(address, QUrl::StrictMode);
    const QByteArray encoded = encodeQuery(query);
    if (!encoded.isEmpty()) {
        // A query already in the address is kept in front: "list?page=2" with sort=x becomes
        // page=2&sort=x. It is read fully encoded, so an escaped "&" in it stays escaped. Keys are
        // not matched up here, so one present in both places is sent twice.
        QByteArray full = url.query(QUrl::FullyEncoded).toLatin1();
        if (!full.isEmpty()) full += '&';
        full += encoded;
        url.setQuery(QString::fromLatin1(full), QUrl::StrictMode);
    }
    return url;
}

// What one exchange gave: a reply, or the kind of failure.
struct HopResult {
    // When set, send throws with this kind and the message, and the other fields are not read.
    std::optional<ApiErrorKind> failure;
    std::string message;
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;
};

// Settles a reply at its head, or at its first body bytes, by aborting it once they are kept.
struct PartialRead {
    // Set before the reply is aborted, so that exchange can tell this deliberate end from a real
    // failure.
    bool settled = false;
    // The head is taken once, at the first metaDataChanged that has a status. Later signals must
    // not append the headers again.
    bool headRead = false;
    bool wantsBody = false;
    int status = 0;
    HttpHeaders headers;
    QByteArray body;

    // The connections hold a pointer to this object, so the context must be destroyed no later
    // than it is. If the body is wanted but the reply ends without a byte, nothing settles here
    // and exchange reads the finished reply in the ordinary way.
    void watch(QNetworkReply* reply, const std::function<bool(int, const HttpHeaders&)>& wanted, QObject& context) {
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, [this, reply, wanted] {
            const QVariant code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (settled || headRead || !code.isValid()) return;
            headRead = true;
            status = code.toInt();
            for (const auto& [name, value] : reply->rawHeaderPairs()) headers.emplace_back(name, value);
            // A redirect's head is all its hop needs.
            const bool redirect = isRedirectStatus(status) && reply->hasRawHeader("location");
            wantsBody = !redirect && wanted(status, headers);
            // Bytes may already be waiting at this point, and then the reply settles at once.
            // Otherwise the next readyRead does it. Either way the body kept is only what had
            // arrived by then, not the whole reply.
            if (!wantsBody || reply->bytesAvailable() > 0) settle(reply);
        });
        QObject::connect(reply, &QNetworkReply::readyRead, &context, [this, reply] {
            if (!settled && headRead && wantsBody) settle(reply);
        });
    }

private:
    void settle(QNetworkReply* reply) {
        if (wantsBody) body = reply->readAll();
        settled = true;
        // Not from inside the reply's own signal: it may still be reporting the status.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }
};

// Lets the reply go with exchange's frame, however that ends, and aborts a transfer still running.
// Deletion is deferred because the coroutine may be ending inside one of the reply's own signals.
struct ReplyDeleter {
    void operator()(QNetworkReply* reply) const {
        if (!reply->isFinished()) reply->abort();
        reply->deleteLater();
    }
};

}  // namespace

// Gives a copy of the first match and ignores later fields of the same name. None means the header
// is absent, which differs from a header with an empty value.
std::optional<QByteArray> headerValue(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (sameName(key, name)) return value;
    return std::nullopt;
}

// Replaces the first match where it stands and keeps the spelling already there: putting
// "content-type" over "Content-Type" changes only the value. A new name goes to the end.
void putHeader(HttpHeaders& headers, QByteArray name, QByteArray value) {
    const std::string_view view(name.constData(), static_cast<size_t>(name.size()));
    for (auto& [key, existing] : headers) {
        if (sameName(key, view)) {
            existing = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

// No deadline, or one of zero or less, means no limit and gives none. Otherwise the result can be
// zero or negative once the time has passed, so callers have to test for that. With 30000 ms
// allowed and a start 12000 ms ago, 18000 ms are left. Without a start time the whole deadline is
// still left.
std::optional<milliseconds> deadlineLeft(const RequestOptions& request) {
    if (!request.deadline || request.deadline->count() <= 0) return std::nullopt;
    const auto started = request.startedAt.value_or(std::chrono::steady_clock::now());
    return *request.deadline - std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
}

const char* apiErrorKindName(ApiErrorKind kind) {
    switch (kind) {
    case ApiErrorKind::connectionTimeout: return "connectionTimeout";
    case ApiErrorKind::sendTimeout: return "sendTimeout";
    case ApiErrorKind::receiveTimeout: return "receiveTimeout";
    case ApiErrorKind::badCertificate: return "badCertificate";
    case ApiErrorKind::badResponse: return "badResponse";
    case ApiErrorKind::cancel: return "cancel";
    case ApiErrorKind::connectionError: return "connectionError";
    case ApiErrorKind::unknown: return "unknown";
    }
    // Reached only by a value outside the enumerators, for instance one cast from a number.
    return "unknown";
}

std::shared_ptr<CancelToken> CancelToken::create() {
    return std::shared_ptr<CancelToken>(new CancelToken());
}

void CancelToken::cancel(const QString& reason) {
    // The first call wins: a later one neither changes the reason nor emits again. The flag and
    // reason are set before the signal, so the slots it reaches can read both.
    if (m_cancelled) return;
    m_cancelled = true;
    m_reason = reason;
    Q_EMIT cancelled();
}

// The data sits behind a shared pointer, so copies of the exception, such as the one fetch keeps,
// share one request and response instead of duplicating the body.
ApiException::ApiException(ApiErrorKind kind, std::string message, RequestOptions request,
                           std::optional<ApiResponse> response)
    : m_data(std::make_shared<Data>(Data{kind, std::move(message), std::move(request), std::move(response)})) {}

// The state shared by an ApiClient, the clients locked from its Weak handles and the fetches in
// flight. It lives until the last of them lets go.
struct ApiClient::Impl {
    explicit Impl(ClientOptions o) : options(std::move(o)) {}

    // The request as it is sent: the base headers and query under the request's own, the base
    // time-outs where the request has none.
    RequestOptions merge(RequestOptions request) const {
        // The base headers go in first and the request's are put over them, so on a clash the
        // request wins whatever the letter case. A name given twice within the request keeps only
        // its last value.
        HttpHeaders headers = options.headers;
        for (auto& [name, value] : request.headers) putHeader(headers, std::move(name), std::move(value));
        request.headers = std::move(headers);
        QueryParameters query = options.queryParameters;
        for (auto& [key, value] : request.queryParameters) {
            // Keys match exactly, with case. A base page=1 with a request page=3 sends page=3 in
            // the base's position. A key repeated within the request also overwrites itself, so
            // several values for one key must be passed as a list.
            auto it = std::find_if(query.begin(), query.end(), [&](const auto& p) { return p.first == key; });
            if (it != query.end()) it->second = std::move(value);
            else query.emplace_back(std::move(key), std::move(value));
        }
        request.queryParameters = std::move(query);
        // Only unset values are filled in. An explicit zero deadline therefore survives the merge,
        // and deadlineLeft reads it as no limit.
        if (!request.connectTimeout) request.connectTimeout = options.connectTimeout;
        if (!request.sendTimeout) request.sendTimeout = options.sendTimeout;
        if (!request.receiveTimeout) request.receiveTimeout = options.receiveTimeout;
        if (!request.maxReplyBytes) request.maxReplyBytes = options.maxReplyBytes;
        if (!request.deadline) request.deadline = options.deadline;
        // send compares the method with "GET" and "HEAD" in upper case, so a lower-case "get"
        // would otherwise lose its redirects.
        request.method = request.method.toUpper();
        return request;
    }

    // `endpoint`: where to connect in place of the URL's host, none to connect as it stands.
    QCoro::Task<HopResult> exchange(QByteArray method, QUrl url, std::optional<Endpoint> endpoint, HttpHeaders headers,
                                    std::optional<QByteArray> body, RequestOptions request,
                                    std::optional<milliseconds> left) {
        QNetworkRequest qt(url);
        // Qt must not follow redirects itself: send has to check each new address, judge the
        // target and count the hops.
        qt.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // The manager is shared by all calls of the client. With cookies, stored logins and the
        // cache switched off, one request leaves nothing behind that changes another, and just the
        // headers given here decide what is sent.
        qt.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        qt.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        qt.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
        qt.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        qt.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        // Zero turns Qt's own transfer time-out off. The limits handed to ReplyWatch below apply
        // instead.
        qt.setTransferTimeout(0);
        for (const auto& [name, value] : headers) qt.setRawHeader(name, value);
        if (endpoint) pinRequest(qt, url, *endpoint);

        std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
            body ? manager.sendCustomRequest(qt, method, *body) : manager.sendCustomRequest(qt, method));
        // A download's sink takes any size; a body held here is limited.
        ReplyWatch watch(reply.get(), ReplyLimits{request.connectTimeout, request.sendTimeout, request.receiveTimeout, left,
                                                  request.bodySink ? std::nullopt : request.maxReplyBytes,
                                                  request.cancelToken});
        PartialRead partial;
        // Declared after partial and the reply, so it is destroyed before both. That drops the
        // connections into partial before ReplyDeleter can abort the reply and raise more signals.
        QObject partialContext;
        if (request.partialBody) partial.watch(reply.get(), request.partialBody, partialContext);
        // A download: the accepted reply's body goes to the sink as it arrives.
        QObject streamContext;
        bool sinkFailed = false;
        // Tells whether the body belongs to the sink: the status must be known, must not be a
        // redirect to be followed, and must pass the same acceptance rule as in send. For a 404,
        // by default, the bytes stay in the reply and travel with the exception, so an error page
        // does not end up in the download.
        auto streaming = [&request, raw = reply.get()] {
            const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid()) return false;
            const int code = status.toInt();
            if (request.followRedirects && isRedirectStatus(code)) return false;
            return request.validateStatus ? request.validateStatus(code) : code >= 200 && code < 300;
        };
        if (request.bodySink) {
            QObject::connect(reply.get(), &QNetworkReply::readyRead, &streamContext, [&, raw = reply.get()] {
                if (sinkFailed || !streaming()) return;
                if (!request.bodySink(raw->readAll())) {
                    // Set before the abort, which ends the reply with an error of its own. The
                    // flag also keeps further data from the sink and selects the right message
                    // after the wait.
                    sinkFailed = true;
                    raw->abort();
                }
            });
        }
        if (request.onReceiveProgress) {
            // Qt reports the byte count as the total once a reply without a length has ended;
            // the total stays unknown (-1) unless the response gave one.
            QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &streamContext,
                             [&, raw = reply.get()](qint64 received, qint64 total) {
                                 if (!raw->hasRawHeader("Content-Length")) total = -1;
                                 if (streaming()) request.onReceiveProgress(received, total);
                             });
        }
        // A reply that has already finished will not emit the signal again, and waiting for it
        // would never end.
        if (!reply->isFinished()) {
            auto finishing = qCoro(reply.get(), &QNetworkReply::finished);
            co_await finishing;
        }

        HopResult result;
        // The order of these checks matters. Settling early and a failed sink both abort the
        // reply, which leaves a cancellation error on it, so they are recognised before that error
        // is looked at.
        if (partial.settled) {
            result.statusCode = partial.status;
            result.headers = std::move(partial.headers);
            result.body = std::move(partial.body);
            co_return result;
        }
        if (sinkFailed) {
            result.failure = ApiErrorKind::unknown;
            result.message = "writing the reply body failed";
            co_return result;
        }
        if (watch.stopped()) {
            result.failure = watch.stopped();
            result.message = watch.message();
            co_return result;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const QNetworkReply::NetworkError error = reply->error();
        // A status alone is not enough. A 404 carries a status error and is returned as a reply,
        // but a connection lost halfway through a 200 has a status and a different error, and
        // falls through to the failures below.
        if (status.isValid() && (error == QNetworkReply::NoError || isStatusError(error))) {
            result.statusCode = status.toInt();
            for (const auto& [name, value] : reply->rawHeaderPairs()) result.headers.emplace_back(name, value);
            result.body = reply->readAll();
            // Bytes left over after the last readyRead still go to the sink. The exchange empties
            // the result, so a completed download comes back with an empty body.
            if (request.bodySink && streaming() && !result.body.isEmpty()) {
                if (!request.bodySink(std::exchange(result.body, {}))) {
                    result.failure = ApiErrorKind::unknown;
                    result.message = "writing the reply body failed";
                }
            }
            co_return result;
        }
        result.message = reply->errorString().toStdString();
        if (error == QNetworkReply::SslHandshakeFailedError) {
            result.failure = ApiErrorKind::badCertificate;
        } else if (isConnectFailure(error) ||
                   (error == QNetworkReply::RemoteHostClosedError && watch.phase() == ReplyWatch::Phase::connecting)) {
            // A connection that never carried the request: safe to repeat whatever the method.
            result.failure = ApiErrorKind::connectionError;
        } else {
            result.failure = ApiErrorKind::unknown;
        }
        co_return result;
    }

    QCoro::Task<ApiResponse> send(RequestOptions request) {
        // Stamped only when missing, so a request sent again with its earlier start keeps using up
        // the same deadline.
        if (!request.startedAt) request.startedAt = std::chrono::steady_clock::now();
        QUrl url = requestUrl(options.baseUrl, request.path, request.queryParameters);
        if (!isHttpUrl(url)) throw ApiException(ApiErrorKind::unknown, "request address is not an http(s) URL", request);
        // Headers, method and body are worked on as copies. A redirect may change them, while the
        // request reported in responses and exceptions stays as it was merged.
        HttpHeaders headers = request.headers;
        if (request.body && !headerValue(headers, "content-type"))
            putHeader(headers, "Content-Type",
                      request.contentType.isEmpty() ? QByteArray("application/json; charset=utf-8") : request.contentType);
        // One pass both rejects a malformed field before anything is sent and notes whether some
        // header carries credentials, which judgeRedirect needs for every later hop.
        bool credentials = false;
        for (const auto& [name, value] : headers) {
            const std::string_view n(name.constData(), static_cast<size_t>(name.size()));
            if (auto problem = headerFieldProblem(n, std::string_view(value.constData(), static_cast<size_t>(value.size()))))
                throw ApiException(ApiErrorKind::unknown, *problem, request);
            credentials = credentials || isCredentialHeader(n);
        }
        // A token cancelled earlier does not emit its signal again, so its state is tested here
        // before any connection is made.
        if (request.cancelToken && request.cancelToken->isCancelled())
            throw ApiException(ApiErrorKind::cancel, ReplyWatch::cancelMessage(*request.cancelToken), request);

        QByteArray method = request.method;
        std::optional<QByteArray> body = request.body;
        auto left = [&request] { return deadlineLeft(request); };
        // Each pass is one hop, and the loop ends only by returning or throwing. The counter holds
        // the redirects already followed.
        for (int redirects = 0;; ++redirects) {
            std::optional<Endpoint> endpoint;
            // This runs for every hop, so a redirect target gets the same check as the first
            // address. The endpoint it returns is where exchange connects, which ties the
            // connection to the address that was checked.
            if (request.addressCheck) {
                auto checking = request.addressCheck->checkHop(url);
                CheckedHop checked = co_await checking;
                endpoint = std::move(checked.endpoint);
                if (const std::optional<AddressRefusal>& refusal = checked.refusal) {
                    // A name that did not resolve means no connection was made, so it is reported
                    // like other connection failures. Other refusals are not network trouble and
                    // get the general kind.
                    const bool unresolved = refusal->kind == AddressRefusal::Kind::unresolved;
                    throw ApiException(unresolved ? ApiErrorKind::connectionError : ApiErrorKind::unknown,
                                       refusal->message, request);
                }
            }
            // Measured after the address check, whose time counts too, and anew for each hop, so a
            // chain of redirects shares one deadline. A spent deadline stops here without opening
            // a connection.
            const std::optional<milliseconds> remaining = left();
            if (remaining && remaining->count() <= 0)
                throw ApiException(ApiErrorKind::connectionTimeout, "connection timed out (the request's deadline passed)",
                                   request);
            auto exchanging = exchange(method, url, endpoint, headers, body, request, remaining);
            HopResult hop = co_await exchanging;
            if (hop.failure) throw ApiException(*hop.failure, hop.message, request);

            ApiResponse response{hop.statusCode, std::move(hop.headers), std::move(hop.body), url, request};
            // GET and HEAD follow any redirect status. Other methods follow only 303, which asks
            // for the result to be fetched separately. A POST answered with 307 is not repeated:
            // it goes on to the status check and by default fails as badResponse, with the reply
            // attached.
            const bool followable = method == "GET" || method == "HEAD" ? isRedirectStatus(response.statusCode)
                                                                        : response.statusCode == 303;
            const auto location = response.header("location");
            if (request.followRedirects && followable && location) {
                // A relative location is resolved against the current hop, not the first address:
                // "b" received from /v1/a leads to /v1/b.
                const QUrl target = url.resolved(QUrl(QString::fromUtf8(*location)));
                // Refusing throws and following loops. With any other verdict the redirect is
                // treated as the final reply and goes to the status check below.
                const RedirectVerdict verdict = judgeRedirect(url, target, credentials);
                if (verdict == RedirectVerdict::refuse)
                    throw ApiException(ApiErrorKind::unknown, "redirect refused", request, std::move(response));
                if (verdict == RedirectVerdict::follow) {
                    // With a limit of 5, the sixth redirect finds the counter at 5 and throws.
                    // With a limit of 0 the first one already does.
                    if (redirects >= request.maxRedirects)
                        throw ApiException(ApiErrorKind::unknown, "too many redirects", request, std::move(response));
                    // After a 303 the next hop is a plain GET without a body, so the Content-Type
                    // that described the body goes as well. HEAD stays HEAD, and the other headers
                    // are sent on.
                    if (response.statusCode == 303 && method != "HEAD") {
                        method = "GET";
                        body.reset();
                        headers.erase(std::remove_if(headers.begin(), headers.end(),
                                                     [](const auto& h) { return sameName(h.first, "content-type"); }),
                                      headers.end());
                    }
                    // The target brings its own query, and the request's parameters are not
                    // appended again.
                    url = target;
                    continue;
                }
            }
            // A validateStatus given by the caller replaces the 2xx rule entirely: it can accept a
            // 404 or reject a 204.
            const bool accepted = request.validateStatus ? request.validateStatus(response.statusCode)
                                                         : response.statusCode >= 200 && response.statusCode < 300;
            if (!accepted) {
                const std::string message = "HTTP status " + std::to_string(response.statusCode);
                throw ApiException(ApiErrorKind::badResponse, message, request, std::move(response));
            }
            co_return response;
        }
    }

    ClientOptions options;
    // Shared by all hops and calls, which lets Qt reuse open connections. Like any
    // QNetworkAccessManager, it must be used from the thread it belongs to.
    QNetworkAccessManager manager;
    std::vector<std::shared_ptr<Interceptor>> interceptors;
};

// Gives a client over the same state, or none once the last client and the last running fetch have
// gone.
std::optional<ApiClient> ApiClient::Weak::lock() const {
    if (auto impl = m_impl.lock()) return ApiClient(std::move(impl));
    return std::nullopt;
}

ApiClient::ApiClient(ClientOptions options) : m_impl(std::make_shared<Impl>(std::move(options))) {}

const ClientOptions& ApiClient::options() const { return m_impl->options; }

// Meant for holders that must not keep the client alive. An interceptor is owned by the client, so
// one holding a full ApiClient would form a cycle that is never freed.
ApiClient::Weak ApiClient::weak() const {
    Weak weak;
    weak.m_impl = m_impl;
    return weak;
}

void ApiClient::addInterceptor(std::shared_ptr<Interceptor> interceptor) {
    m_impl->interceptors.push_back(std::move(interceptor));
}

std::size_t ApiClient::interceptorCount() const { return m_impl->interceptors.size(); }

QCoro::Task<ApiResponse> ApiClient::fetch(RequestOptions request) {
    std::shared_ptr<Impl> impl = m_impl;  // keeps the manager and interceptors alive meanwhile
    RequestOptions merged = impl->merge(std::move(request));
    std::optional<ApiException> error;
    try {
        // Only an ApiException reaches the interceptors; any other exception leaves fetch
        // directly.
        auto sending = impl->send(merged);
        co_return co_await sending;
    } catch (const ApiException& e) {
        // Kept outside the handler because C++ does not allow co_await inside a catch block, and
        // the interceptors have to be awaited.
        error = e;
    }
    // Walks by index and rereads the size, because an interceptor added while this coroutine is
    // suspended may reallocate the vector. The pointer is copied for the same reason.
    for (std::size_t i = 0; i < impl->interceptors.size(); ++i) {
        std::shared_ptr<Interceptor> interceptor = impl->interceptors[i];
        std::optional<ApiResponse> settled;
        try {
            auto handling = interceptor->onError(*error);
            settled = co_await handling;
        } catch (const ApiException& e) {
            // An exception thrown by an interceptor replaces the current error, and the next
            // interceptor sees the new one. Returning none passes the error on unchanged.
            error = e;
            continue;
        }
        if (settled) co_return std::move(*settled);
    }
    // Nobody settled the call, so the caller gets the last error, which may differ from the one
    // send threw.
    throw *error;
}

// Not a coroutine itself: it fills in the request and returns fetch's task, which holds the
// request by value. The method stays at the default of RequestOptions.
QCoro::Task<ApiResponse> ApiClient::get(QString path, QueryParameters query, std::shared_ptr<CancelToken> cancelToken) {
    RequestOptions request;
    request.path = std::move(path);
    request.queryParameters = std::move(query);
    request.cancelToken = std::move(cancelToken);
    return fetch(std::move(request));
}

}  // namespace zelvik::app

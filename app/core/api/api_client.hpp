// The app's HTTP client for JSON services, over Qt's network stack: base and per-request
// options, a cancel token, error interceptors, connect/send/receive time-outs of our own and our
// own error kinds. Header fields are checked before sending; a request carrying credentials
// follows redirects only within its origin, and no request is redirected from https to http.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvik::app {

class OutsideAddressCheck;

// Header fields in order; names compare ignoring ASCII case.
using HttpHeaders = std::vector<std::pair<QByteArray, QByteArray>>;
// Query parameters in order; a list value (QVariantList, QStringList) is sent as repeated keys.
using QueryParameters = std::vector<std::pair<QString, QVariant>>;

// The value of the first field named `name`, ignoring case.
std::optional<QByteArray> headerValue(const HttpHeaders& headers, std::string_view name);
// Replaces the field named `name` (ignoring case) in place, or appends it.
void putHeader(HttpHeaders& headers, QByteArray name, QByteArray value);

enum class ApiErrorKind {
    connectionTimeout,
    sendTimeout,
    receiveTimeout,
    badCertificate,
    badResponse,  // a status the request's validator rejected
    cancel,
    connectionError,
    unknown,
};
const char* apiErrorKindName(ApiErrorKind kind);

// Cancels every request (and wait) that holds it; the holder gives a reason text.
class CancelToken : public QObject {
    Q_OBJECT
public:
    static std::shared_ptr<CancelToken> create();
    void cancel(const QString& reason = {});
    bool isCancelled() const { return m_cancelled; }
    const QString& reason() const { return m_reason; }
Q_SIGNALS:
    void cancelled();

private:
    CancelToken() = default;
    bool m_cancelled = false;
    QString m_reason;
};

struct RequestOptions {
    QByteArray method = "GET";
    QString path;  // appended to the base URL, or a whole http(s) address
    QueryParameters queryParameters;
    std::optional<QByteArray> body;
    HttpHeaders headers;
    QByteArray contentType;  // a body without a Content-Type field is sent as JSON
    std::function<bool(int)> validateStatus;  // none: 200-299 are answers
    std::optional<std::chrono::milliseconds> connectTimeout, sendTimeout, receiveTimeout;
    std::shared_ptr<CancelToken> cancelToken;
    QVariantMap extra;  // travels with the request inside the client, never sent
    bool followRedirects = true;
    int maxRedirects = 5;
    // For addresses taken from outside data: the first address and every redirect target must
    // pass it, or the request fails unsent (connectionError when the name has no addresses);
    // each hop connects to the address that passed, not to a second lookup of the name.
    std::shared_ptr<const OutsideAddressCheck> addressCheck;
    // When set, the request settles early: at the head of the last hop without its body when
    // this answers false for that head, else with the first body bytes received. The rest of the
    // body is not read. Statuses are validated as usual.
    std::function<bool(int status, const HttpHeaders& headers)> partialBody;
    // When set, the body of an accepted reply goes here piece by piece as it arrives (a
    // download), not into ApiResponse::body; answering false fails the request. Bodies of
    // redirects and rejected statuses are kept as usual.
    std::function<bool(const QByteArray& piece)> bodySink;
    // Bytes received so far and the total (0 or less when unknown), as they arrive.
    std::function<void(qint64 received, qint64 total)> onReceiveProgress;
    // The client's limits (ClientOptions) where these are none.
    std::optional<qint64> maxReplyBytes;
    std::optional<std::chrono::milliseconds> deadline;
    // When the request's first attempt began; set by the client. A repeat keeps it, so one
    // deadline covers every attempt.
    std::optional<std::chrono::steady_clock::time_point> startedAt;
};

// What remains of the request's deadline (zero or less once it has passed), none without one.
std::optional<std::chrono::milliseconds> deadlineLeft(const RequestOptions& request);

struct ApiResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;
    QUrl url;                // the address that answered, after redirects
    RequestOptions request;  // as sent, the client's base options merged in
    std::optional<QByteArray> header(std::string_view name) const { return headerValue(headers, name); }
};

// A failed request: its kind, a message, the request as sent and the reply when one came.
class ApiException : public std::exception {
public:
    ApiException(ApiErrorKind kind, std::string message, RequestOptions request,
                 std::optional<ApiResponse> response = std::nullopt);
    ApiErrorKind kind() const { return m_data->kind; }
    const char* what() const noexcept override { return m_data->message.c_str(); }
    const RequestOptions& request() const { return m_data->request; }
    const std::optional<ApiResponse>& response() const { return m_data->response; }

private:
    struct Data {
        ApiErrorKind kind;
        std::string message;
        RequestOptions request;
        std::optional<ApiResponse> response;
    };
    std::shared_ptr<const Data> m_data;
};

struct ClientOptions {
    QString baseUrl;
    HttpHeaders headers;
    QueryParameters queryParameters;
    // None: no limit. Receive is the longest pause between reply bytes; send, between body bytes.
    std::optional<std::chrono::milliseconds> connectTimeout, sendTimeout, receiveTimeout;
    // None: no limit. The most body bytes of a reply held in memory (a download's sink is not
    // limited); a larger reply fails the request (unknown) as soon as it shows.
    std::optional<qint64> maxReplyBytes;
    // None: no limit. The longest a request may take, every hop included, however steadily the
    // bytes come; it fails with the time-out of the phase it is in.
    std::optional<std::chrono::milliseconds> deadline;
};

// The app's reply limits: JSON service replies, text bodies (playlists, captions, catalogue
// dumps) that may be larger, and network images (a 4K poster fits); media has none.
inline constexpr qint64 kJsonReplyLimit = qint64(8) << 20;
inline constexpr qint64 kTextReplyLimit = qint64(32) << 20;
inline constexpr qint64 kImageReplyLimit = qint64(16) << 20;
inline constexpr std::chrono::milliseconds kRequestDeadline{60'000};

class Interceptor {
public:
    virtual ~Interceptor() = default;
    // Sees each failed request in turn. Answering a response settles the request with it;
    // answering nothing passes `error` on; throwing an ApiException passes that error on instead.
    virtual QCoro::Task<std::optional<ApiResponse>> onError(ApiException error) = 0;
};

// A cheap handle: copies share one client. Runs on the thread that made it; a request in flight
// keeps the client alive until it ends.
class ApiClient {
    struct Impl;

public:
    // A reference that does not keep the client alive (interceptors hold one to their client).
    class Weak {
    public:
        Weak() = default;
        std::optional<ApiClient> lock() const;

    private:
        friend class ApiClient;
        std::weak_ptr<Impl> m_impl;
    };

    explicit ApiClient(ClientOptions options = {});

    const ClientOptions& options() const;
    Weak weak() const;
    // Appends an error interceptor; they run in the order added.
    void addInterceptor(std::shared_ptr<Interceptor> interceptor);
    std::size_t interceptorCount() const;

    // Sends one request with the client's base options merged in. Fails with ApiException;
    // an interceptor's own other exceptions pass through.
    QCoro::Task<ApiResponse> fetch(RequestOptions request);
    QCoro::Task<ApiResponse> get(QString path, QueryParameters query = {},
                                 std::shared_ptr<CancelToken> cancelToken = nullptr);

private:
    explicit ApiClient(std::shared_ptr<Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<Impl> m_impl;
};

}  // namespace zelvik::app

/*
 * Builds the app's JSON service clients and repeats their failed requests.
 * ApiClientFactory::create fills in the default time-outs, limits and User-Agent, then gives the
 * new client one RetryInterceptor. When a request fails, onError decides from the error kind,
 * status and method whether to repeat it, works out the wait, and sends the request again through
 * the same client. The attempt number rides in the request's extra values, so the interceptor
 * keeps no state per request.
 */
#include "core/api/api_client_factory.hpp"

#include <QLocale>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <mutex>
#include <random>

namespace zelvik::app {

namespace {

// One random source for every interceptor of the process, seeded on first use.
int sharedRandom(int bound) {
    static std::mutex mutex;
    static std::mt19937 engine{std::random_device{}()};
    // Each draw changes the engine, so the lock must cover it; only the setup of the statics is
    // thread-safe by itself. A bound of 200 gives 0 to 199, and bound must be at least 1.
    std::lock_guard<std::mutex> lock(mutex);
    return std::uniform_int_distribution<int>(0, bound - 1)(engine);
}

bool isRetryableMethod(const QByteArray& method) {
    const QByteArray m = method.toUpper();
    // POST and PATCH are absent because a repeat could carry out their effect twice.
    return m == "GET" || m == "HEAD" || m == "OPTIONS" || m == "PUT" || m == "DELETE";
}

bool isRetryableStatus(int status) {
    switch (status) {
    case 408: case 425: case 429: case 500: case 502: case 503: case 504:
        return true;
    default:
        return false;
    }
}

}  // namespace

QCoro::Task<> waitAtLeast(std::chrono::milliseconds delay) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(delay);
    co_await timer;
}

RetryInterceptor::RetryInterceptor(ApiClient::Weak client, int maxAttempts, std::chrono::milliseconds baseDelay,
                                   RetryHooks hooks)
    : m_client(std::move(client)), m_maxAttempts(maxAttempts), m_baseDelay(baseDelay), m_hooks(std::move(hooks)) {
    if (!m_hooks.wait) m_hooks.wait = waitAtLeast;
    if (!m_hooks.random) m_hooks.random = sharedRandom;
}

bool RetryInterceptor::isRetryable(const ApiException& error) {
    switch (error.kind()) {
    case ApiErrorKind::connectionTimeout:
    case ApiErrorKind::sendTimeout:
    case ApiErrorKind::receiveTimeout:
    case ApiErrorKind::connectionError:
        return true;
    default:
        break;
    }
    // A kind not listed above still counts when it carries a reply: a 503 to a GET is repeated, a
    // 503 to a POST is not.
    const auto& response = error.response();
    return response && isRetryableStatus(response->statusCode) && isRetryableMethod(error.request().method);
}

std::optional<std::chrono::milliseconds> RetryInterceptor::retryAfter(const ApiException& error, const QDateTime& now) {
    const auto& response = error.response();
    if (!response) return std::nullopt;
    const std::optional<QByteArray> value = response->header("retry-after");
    if (!value) return std::nullopt;
    const QByteArray text = value->trimmed();
    // Digits alone are seconds: "120" becomes 120000 ms. A sign or a fraction fails this test and
    // goes on to the date form.
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool ok = false;
        const qint64 seconds = text.toLongLong(&ok);
        // Huge values stay huge without overflowing.
        return std::chrono::milliseconds((ok ? std::min<qint64>(seconds, qint64(1) << 40) : qint64(1) << 40) * 1000);
    }
    // HTTP's date form ("Sun, 06 Nov 1994 08:49:37 GMT"), always in UTC.
    QDateTime at = QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    if (!at.isValid()) return std::nullopt;
    // The text was parsed as local time; this relabels the same clock reading as UTC without
    // shifting it. A date already past then gives a wait of 0.
    at.setTimeSpec(Qt::UTC);
    return std::chrono::milliseconds(std::max<qint64>(now.msecsTo(at), 0));
}

QCoro::Task<std::optional<ApiResponse>> RetryInterceptor::onError(ApiException error) {
    const int attempt = error.request().extra.value(QString::fromLatin1(kAttemptKey)).toInt();
    if (attempt + 1 >= m_maxAttempts || !isRetryable(error)) co_return std::nullopt;
    // With the defaults the first failure waits 300 to 499 ms and the second 600 to 799 ms; the
    // third carries attempt 2, and 2 + 1 reaches the limit of 3, so it was passed on above.
    auto delay = m_baseDelay * (1 << attempt) + std::chrono::milliseconds(m_hooks.random(200));
    if (const auto asked = retryAfter(error, QDateTime::currentDateTimeUtc())) {
        if (*asked > kMaxRetryAfter) co_return std::nullopt;
        delay = std::max(delay, *asked);
    }
    // Every attempt shares the request's one deadline: a repeat that could not begin inside it
    // is not made.
    if (const auto left = deadlineLeft(error.request()); left && *left <= delay) co_return std::nullopt;
    auto waiting = m_hooks.wait(delay);
    co_await waiting;
    std::optional<ApiClient> client = m_client.lock();
    if (!client) co_return std::nullopt;
    RequestOptions again = error.request();
    again.extra.insert(QString::fromLatin1(kAttemptKey), attempt + 1);
    // A failure of the repeat has been through the interceptors with its own count; it is
    // passed on as it is.
    auto repeating = client->fetch(std::move(again));
    co_return co_await repeating;
}

ApiClient ApiClientFactory::create(ApiClientOptions options) {
    ClientOptions base;
    base.baseUrl = std::move(options.baseUrl);
    base.headers.emplace_back("User-Agent", kDefaultUserAgent);
    // Put after the default, so a caller's own User-Agent replaces it and is not sent beside it.
    for (auto& [name, value] : options.headers) putHeader(base.headers, std::move(name), std::move(value));
    base.queryParameters = std::move(options.queryParameters);
    base.connectTimeout = options.connectTimeout.value_or(kDefaultTimeout);
    base.receiveTimeout = options.receiveTimeout.value_or(kDefaultTimeout);
    base.maxReplyBytes = options.maxReplyBytes.value_or(kJsonReplyLimit);
    base.deadline = options.deadline.value_or(kRequestDeadline);
    ApiClient client(std::move(base));
    client.addInterceptor(std::make_shared<RetryInterceptor>(client.weak(), RetryInterceptor::kMaxAttempts, RetryInterceptor::kBaseDelay,
                                                             std::move(options.retryHooks)));
    return client;
}

}  // namespace zelvik::app

// The one maker of the app's JSON service clients, and the retry rule each of them carries.
#pragma once

#include "core/api/api_client.hpp"

#include <QDateTime>

#include <chrono>
#include <functional>
#include <optional>

namespace zelvik::app {

// The waits and the random source of the retry rule; tests replace them.
struct RetryHooks {
    // Waits without blocking the UI loop. Default: a timer.
    std::function<QCoro::Task<>(std::chrono::milliseconds)> wait;
    // A uniform whole number from 0 to bound - 1. Default: one random source for the process.
    std::function<int(int bound)> random;
};

// Waits at least `delay` without blocking the UI loop (a coarse timer may end up to 5% early, and
// the services' back-off and rate-limit waits are lower bounds).
QCoro::Task<> waitAtLeast(std::chrono::milliseconds delay);

// Repeats a failed request a bounded number of times with exponential back-off and jitter.
// The count of repeats travels in the request's extra values under kAttemptKey. A reply's
// Retry-After (seconds or an HTTP date) lengthens the wait up to kMaxRetryAfter; a longer one
// is not waited for: the error is passed on. The request's deadline covers all its attempts: no
// repeat is made once the wait would reach it.
class RetryInterceptor : public Interceptor {
public:
    static constexpr const char* kAttemptKey = "_zelvik_retry_attempt";
    static constexpr int kMaxAttempts = 3;
    static constexpr std::chrono::milliseconds kBaseDelay{300};
    static constexpr std::chrono::milliseconds kMaxRetryAfter{10'000};

    RetryInterceptor(ApiClient::Weak client, int maxAttempts = kMaxAttempts,
                     std::chrono::milliseconds baseDelay = kBaseDelay, RetryHooks hooks = {});

    QCoro::Task<std::optional<ApiResponse>> onError(ApiException error) override;

    // Time-outs and connection errors whatever the method; 408, 425, 429, 500, 502, 503, 504 only
    // on GET, HEAD, OPTIONS, PUT and DELETE.
    static bool isRetryable(const ApiException& error);
    // The wait a reply's Retry-After asks for, none without a readable one; `now` reads dates.
    static std::optional<std::chrono::milliseconds> retryAfter(const ApiException& error, const QDateTime& now);

private:
    ApiClient::Weak m_client;
    int m_maxAttempts;
    std::chrono::milliseconds m_baseDelay;
    RetryHooks m_hooks;
};

struct ApiClientOptions {
    QString baseUrl;
    HttpHeaders headers;  // put over the default "User-Agent: ZelvikTV/1.0"
    QueryParameters queryParameters;
    std::optional<std::chrono::milliseconds> connectTimeout;  // default 15 s
    std::optional<std::chrono::milliseconds> receiveTimeout;  // default 15 s
    std::optional<qint64> maxReplyBytes;                      // default kJsonReplyLimit
    std::optional<std::chrono::milliseconds> deadline;        // default kRequestDeadline
    RetryHooks retryHooks;
};

class ApiClientFactory {
public:
    static constexpr const char* kDefaultUserAgent = "ZelvikTV/1.0";
    static constexpr std::chrono::milliseconds kDefaultTimeout{15000};

    // A new client with the default User-Agent and time-outs and one RetryInterceptor.
    static ApiClient create(ApiClientOptions options = {});
};

}  // namespace zelvik::app

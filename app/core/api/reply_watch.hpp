// The limits every reply the app reads is held to: the time-out of the phase it is in, what
// remains of its request's deadline, a cap on the body bytes held, and a cancel token. The API
// client and the image loader watch their replies with it.
#pragma once

#include "core/api/api_client.hpp"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zelvik::app {

struct ReplyLimits {
    // None: no limit. Receive is the longest pause between reply bytes; send, between body bytes.
    std::optional<std::chrono::milliseconds> connectTimeout, sendTimeout, receiveTimeout;
    // What remains of the request's deadline, none without one.
    std::optional<std::chrono::milliseconds> left;
    // The most body bytes the reader holds; a larger reply is stopped as soon as it shows.
    std::optional<qint64> maxBytes;
    std::shared_ptr<CancelToken> cancelToken;
};

// Watches one reply. A time-out, the cap or a cancellation aborts it and remembers why.
class ReplyWatch {
public:
    enum class Phase { connecting, sending, receiving };

    ReplyWatch(QNetworkReply* reply, const ReplyLimits& limits);
    ReplyWatch(const ReplyWatch&) = delete;
    ReplyWatch& operator=(const ReplyWatch&) = delete;

    Phase phase() const { return m_phase; }
    // Why the reply was stopped (unknown: over the cap), none while it was not.
    const std::optional<ApiErrorKind>& stopped() const { return m_stopped; }
    const std::string& message() const { return m_message; }

    static std::string cancelMessage(const CancelToken& token);

private:
    void enter(Phase phase);
    void arm(const std::optional<std::chrono::milliseconds>& limit);
    void expire();
    void stop(ApiErrorKind kind, std::string message);

    // The receiver of every connection: they end with the watch, before the reply goes.
    QObject m_context;
    QPointer<QNetworkReply> m_reply;
    std::optional<std::chrono::milliseconds> m_connect, m_send, m_receive;
    QTimer m_timer;
    QTimer m_deadline;
    bool m_deadlinePassed = false;
    Phase m_phase = Phase::connecting;
    std::optional<ApiErrorKind> m_stopped;
    std::string m_message;
};

}  // namespace zelvik::app

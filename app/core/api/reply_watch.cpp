/*
 * Holds a network reply to its time-outs, deadline, size cap and cancel token. The reply's signals
 * move the watch from connecting through sending to receiving and restart one timer for the
 * current phase, while a second timer runs for the whole deadline. Whatever stops the reply
 * records its kind and message before the abort, so a reader can ask stopped() why it ended.
 */
#include "core/api/reply_watch.hpp"

#include <algorithm>

namespace zelvik::app {

using std::chrono::milliseconds;

ReplyWatch::ReplyWatch(QNetworkReply* reply, const ReplyLimits& limits)
    : m_reply(reply), m_connect(limits.connectTimeout), m_send(limits.sendTimeout), m_receive(limits.receiveTimeout) {
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] { expire(); });
    if (limits.left) {
        m_deadline.setSingleShot(true);
        QObject::connect(&m_deadline, &QTimer::timeout, &m_context, [this] {
            m_deadlinePassed = true;
            expire();
        });
        // At least 1 ms, so a deadline already spent still fails through the event loop and not
        // inside the constructor.
        m_deadline.start(std::max(*limits.left, milliseconds(1)));
    }
    if (const auto limit = limits.maxBytes) {
        // Also when the whole body has come already: it is not taken.
        auto tooLarge = [this, limit = *limit] {
            if (m_stopped) return;
            m_stopped = ApiErrorKind::unknown;
            m_message = "the reply is larger than " + std::to_string(limit) + " bytes";
            m_timer.stop();
            m_deadline.stop();
            // Not from inside the reply's own signal: it may still be reporting the head.
            if (m_reply && !m_reply->isFinished())
                QMetaObject::invokeMethod(m_reply.data(), &QNetworkReply::abort, Qt::QueuedConnection);
        };
        QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_context, [reply, limit, tooLarge] {
            bool ok = false;
            // A missing or unreadable length leaves ok false; the count of received bytes below
            // then enforces the cap. A reply of exactly the cap passes both tests.
            const qint64 length = reply->rawHeader("Content-Length").toLongLong(&ok);
            if (ok && length > *limit) tooLarge();
        });
        QObject::connect(reply, &QNetworkReply::downloadProgress, &m_context, [limit, tooLarge](qint64 received, qint64) {
            if (received > *limit) tooLarge();
        });
    }
    QObject::connect(reply, &QNetworkReply::uploadProgress, &m_context, [this](qint64 sent, qint64 total) {
        // Reports with zero bytes or a zero total do not start the sending phase. Once receiving,
        // late upload reports change nothing.
        if (m_phase == Phase::connecting && sent > 0 && total > 0) enter(Phase::sending);
        else if (m_phase == Phase::sending) arm(m_send);
    });
    QObject::connect(reply, &QNetworkReply::requestSent, &m_context, [this] { enter(Phase::receiving); });
    auto activity = [this] {
        if (m_phase != Phase::receiving) enter(Phase::receiving);
        else arm(m_receive);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &m_context, activity);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &m_context, activity);
    if (const auto& token = limits.cancelToken) {
        QObject::connect(token.get(), &CancelToken::cancelled, &m_context,
                         [this, t = token.get()] { stop(ApiErrorKind::cancel, cancelMessage(*t)); });
    }
    arm(m_connect);
}

std::string ReplyWatch::cancelMessage(const CancelToken& token) {
    return token.reason().isEmpty() ? std::string("request cancelled") : token.reason().toStdString();
}

void ReplyWatch::enter(Phase phase) {
    m_phase = phase;
    arm(phase == Phase::sending ? m_send : m_receive);
}

void ReplyWatch::arm(const std::optional<milliseconds>& limit) {
    // While sending or receiving, each call restarts the countdown, so the limit bounds a pause
    // and not the whole phase. None or zero means no limit.
    if (limit && limit->count() > 0) m_timer.start(*limit);
    else m_timer.stop();
}

void ReplyWatch::expire() {
    // The phase picks the error kind even when the deadline fired; only the message tells the two
    // apart.
    const std::string why = m_deadlinePassed ? " (the request's deadline passed)" : "";
    switch (m_phase) {
    case Phase::connecting: stop(ApiErrorKind::connectionTimeout, "connection timed out" + why); break;
    case Phase::sending: stop(ApiErrorKind::sendTimeout, "sending the request timed out" + why); break;
    case Phase::receiving: stop(ApiErrorKind::receiveTimeout, "receiving the reply timed out" + why); break;
    }
}

void ReplyWatch::stop(ApiErrorKind kind, std::string message) {
    // The first reason wins, and a reply that has finished is left as it is.
    if (m_stopped || !m_reply || m_reply->isFinished()) return;
    // Set before abort(), which emits finished() at once: a slot on that signal must already find
    // the reason.
    m_stopped = kind;
    m_message = std::move(message);
    m_timer.stop();
    m_deadline.stop();
    m_reply->abort();
}

}  // namespace zelvik::app

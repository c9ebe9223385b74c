// Awaited yes/no prompts shown over the whole window, one at a time: C++ asks and awaits the
// answer; the QML host (ModalPromptHost) shows the current one with Cancel focused, and Back
// cancels. Requests wait in order while another is shown or before the host exists.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

class QQmlEngine;
class QJSEngine;

namespace zelvik::app {

struct PromptRequest {
    QString message;       // shown as plain text: it may carry outside names
    QString confirmLabel;
    QString cancelLabel;
};

class ModalPromptService : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(ModalPrompts)
    QML_SINGLETON
    Q_PROPERTY(bool pending READ pending NOTIFY currentChanged)
    Q_PROPERTY(QString message READ message NOTIFY currentChanged)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY currentChanged)
    Q_PROPERTY(QString cancelLabel READ cancelLabel NOTIFY currentChanged)

public:
    // The engine property through which start-up hands the container's service to QML.
    static constexpr const char* kServiceProperty = "zelvikModalPrompts";

    // Not default-constructible, so that QML makes it through create().
    explicit ModalPromptService(QObject* parent);
    // Prompts still waiting are answered with false.
    ~ModalPromptService() override;
    // The container's service when start-up handed one over, else one of the engine's own.
    static ModalPromptService* create(QQmlEngine* engine, QJSEngine*);

    // True when the user confirms; false on Cancel, Back or when the service goes away.
    QCoro::Task<bool> confirm(PromptRequest request);

    bool pending() const { return !m_queue.empty(); }
    QString message() const { return pending() ? m_queue.front().request.message : QString(); }
    QString confirmLabel() const { return pending() ? m_queue.front().request.confirmLabel : QString(); }
    QString cancelLabel() const { return pending() ? m_queue.front().request.cancelLabel : QString(); }

    // Answers the prompt on show.
    Q_INVOKABLE void answer(bool confirmed);

Q_SIGNALS:
    void currentChanged();

private:
    // Where an asker waits: resumed directly by answer(), also from the destructor.
    struct Waiter {
        std::optional<bool> result;
        std::coroutine_handle<> asker;
    };
    struct Entry {
        PromptRequest request;
        std::shared_ptr<Waiter> waiter;
    };
    std::deque<Entry> m_queue;
};

}  // namespace zelvik::app

/*
 * Queues yes/no prompts and settles them in order of arrival. confirm() appends a request and
 * suspends its coroutine; answer() takes the front entry, stores the result and resumes that
 * asker. Both sides share a Waiter, which therefore outlives the queue entry.
 */
#include "core/widgets/modal_prompt.hpp"

#include <QQmlEngine>

namespace zelvik::app {

ModalPromptService::ModalPromptService(QObject* parent) : QObject(parent) {}

// Declines what is still queued, so suspended askers resume with false instead of hanging.
ModalPromptService::~ModalPromptService() {
    while (!m_queue.empty()) answer(false);
}

ModalPromptService* ModalPromptService::create(QQmlEngine* engine, QJSEngine*) {
    if (auto* given = qobject_cast<ModalPromptService*>(engine->property(kServiceProperty).value<QObject*>())) {
        QJSEngine::setObjectOwnership(given, QJSEngine::CppOwnership);
        return given;
    }
    return new ModalPromptService(nullptr);
}

namespace {

struct AnswerAwaiter {
    std::shared_ptr<void> keep;
    std::optional<bool>* result;
    std::coroutine_handle<>* asker;
    // A currentChanged handler may answer before the await begins; the stored result then skips
    // suspension.
    bool await_ready() const noexcept { return result->has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { *asker = handle; }
    bool await_resume() const noexcept { return **result; }
};

}  // namespace

QCoro::Task<bool> ModalPromptService::confirm(PromptRequest request) {
    auto waiter = std::make_shared<Waiter>();
    m_queue.push_back({std::move(request), waiter});
    if (m_queue.size() == 1) Q_EMIT currentChanged();
    // The service may be gone when this resumes: only the waiter is touched. A named awaiter:
    // GCC 12 destroys a braced temporary of a co_await expression twice.
    AnswerAwaiter answered{waiter, &waiter->result, &waiter->asker};
    co_return co_await answered;
}

void ModalPromptService::answer(bool confirmed) {
    if (m_queue.empty()) return;
    std::shared_ptr<Waiter> waiter = m_queue.front().waiter;
    m_queue.pop_front();
    waiter->result = confirmed;
    Q_EMIT currentChanged();
    // Resuming comes last because the asker may queue another prompt or destroy this service.
    if (auto asker = std::exchange(waiter->asker, {})) asker.resume();
}

}  // namespace zelvik::app

// Awaiting work with a deadline: the caller goes on when the work ends or the time is up,
// whichever comes first. Work that outlives its deadline runs on and its result is dropped,
// so it should also be told to stop (a cancel token). UI thread only.
#pragma once

#include <QTimer>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace zelvik::app {

// The work's result, none when the deadline came first; the work's exception is raised.
template <typename T>
QCoro::Task<std::optional<T>> untilDeadline(QCoro::Task<T> work, std::chrono::milliseconds deadline) {
    struct State {
        bool settled = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        QTimer timer;
        void settle() {
            if (settled) return;
            settled = true;
            timer.stop();
            if (auto w = std::exchange(waiter, {})) w.resume();
        }
    };
    struct Awaiter {
        State* state;
        bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
        void await_resume() const noexcept {}
    };
    auto state = std::make_shared<State>();
    state->timer.setSingleShot(true);
    QObject::connect(&state->timer, &QTimer::timeout, [raw = state.get()] { raw->settle(); });
    state->timer.start(deadline);
    // Eager: runs until the work's first suspension, and on to the end by itself.
    [](std::shared_ptr<State> s, QCoro::Task<T> task) -> QCoro::Task<> {
        try {
            auto value = co_await std::move(task);
            if (!s->settled) s->value.emplace(std::move(value));
        } catch (...) {
            if (!s->settled) s->error = std::current_exception();
        }
        s->settle();
    }(state, std::move(work));
    Awaiter awaiter{state.get()};  // named: GCC 12 destroys braced temporaries of co_await twice
    co_await awaiter;
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(state->value);
}

}  // namespace zelvik::app

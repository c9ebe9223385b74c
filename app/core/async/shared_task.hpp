// One piece of work that several callers await together: the first caller starts it, later ones
// join it, and each receives its own copy of the result (or the same exception). UI thread only.
#pragma once

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace zelvik::app {

template <typename T>
class SharedTask {
public:
    // Starts driving `task` at once.
    explicit SharedTask(QCoro::Task<T> task) : m_state(std::make_shared<State>()) {
        drive(m_state, std::move(task));
    }

    bool isDone() const { return m_state->done; }
    // Whether both are the same piece of work.
    bool operator==(const SharedTask& other) const { return m_state == other.m_state; }
    // A copy of the result once the work ends; the work's exception is raised to every caller.
    QCoro::Task<T> wait() const { return waitOn(m_state); }

private:
    struct State {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    // Holds a plain pointer, kept alive by the awaiting frame: GCC 12 destroys a braced
    // temporary twice inside a co_await expression.
    struct Awaiter {
        State* state;
        bool await_ready() const noexcept { return state->done; }
        void await_suspend(std::coroutine_handle<> waiter) { state->waiters.push_back(waiter); }
        T await_resume() const {
            if (state->error) std::rethrow_exception(state->error);
            return *state->value;
        }
    };

    static QCoro::Task<T> waitOn(std::shared_ptr<State> state) {
        Awaiter awaiter{state.get()};
        co_return co_await awaiter;
    }

    static QCoro::Task<> drive(std::shared_ptr<State> state, QCoro::Task<T> task) {
        try {
            state->value.emplace(co_await std::move(task));
        } catch (...) {
            state->error = std::current_exception();
        }
        state->done = true;
        auto waiters = std::exchange(state->waiters, {});
        for (auto waiter : waiters) waiter.resume();
    }

    std::shared_ptr<State> m_state;
};

}  // namespace zelvik::app

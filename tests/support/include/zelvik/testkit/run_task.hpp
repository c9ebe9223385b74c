// Runs one of the app's coroutines to its end in a nested event loop, for tests and benchmarks
// that set up or drive the app's services from plain code.
#pragma once

#include <QEventLoop>
#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>

namespace zelvik::testkit {

namespace detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T>& task, QEventLoop& loop, bool& done, std::exception_ptr& error,
                    std::optional<T>& result) {
    try {
        result.emplace(co_await task);
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
inline QCoro::Task<> drive(QCoro::Task<>& task, QEventLoop& loop, bool& done, std::exception_ptr& error) {
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done = true;
    loop.quit();
}
}  // namespace detail

// The task's result; an exception it throws comes out here (QCoro's waitFor never returns when
// the task throws).
template <typename T>
T run(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<T> result;
    auto driver = detail::drive(task, loop, done, error, result);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}
inline void run(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto driver = detail::drive(task, loop, done, error);
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
}

}  // namespace zelvik::testkit

// Shared pieces of the binding tests: waiting for a task, and the fake engine.
#pragma once

#include "zelvik/engine_binding/engine_client_io.hpp"
#include "zelvik/testkit/fake_engine.hpp"

#include <QEventLoop>
#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <exception>
#include <optional>

namespace zelvik::engine_binding::testing {

// Waits for a task in a nested event loop and passes its exception on.
template <typename T>
T run(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<T> result;
    auto drive = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto driver = drive();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
    return std::move(*result);
}

inline void run(QCoro::Task<> task) {
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto drive = [&]() -> QCoro::Task<> {
        try {
            co_await task;
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto driver = drive();
    if (!done) loop.exec();
    if (error) std::rethrow_exception(error);
}

// The error text a failed task raised, or "" when it succeeded.
template <typename T>
std::string failureOf(QCoro::Task<T> task) {
    try {
        run(std::move(task));
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// A started engine over the fake library; every test ends with no string left unfreed.
class FakeEngineTest : public ::testing::Test {
protected:
    testkit::FakeEngine fake{ZELVIK_FAKE_ENGINE};
    std::shared_ptr<ZelvikEngine> engine;

    void SetUp() override {
        fake.status("init", 0);
        engine = ZelvikEngine::init(ZELVIK_FAKE_ENGINE, "/data/bundled", "/data/cache");
    }
    void TearDown() override {
        EXPECT_EQ(fake.outstanding(), 0) << "a returned string was not freed";
        EXPECT_EQ(fake.badFrees(), 0) << "a string was freed twice or was not the engine's";
    }
};

}  // namespace zelvik::engine_binding::testing

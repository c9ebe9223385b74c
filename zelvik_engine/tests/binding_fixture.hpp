// Shared pieces of the binding tests: waiting for a task, and the fake engine.
#pragma once

#include "zelvik/engine_binding/engine_client_io.hpp"
#include "zelvik/testkit/fake_engine.hpp"
#include "zelvik/testkit/run_task.hpp"

#include <gtest/gtest.h>

#include <exception>
#include <string>

namespace zelvik::engine_binding::testing {

// A task run to its end in a nested event loop, its exception passed on.
using testkit::run;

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

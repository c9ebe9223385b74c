// Shared pieces of the source-service tests: settable clocks, awaiting several tasks at once,
// and the edge stand-in.
#pragma once

#include "core/async/clocks.hpp"
#include "storage_fixture.hpp"
#include "zelvik/testkit/fake_edge_service.hpp"

#include <QString>

#include <memory>
#include <vector>

namespace zelvik::app::testing {

// Wall and monotonic time that move only when a test moves them.
struct TestClocks {
    std::shared_ptr<std::int64_t> wall = std::make_shared<std::int64_t>(1'750'000'000'000);
    std::shared_ptr<std::int64_t> steady = std::make_shared<std::int64_t>(5'000'000);

    ServiceClocks clocks() const {
        auto w = wall;
        auto s = steady;
        return ServiceClocks{[w] { return *w; }, [s] { return *s; }};
    }
    void advanceMs(std::int64_t ms) {
        *wall += ms;
        *steady += ms;
    }
};

inline constexpr std::int64_t kMinuteMs = 60'000;

// Starts every task, then waits for them all; results in the order given.
template <typename T>
std::vector<T> runAll(std::vector<QCoro::Task<T>> tasks) {
    auto gather = [](std::vector<QCoro::Task<T>> all) -> QCoro::Task<std::vector<T>> {
        std::vector<T> out;
        for (auto& task : all) out.push_back(co_await std::move(task));
        co_return out;
    };
    return run(gather(std::move(tasks)));
}

inline QString edgeUrl(const zelvik::testkit::FakeEdgeService& edge) { return QString::fromStdString(edge.baseUrl()); }

}  // namespace zelvik::app::testing

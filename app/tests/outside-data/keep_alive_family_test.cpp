// The kept loads of the title and person pages: whatever a loader does — throw at once, answer at
// once, fail or answer later — the entry a page acquires lives until the page releases it.
#include "features/detail/providers/keep_alive_family.hpp"
#include "storage_fixture.hpp"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <stdexcept>

namespace zelvik::app::testing {
namespace {

using Family = KeepAliveFamily<int, int>;

struct LoaderCase {
    const char* name;
    Family::Loader load;
    bool settledAtOnce;
    LoadState::Status end;
    bool kept;  // stays after its last page went
};

QCoro::Task<std::optional<int>> later(bool fail) {
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (fail) throw std::runtime_error("HTTP 500");
    co_return 7;
}

const LoaderCase kCases[] = {
    {"throws in the call", [](int) -> QCoro::Task<std::optional<int>> { throw std::runtime_error("no read token"); },
     true, LoadState::Status::failed, false},
    {"throws before suspending",
     [](int) -> QCoro::Task<std::optional<int>> {
         throw std::runtime_error("unsupported media type");
         co_return 1;
     },
     true, LoadState::Status::failed, false},
    {"answers at once", [](int) -> QCoro::Task<std::optional<int>> { co_return 7; }, true, LoadState::Status::loaded,
     true},
    {"answers nothing at once", [](int) -> QCoro::Task<std::optional<int>> { co_return std::nullopt; }, true,
     LoadState::Status::loaded, false},
    {"fails later", [](int) { return later(true); }, false, LoadState::Status::failed, false},
    {"answers later", [](int) { return later(false); }, false, LoadState::Status::loaded, true},
};

TEST(KeepAliveFamilyTest, AnAcquiredEntryLivesUntilItsReleaseWhateverTheLoaderDoes) {
    for (const LoaderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::int64_t now = 1'000'000;
        QObject owner;
        Family family(c.load, [&now] { return now; }, &owner);

        LoadState* state = family.acquire(42);
        // Read from the family before the pointer is touched: a swept entry shows here without
        // a sanitizer.
        ASSERT_EQ(family.size(), 1u);
        ASSERT_NE(family.value(42), nullptr);
        int destroyed = 0;
        QObject::connect(state, &QObject::destroyed, [&destroyed] { ++destroyed; });

        EXPECT_EQ(state->status != LoadState::Status::loading, c.settledAtOnce);
        ASSERT_TRUE(waitUntil([state] { return state->status != LoadState::Status::loading; }));
        EXPECT_EQ(state->status, c.end);
        EXPECT_EQ(family.size(), 1u);
        EXPECT_EQ(destroyed, 0);
        EXPECT_EQ(state->error.isEmpty(), c.end != LoadState::Status::failed);
        const bool hasValue = family.value(42)->has_value();
        EXPECT_EQ(hasValue, c.kept);

        // A second page of the same key gets the same record; a failure is asked again.
        EXPECT_EQ(family.acquire(42), state);
        family.release(42);
        ASSERT_TRUE(waitUntil([state] { return state->status != LoadState::Status::loading; }));
        family.release(42);
        EXPECT_EQ(family.size(), c.kept ? 1u : 0u);
        EXPECT_EQ(destroyed, c.kept ? 0 : 1);

        now += Family::kKeepAliveMs;
        family.sweep();
        EXPECT_EQ(family.size(), 0u);
        EXPECT_EQ(destroyed, 1);
    }
}

}  // namespace
}  // namespace zelvik::app::testing

// Section fetches that a test settles by hand, oldest first; shared by the C++ and Qt Quick tests
// of the home.
#pragma once

#include "features/home/providers/home_section_providers.hpp"

#include <coroutine>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zelvik::app::testing {

// Each section's fetches wait until the test settles them, oldest first.
class ScriptedSections {
public:
    struct Call {
        std::optional<std::vector<MediaItem>> items;
        std::optional<std::string> error;
        std::coroutine_handle<> waiter;
        bool settled = false;
    };

    std::array<HomeSectionFetch, kHomeFeedSectionCount> fetches() {
        std::array<HomeSectionFetch, kHomeFeedSectionCount> out;
        for (HomeFeedSection section : kHomeFeedSections)
            out[sectionIndex(section)] = [this, section] { return fetch(&m_calls[section]); };
        return out;
    }
    std::unique_ptr<HomeSectionProviders> providers() { return std::make_unique<HomeSectionProviders>(fetches()); }

    // Fetches started so far, and those not settled yet.
    std::size_t started(HomeFeedSection section) const { return count(section, false); }
    std::size_t open(HomeFeedSection section) const { return count(section, true); }

    // Settles the section's oldest open fetch.
    void succeed(HomeFeedSection section, std::vector<MediaItem> items) { settle(section, std::move(items), {}); }
    void fail(HomeFeedSection section, std::string error) { settle(section, {}, std::move(error)); }
    // Settles the open fetch of every section, each with the same list.
    void succeedAll(const std::vector<MediaItem>& items) {
        for (HomeFeedSection section : kHomeFeedSections)
            while (open(section) > 0) succeed(section, items);
    }

private:
    struct Wait {
        std::shared_ptr<Call> call;
        bool await_ready() const noexcept { return call->settled; }
        void await_suspend(std::coroutine_handle<> h) { call->waiter = h; }
        void await_resume() const noexcept {}
    };

    static QCoro::Task<std::vector<MediaItem>> fetch(std::deque<std::shared_ptr<Call>>* calls) {
        auto call = std::make_shared<Call>();
        calls->push_back(call);
        Wait wait{call};
        co_await wait;
        if (call->error) throw std::runtime_error(*call->error);
        std::vector<MediaItem> items = *call->items;
        co_return items;
    }

    void settle(HomeFeedSection section, std::optional<std::vector<MediaItem>> items, std::optional<std::string> error) {
        for (auto& call : m_calls[section]) {
            if (call->settled) continue;
            call->items = std::move(items);
            call->error = std::move(error);
            call->settled = true;
            if (call->waiter) std::exchange(call->waiter, {}).resume();
            return;
        }
        throw std::logic_error(std::string("no open fetch of ") + homeFeedSectionName(section));
    }

    std::size_t count(HomeFeedSection section, bool openOnly) const {
        auto it = m_calls.find(section);
        if (it == m_calls.end()) return 0;
        std::size_t n = 0;
        for (const auto& call : it->second) n += openOnly ? !call->settled : 1;
        return n;
    }

    std::map<HomeFeedSection, std::deque<std::shared_ptr<Call>>> m_calls;
};

}  // namespace zelvik::app::testing

// The edge content service's feed of live sports events: fetched with its entity tag, fresh for
// 60 seconds, one fetch in flight at a time, and served by category in board order.
// A cheap handle: copies share one feed. UI thread only.
#pragma once

#include "core/api/api_client.hpp"
#include "core/async/clocks.hpp"
#include "core/models/sports_event.hpp"

#include <QString>
#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zelvik::app {

class SportsBoardApi {
public:
    static constexpr std::int64_t kFreshForMs = 60'000;
    static constexpr std::chrono::seconds kTimeout{15};

    // `feedUrl` is the whole address of the feed.
    SportsBoardApi(ApiClient client, QString feedUrl, ServiceClocks clocks = {});

    // Every event of the feed. Fails with the HTTP error, or "Playable streams feed: expected
    // JSON array"; the cache is then left as it was. `force` skips the freshness window but still
    // sends the entity tag.
    QCoro::Task<std::vector<SportsEvent>> fetchAllEvents(bool force = false) const;
    // The events of one category: live first, then NBA, then those with a start time, by start
    // time, then by id.
    QCoro::Task<std::vector<SportsEvent>> fetchEvents(std::string category, bool force = false) const;

    // Trimmed, lower-cased, "racing" read as "motorsport".
    static std::string normalizeCategory(std::string_view category);

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace zelvik::app

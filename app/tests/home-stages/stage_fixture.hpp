// Items, events and channels for the home stage tests.
#pragma once

#include "features/home/providers/home_stage_rules.hpp"
#include "storage_fixture.hpp"

#include <string>
#include <vector>

namespace zelvik::app::testing {

// Builds the smallest items, events and channels the stage tests need, and places lists in a feed
// without any fetch. The rating 7.5 and the year 2020 appear literally in expected texts, so
// changing them breaks those tests.
inline MediaItem film(std::int64_t id, const std::string& mediaType = "movie") {
    MediaItem m = item(id, mediaType, "Title " + std::to_string(id));
    m.voteAverage = 7.5;
    m.releaseDate = "2020-01-01";
    return m;
}

inline SportsEvent event(const std::string& id) {
    SportsEvent e;
    e.id = id;
    e.name = "Event " + id;
    e.category = "Football";
    return e;
}

inline IptvChannel channel(const std::string& id, const std::string& streamUrl) {
    IptvChannel c;
    c.id = id;
    c.name = "Channel " + id;
    c.streamUrl = streamUrl;
    return c;
}

// Replaces one section's list and nothing else; a billboard item has to be set by the test.
inline void setList(HomeFeedState& feed, HomeFeedSection section, std::vector<MediaItem> items) {
    feed.sections[sectionIndex(section)] = makeHomeItems(std::move(items));
}

}  // namespace zelvik::app::testing

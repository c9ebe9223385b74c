// Shared pieces of the home tests: scripted section fetches and items.
#pragma once

#include "features/home/providers/home_feed_provider.hpp"
#include "scripted_sections.hpp"
#include "storage_fixture.hpp"

#include <string>
#include <vector>

namespace zelvik::app::testing {

// `count` films numbered from `first`.
inline std::vector<MediaItem> films(std::int64_t first, int count, const std::string& mediaType = "movie") {
    std::vector<MediaItem> out;
    for (int i = 0; i < count; ++i) out.push_back(item(first + i, mediaType, "Title " + std::to_string(first + i)));
    return out;
}

inline std::vector<std::int64_t> ids(const std::vector<MediaItem>& items) {
    std::vector<std::int64_t> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

}  // namespace zelvik::app::testing

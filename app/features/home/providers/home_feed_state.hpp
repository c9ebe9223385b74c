// The home feed's state record: ten catalogue lists (the sections), the derived top ten, the
// billboard item and which sections are loading or failed; and its snapshot, cached between runs
// under "latest" in the home-feed box.
#pragma once

#include "core/models/media_item.hpp"

#include <boost/json/fwd.hpp>
#include <qcoro/qcorotask.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvik::app {

class HiveStorageService;

enum class HomeFeedSection {
    trending,
    popularMovies,
    topRated,
    nowPlaying,
    popularTv,
    actionMovies,
    sciFiMovies,
    comedyMovies,
    anime,
    asianDrama,
};

inline constexpr std::size_t kHomeFeedSectionCount = 10;
// Every section, in declaration order.
inline constexpr std::array<HomeFeedSection, kHomeFeedSectionCount> kHomeFeedSections = {
    HomeFeedSection::trending,     HomeFeedSection::popularMovies, HomeFeedSection::topRated,
    HomeFeedSection::nowPlaying,   HomeFeedSection::popularTv,     HomeFeedSection::actionMovies,
    HomeFeedSection::sciFiMovies,  HomeFeedSection::comedyMovies,  HomeFeedSection::anime,
    HomeFeedSection::asianDrama};

inline std::size_t sectionIndex(HomeFeedSection section) { return static_cast<std::size_t>(section); }
// The section's list key in the snapshot: "popular_movies".
const char* homeFeedSectionCacheKey(HomeFeedSection section);
// The value name: "popularMovies".
const char* homeFeedSectionName(HomeFeedSection section);
// "HomeFeedSection.popularMovies".
std::string homeFeedSectionText(HomeFeedSection section);
// The section of a value name, none for any other text.
std::optional<HomeFeedSection> homeFeedSectionNamed(const std::string& name);

// A list shared between the published states that hold it: publishing copies no item.
using HomeItems = std::shared_ptr<const std::vector<MediaItem>>;
HomeItems makeHomeItems(std::vector<MediaItem> items = {});

// Sections with their error texts, in the order their errors were first recorded.
using HomeSectionErrors = std::vector<std::pair<HomeFeedSection, std::string>>;

struct HomeFeedState {
    bool isLoading = true;
    // The text of the first recorded section error; none when no section failed.
    std::optional<std::string> error;
    std::array<HomeItems, kHomeFeedSectionCount> sections;
    HomeItems top10;  // the first ten of trending
    std::optional<MediaItem> billboardItem;
    std::vector<HomeFeedSection> pendingSections;  // insertion-ordered, no repeats
    HomeSectionErrors sectionErrors;

    // The empty state: loading, every list empty.
    HomeFeedState();

    const std::vector<MediaItem>& items(HomeFeedSection section) const { return *sections[sectionIndex(section)]; }
    const std::vector<MediaItem>& trending() const { return items(HomeFeedSection::trending); }
    // Whether any of the ten section lists has an item (the top ten is not consulted).
    bool hasContent() const;
    bool isPending(HomeFeedSection section) const;
    // The section's error text, or null.
    const std::string* sectionError(HomeFeedSection section) const;

    // Absent fields keep their value. `clearError` / `clearBillboard` make `error` /
    // `billboardItem` none whatever is given for them.
    struct Changes {
        std::optional<bool> isLoading;
        std::optional<std::string> error;
        std::array<std::optional<HomeItems>, kHomeFeedSectionCount> sections;
        std::optional<HomeItems> top10;
        std::optional<MediaItem> billboardItem;
        std::optional<std::vector<HomeFeedSection>> pendingSections;
        std::optional<HomeSectionErrors> sectionErrors;
        bool clearError = false;
        bool clearBillboard = false;
    };
    HomeFeedState copyWith(Changes changes) const;
};

// The first ten of `items` (fewer when shorter).
HomeItems firstTen(const HomeItems& items);

// The snapshot: each section's items under its cache key, in declaration order, then
// "billboard_item" (or null) and "saved_at".
boost::json::object homeFeedStateToJson(const HomeFeedState& state, std::int64_t savedAtMs);
boost::json::array homeItemsToJson(const std::vector<MediaItem>& items);
// Not a list: empty. Elements that are not maps or do not read as items are skipped.
std::vector<MediaItem> homeItemsFromJson(const boost::json::value& value);
// Not loading, nothing pending or failed; the billboard falls back to the first trending item.
HomeFeedState homeFeedStateFromJson(const boost::json::object& map);

// The snapshot read back, or the empty state when there is none or it cannot be read.
HomeFeedState readCachedHomeFeedState(const HiveStorageService& storage);
// Stores the snapshot of `state`, saved at `nowMs`; nothing while the box is closed.
QCoro::Task<> cacheHomeFeedState(HiveStorageService& storage, HomeFeedState state, std::int64_t nowMs);

}  // namespace zelvik::app

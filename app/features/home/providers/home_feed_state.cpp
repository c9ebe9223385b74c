/*
 * Turns the home feed's state into its JSON snapshot and back, and holds the small lookups the
 * state needs. Saving goes from cacheHomeFeedState through homeFeedStateToJson to the storage
 * service; reading goes from readCachedHomeFeedState through homeFeedStateFromJson, which rebuilds
 * the top ten and the billboard rather than trusting the map to be complete. The lists are shared
 * immutable vectors, so copying a state copies pointers for them, and changes are made by deriving
 * a new state with copyWith. Empty lists made here share one object.
 */
#include "features/home/providers/home_feed_state.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <exception>

namespace zelvik::app {
namespace json = boost::json;

namespace {

struct SectionNames {
    const char* name;
    // Part of the stored format: after a rename the old snapshot's list is no longer found and
    // that section starts empty.
    const char* cacheKey;
};

// Indexed by sectionIndex, so the rows must stay in the enum's declaration order; a swapped pair
// would save one section's items under another's key.
constexpr std::array<SectionNames, kHomeFeedSectionCount> kNames = {{
    {"trending", "trending"},
    {"popularMovies", "popular_movies"},
    {"topRated", "top_rated"},
    {"nowPlaying", "now_playing"},
    {"popularTv", "popular_tv"},
    {"actionMovies", "action_movies"},
    {"sciFiMovies", "sci_fi_movies"},
    {"comedyMovies", "comedy_movies"},
    {"anime", "anime"},
    {"asianDrama", "asian_drama"},
}};

// One object for every empty list, so two empty sections hold equal pointers. The screen model
// compares list pointers to find changes, and empty replaced by empty then counts as none.
const HomeItems& emptyItems() {
    static const HomeItems empty = std::make_shared<const std::vector<MediaItem>>();
    return empty;
}

}  // namespace

const char* homeFeedSectionCacheKey(HomeFeedSection section) { return kNames[sectionIndex(section)].cacheKey; }
const char* homeFeedSectionName(HomeFeedSection section) { return kNames[sectionIndex(section)].name; }
std::string homeFeedSectionText(HomeFeedSection section) {
    return std::string("HomeFeedSection.") + homeFeedSectionName(section);
}

std::optional<HomeFeedSection> homeFeedSectionNamed(const std::string& name) {
    for (HomeFeedSection section : kHomeFeedSections)
        if (name == homeFeedSectionName(section)) return section;
    return std::nullopt;
}

HomeItems makeHomeItems(std::vector<MediaItem> items) {
    if (items.empty()) return emptyItems();
    return std::make_shared<const std::vector<MediaItem>>(std::move(items));
}

// A list of ten or fewer is returned as the same pointer, without a copy. With 14 items, those at
// 0 to 9 are copied into a new list.
HomeItems firstTen(const HomeItems& items) {
    if (items->size() <= 10) return items;
    return makeHomeItems(std::vector<MediaItem>(items->begin(), items->begin() + 10));
}

// The list pointers start at the shared empty list, never null, because items() and hasContent()
// dereference them unchecked.
HomeFeedState::HomeFeedState() : top10(emptyItems()) { sections.fill(emptyItems()); }

bool HomeFeedState::hasContent() const {
    return std::any_of(sections.begin(), sections.end(), [](const HomeItems& items) { return !items->empty(); });
}

bool HomeFeedState::isPending(HomeFeedSection section) const {
    return std::find(pendingSections.begin(), pendingSections.end(), section) != pendingSections.end();
}

const std::string* HomeFeedState::sectionError(HomeFeedSection section) const {
    for (const auto& [s, text] : sectionErrors)
        if (s == section) return &text;
    return nullptr;
}

// Takes the changes by value so that their lists and texts can be moved into the copy. The clear
// flags are applied after the values, so an error given together with clearError ends up as none.
HomeFeedState HomeFeedState::copyWith(Changes changes) const {
    HomeFeedState next = *this;
    if (changes.isLoading) next.isLoading = *changes.isLoading;
    if (changes.error) next.error = std::move(changes.error);
    if (changes.clearError) next.error.reset();
    for (std::size_t i = 0; i < kHomeFeedSectionCount; ++i)
        if (changes.sections[i]) next.sections[i] = std::move(*changes.sections[i]);
    if (changes.top10) next.top10 = std::move(*changes.top10);
    if (changes.billboardItem) next.billboardItem = std::move(changes.billboardItem);
    if (changes.clearBillboard) next.billboardItem.reset();
    if (changes.pendingSections) next.pendingSections = std::move(*changes.pendingSections);
    if (changes.sectionErrors) next.sectionErrors = std::move(*changes.sectionErrors);
    return next;
}

json::array homeItemsToJson(const std::vector<MediaItem>& items) {
    json::array out;
    out.reserve(items.size());
    for (const MediaItem& item : items) out.emplace_back(item.toMap());
    return out;
}

json::object homeFeedStateToJson(const HomeFeedState& state, std::int64_t savedAtMs) {
    json::object map;
    // Room for the ten section lists plus billboard_item and saved_at, 12 entries. The top ten is
    // not written, since it follows from trending.
    map.reserve(kHomeFeedSectionCount + 2);
    for (HomeFeedSection section : kHomeFeedSections)
        map[homeFeedSectionCacheKey(section)] = homeItemsToJson(state.items(section));
    // A missing billboard is written as null. The reader accepts only an object here, so null
    // sends it to the first trending item.
    map["billboard_item"] = state.billboardItem ? json::value(state.billboardItem->toMap()) : json::value(nullptr);
    map["saved_at"] = savedAtMs;
    return map;
}

std::vector<MediaItem> homeItemsFromJson(const json::value& value) {
    std::vector<MediaItem> items;
    const json::array* list = value.if_array();
    if (!list) return items;
    items.reserve(list->size());
    for (const json::value& element : *list) {
        const json::object* map = element.if_object();
        if (!map) continue;
        try {
            items.push_back(MediaItem::fromMap(*map));
        } catch (const std::exception&) {
            // An entry that does not read is skipped; the rest of the list stays.
        }
    }
    return items;
}

HomeFeedState homeFeedStateFromJson(const json::object& map) {
    HomeFeedState state;
    for (HomeFeedSection section : kHomeFeedSections) {
        // A key absent from the map leaves the section on the shared empty list from the
        // constructor.
        const json::value* value = map.if_contains(homeFeedSectionCacheKey(section));
        if (value) state.sections[sectionIndex(section)] = makeHomeItems(homeItemsFromJson(*value));
    }
    // Must come after the loop, which is what fills trending.
    state.top10 = firstTen(state.sections[sectionIndex(HomeFeedSection::trending)]);
    if (const json::value* billboard = map.if_contains("billboard_item"); billboard && billboard->is_object()) {
        try {
            state.billboardItem = MediaItem::fromMap(billboard->get_object());
        } catch (const std::exception&) {
        }
    }
    // Runs after the attempt above, so a billboard that is absent, null or unreadable is handled
    // the same way. With trending empty too, there is no billboard.
    if (!state.billboardItem && !state.trending().empty()) state.billboardItem = state.trending().front();
    // A new state starts as loading; a restored one has its content already.
    state.isLoading = false;
    return state;
}

HomeFeedState readCachedHomeFeedState(const HiveStorageService& storage) {
    std::optional<json::object> map = storage.readHomeFeedCache();
    // Unlike a restored snapshot, this state still says it is loading, as nothing can be shown
    // yet.
    if (!map) return HomeFeedState();
    try {
        return homeFeedStateFromJson(*map);
    } catch (const std::exception&) {
        return HomeFeedState();
    }
}

// The state comes by value and is turned into JSON before the first suspension, so later feed
// changes cannot reach the snapshot being written.
QCoro::Task<> cacheHomeFeedState(HiveStorageService& storage, HomeFeedState state, std::int64_t nowMs) {
    json::object map = homeFeedStateToJson(state, nowMs);
    auto writing = storage.writeHomeFeedCache(std::move(map));
    co_await writing;
}

}  // namespace zelvik::app

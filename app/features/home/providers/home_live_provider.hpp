// The home's providers outside the cached feed: the titles the linked AniList account is
// watching (the classic layout's AniList row) and the live sports events the home stages show.
#pragma once

#include "core/models/media_item.hpp"
#include "core/models/sports_event.hpp"
#include "core/services/sports/sports_service.hpp"

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <vector>

namespace zelvik::app {

struct AniListAuthState;
struct AniListMediaEntry;

// With a linked account (viewer and token), the AniList titles of its `current` entries in the
// order given (the list holder's: most recently updated first); unlinked, none, whatever the
// list still holds.
std::vector<MediaItem> anilistWatchingItems(const AniListAuthState& link, const std::vector<AniListMediaEntry>& current);

inline constexpr std::size_t kHomeLiveEventLimit = 4;

// Basketball events, then football events, in the order given: live events only, an event id
// taken once (empty ids are never duplicates), at most four.
std::vector<SportsEvent> pickHomeLiveEvents(const std::vector<SportsEvent>& basketball,
                                            const std::vector<SportsEvent>& football);
// Fetches both categories at once; a category that fails counts as empty. Never fails.
QCoro::Task<std::vector<SportsEvent>> fetchHomeLiveSports(SportsService sports);

}  // namespace zelvik::app

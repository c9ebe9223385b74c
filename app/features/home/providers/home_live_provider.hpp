// The home's providers outside the cached feed: the live sports events the home stages show.
#pragma once

#include "core/models/sports_event.hpp"
#include "core/services/sports/sports_service.hpp"

#include <qcoro/qcorotask.h>

#include <cstddef>
#include <vector>

namespace zelvik::app {

inline constexpr std::size_t kHomeLiveEventLimit = 4;

// Basketball events, then football events, in the order given: live events only, an event id
// taken once (empty ids are never duplicates), at most four.
std::vector<SportsEvent> pickHomeLiveEvents(const std::vector<SportsEvent>& basketball,
                                            const std::vector<SportsEvent>& football);
// Fetches both categories at once; a category that fails counts as empty. Never fails.
QCoro::Task<std::vector<SportsEvent>> fetchHomeLiveSports(SportsService sports);

}  // namespace zelvik::app

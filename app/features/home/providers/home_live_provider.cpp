/*
 * Selects what the home shows from AniList and live sports, on top of the cached feed. The sports
 * path starts one fetch per category, turns a failed one into an empty list, and then merges both
 * into a short list without repeats. The two selection functions are plain and keep no state, so
 * their results depend only on their arguments.
 */
#include "features/home/providers/home_live_provider.hpp"

#include "core/anilist/anilist_models.hpp"

#include <QDebug>

#include <exception>
#include <set>
#include <string>

namespace zelvik::app {

namespace {

// Catches the failure per category, so that one failing leaves the other's events usable.
QCoro::Task<std::vector<SportsEvent>> eventsOrEmpty(QCoro::Task<std::vector<SportsEvent>> fetching) {
    try {
        co_return co_await std::move(fetching);
    } catch (const std::exception& e) {
        qInfo().noquote() << "[home] live sports category unavailable:" << e.what();
        co_return std::vector<SportsEvent>{};
    }
}

}  // namespace

std::vector<MediaItem> anilistWatchingItems(const AniListAuthState& link, const std::vector<AniListMediaEntry>& current) {
    std::vector<MediaItem> items;
    // An empty token counts as unlinked, just like a missing one.
    if (!link.viewer || !link.accessToken || link.accessToken->empty()) return items;
    for (const AniListMediaEntry& entry : current)
        if (entry.media.mediaType == "anilist") items.push_back(entry.media);
    return items;
}

std::vector<SportsEvent> pickHomeLiveEvents(const std::vector<SportsEvent>& basketball,
                                            const std::vector<SportsEvent>& football) {
    std::vector<SportsEvent> taken;
    std::set<std::string> ids;
    for (const auto* list : {&basketball, &football}) {
        for (const SportsEvent& event : *list) {
            // Basketball is taken first: with three live basketball and five live football events,
            // the result is three and one; four live basketball events leave no place for
            // football.
            if (taken.size() >= kHomeLiveEventLimit) return taken;
            if (!event.isLive()) continue;
            // Checked after isLive(), so an event that is not live cannot use up an id that a live
            // one carries later.
            if (!event.id.empty() && !ids.insert(event.id).second) continue;
            taken.push_back(event);
        }
    }
    return taken;
}

// The service is taken by value, so the coroutine keeps its own copy across both waits.
QCoro::Task<std::vector<SportsEvent>> fetchHomeLiveSports(SportsService sports) {
    // Both start before either is awaited.
    auto basketballFetch = eventsOrEmpty(sports.fetchEvents("basketball"));
    auto footballFetch = eventsOrEmpty(sports.fetchEvents("football"));
    std::vector<SportsEvent> basketball = co_await basketballFetch;
    std::vector<SportsEvent> football = co_await footballFetch;
    co_return pickHomeLiveEvents(basketball, football);
}

}  // namespace zelvik::app

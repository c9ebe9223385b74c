/*
 * Decides when an episode counts as watched, then runs the lookup and scrobble callables it is
 * given. scrobbleAnimePlayback checks the settings, wraps the services into those two callables
 * and passes them to the tracker. Copies of a tracker share one state, which also keeps a
 * suspended call valid after the tracker is gone.
 */
#include "features/player/shared/anilist_scrobbler.hpp"

#include "core/models/media_item.hpp"

#include <stdexcept>

namespace zelvik::app {

namespace {

// The two limits meet at 100 s. A 60 s clip counts from 45 s, before its 85 % mark at 51 s; a 24
// min episode counts from 20 min 24 s.
bool watched(std::int64_t durationMs, std::int64_t positionMs) {
    return static_cast<double>(positionMs) >= 0.85 * static_cast<double>(durationMs) ||
           positionMs >= durationMs - 15000;
}

QCoro::Task<> scrobbleIfStillOn(AnilistScrobbleServices services, std::int64_t mediaId, std::int64_t episode,
                                std::optional<std::int64_t> total) {
    // Throwing makes the tracker treat this as a failed scrobble, so the episode stays open for a
    // later try.
    if (!services.autoScrobbleOn() || !services.linked())
        throw std::runtime_error("automatic scrobbling was switched off or the account unlinked");
    co_await services.scrobbleEpisode(episode, mediaId, total);
}

}  // namespace

AnilistScrobbleTracker::AnilistScrobbleTracker(std::optional<std::int64_t> anilistId)
    : m_state(std::make_shared<State>()) {
    m_state->anilistId = anilistId;
}

AnilistScrobbleTracker AnilistScrobbleTracker::forMedia(const MediaItem* item) {
    if (item && item->mediaType == "anilist") return AnilistScrobbleTracker(item->id);
    return AnilistScrobbleTracker();
}

std::optional<std::int64_t> AnilistScrobbleTracker::anilistId() const { return m_state->anilistId; }

QCoro::Task<bool> AnilistScrobbleTracker::maybeScrobble(std::int64_t durationMs, std::int64_t episode,
                                                        ScrobbleAction scrobble, std::int64_t positionMs,
                                                        IdLookup lookupId, std::optional<std::int64_t> total) {
    auto state = m_state;  // the screen may go while a lookup runs
    if (episode <= 0 || durationMs <= 10000 || positionMs <= 0 || state->scrobbled.count(episode) || state->busy)
        co_return false;
    if (!watched(durationMs, positionMs)) co_return false;
    // Set before the first co_await, so that overlapping calls turn back above; each later exit
    // has to clear it.
    state->busy = true;
    if (!state->anilistId && !state->lookedUp) {
        // Marked before the result is known: a lookup that throws or finds nothing is not
        // repeated.
        state->lookedUp = true;
        bool failed = false;
        try {
            state->anilistId = co_await lookupId();
        } catch (...) {
            failed = true;
        }
        if (failed) {
            state->busy = false;
            co_return false;
        }
    }
    if (!state->anilistId || *state->anilistId <= 0) {
        state->busy = false;
        co_return false;
    }
    // Entered before the request and taken out again if it fails.
    state->scrobbled.insert(episode);
    bool ok = true;
    try {
        co_await scrobble(*state->anilistId, episode, total);
    } catch (...) {
        ok = false;
    }
    if (!ok) state->scrobbled.erase(episode);
    state->busy = false;
    co_return ok;
}

QCoro::Task<bool> scrobbleAnimePlayback(AnilistScrobbleServices services, std::int64_t durationMs,
                                        std::int64_t episode, std::int64_t positionMs, std::string title,
                                        std::optional<std::int64_t> total, AnilistScrobbleTracker& tracker) {
    // An empty std::function would throw when called, so both are tested first.
    if (!services.autoScrobbleOn || !services.linked || !services.autoScrobbleOn() || !services.linked())
        co_return false;
    AnilistScrobbleTracker::IdLookup lookup = [services, title]() -> QCoro::Task<std::optional<std::int64_t>> {
        return services.findAniListId(title);
    };
    AnilistScrobbleTracker::ScrobbleAction action = [services](std::int64_t mediaId, std::int64_t ep,
                                                               std::optional<std::int64_t> count) {
        return scrobbleIfStillOn(services, mediaId, ep, count);
    };
    co_return co_await tracker.maybeScrobble(durationMs, episode, std::move(action), positionMs, std::move(lookup),
                                             total);
}

}  // namespace zelvik::app

// Moves the AniList list entry of an anime forward once an episode counts as watched: once per
// episode and player screen, only with a linked account and automatic scrobbling on.
#pragma once

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace zelvik::app {

struct MediaItem;

class AnilistScrobbleTracker {
public:
    using ScrobbleAction =
        std::function<QCoro::Task<>(std::int64_t mediaId, std::int64_t episode, std::optional<std::int64_t> total)>;
    using IdLookup = std::function<QCoro::Task<std::optional<std::int64_t>>()>;

    explicit AnilistScrobbleTracker(std::optional<std::int64_t> anilistId = std::nullopt);
    // The item's id when it comes from the AniList catalogue (media type "anilist"), else none.
    static AnilistScrobbleTracker forMedia(const MediaItem* item);

    // True when this call moved the entry forward. The episode counts as watched from 85 % of the
    // duration or 15 s before its end, whichever comes first; durations of 10 s or less never do.
    // The id is looked up at most once per tracker; a failed scrobble is tried again later.
    QCoro::Task<bool> maybeScrobble(std::int64_t durationMs, std::int64_t episode, ScrobbleAction scrobble,
                                    std::int64_t positionMs, IdLookup lookupId, std::optional<std::int64_t> total);

    std::optional<std::int64_t> anilistId() const;

private:
    struct State {
        std::set<std::int64_t> scrobbled;
        std::optional<std::int64_t> anilistId;
        bool lookedUp = false;
        bool busy = false;
    };
    std::shared_ptr<State> m_state;
};

// What scrobbling reads of the app, each read when needed.
struct AnilistScrobbleServices {
    std::function<bool()> autoScrobbleOn;  // the anilistAutoScrobble setting
    std::function<bool()> linked;          // the AniList link has a viewer and a token
    std::function<QCoro::Task<std::optional<std::int64_t>>(std::string title)> findAniListId;
    std::function<QCoro::Task<>(std::int64_t episode, std::int64_t mediaId, std::optional<std::int64_t> total)>
        scrobbleEpisode;
};

// False at once while scrobbling is off or no account is linked. Both are read again just before
// the entry moves, since the title lookup can take seconds.
QCoro::Task<bool> scrobbleAnimePlayback(AnilistScrobbleServices services, std::int64_t durationMs,
                                        std::int64_t episode, std::int64_t positionMs, std::string title,
                                        std::optional<std::int64_t> total, AnilistScrobbleTracker& tracker);

}  // namespace zelvik::app

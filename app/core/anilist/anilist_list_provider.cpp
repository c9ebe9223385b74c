/*
 * Keeps the user's AniList anime list in memory and shows changes before the server has confirmed
 * them. A watched episode becomes a new progress and status in anilistAdvance, is put into the
 * state at once, and is then sent through saveInTurn, which runs one save per anime at a time. A
 * scrobble that fails for a passing reason is queued in storage, and refresh sends the queue again
 * after fetching the list. State changes go through setState, which announces the entries that
 * differ. Late steps check m_alive, and queueing, draining and refreshing also check that the link
 * is still the one they began with.
 */
#include "core/anilist/anilist_list_provider.hpp"

#include "core/api/anilist_service.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <QCoreApplication>
#include <QDebug>
#include <QTimer>

#include <boost/json.hpp>

#include <algorithm>
#include <coroutine>
#include <deque>

namespace zelvik::app {

namespace {

void listLog(const std::string& line) { qDebug().noquote() << QString::fromStdString(line); }

}  // namespace

// Saves of one anime wait their turn here; the lane passes from one save to the next.
struct AnilistListNotifier::Lane {
    // True while a save runs and also while the lane is being handed to the next one.
    bool busy = false;
    // Suspended saves in order of arrival; the front one goes first.
    std::deque<std::coroutine_handle<>> waiting;

    // The awaitable behind turn(). It refers to the lane, which the shared pointer in saveInTurn's
    // frame keeps alive.
    struct Turn {
        Lane& lane;
        // A free lane is taken on the spot and the save goes on without suspending.
        bool await_ready() {
            if (lane.busy) return false;
            lane.busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> handle) { lane.waiting.push_back(handle); }
        // Nothing to do: the lane is already held, either taken in await_ready or handed over by
        // pass().
        void await_resume() {}
    };
    Turn turn() { return Turn{*this}; }
    // The next waiting save goes on a later turn of the event loop, still holding the lane.
    void pass() {
        // `busy` is cleared only when nobody waits. If A passes to B and C arrives before B
        // resumes, the lane still reads busy, so C queues behind B and cannot overtake it.
        if (waiting.empty()) {
            busy = false;
            return;
        }
        std::coroutine_handle<> next = waiting.front();
        waiting.pop_front();
        // The timer hangs on the application, not on the notifier, so the handle is still resumed
        // after the notifier is destroyed. It has left `waiting` by then, so the destructor does
        // not resume it a second time.
        QTimer::singleShot(0, QCoreApplication::instance(), [next] { next.resume(); });
    }
};

// Works out what watching `episode` does to the list entry, or none if the entry already counts
// it. `entry` may be null for an anime not on the list.
std::optional<AniListAdvance> anilistAdvance(std::int64_t episode, std::optional<std::int64_t> total,
                                             const AniListMediaEntry* entry) {
    const std::optional<AniListListStatus> status = entry ? entry->status : std::nullopt;
    const std::int64_t progress = entry && entry->progress ? *entry->progress : 0;
    const bool repeating = status == AniListListStatus::repeating;
    // An entry at 5 ignores episodes 1 to 5. A repeating entry is let through, as its progress
    // starts over and may lie below the last number.
    if (entry && progress >= episode && !repeating) return std::nullopt;
    AniListAdvance advance;
    // The caller's total wins over the entry's own count.
    advance.total = total ? total : (entry ? entry->episodes : std::nullopt);
    // A total below 1 is taken as unknown, otherwise a total of 0 would complete the anime with
    // its first episode.
    const bool reachesEnd = advance.total && *advance.total >= 1 && episode >= *advance.total;
    // Episode 13 of 12 is capped: progress 12, completed. While repeating, the episode is used as
    // it is.
    advance.progress = repeating ? episode : reachesEnd ? *advance.total : std::max(episode, progress);
    // With 12 episodes, watching 12 completes a current entry but leaves a repeating one
    // repeating. Short of the end, planning, paused and dropped turn to current, and what remains
    // keeps its status.
    if (reachesEnd && !repeating) advance.status = AniListListStatus::completed;
    else if (!entry || !status || status == AniListListStatus::planning || status == AniListListStatus::paused ||
             status == AniListListStatus::dropped)
        advance.status = AniListListStatus::current;
    else advance.status = *status;
    return advance;
}

// Tells whether trying again later may help. `failure` must not be null, since rethrowing a null
// pointer is undefined.
bool isTransientAniListFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        // A reply decides before the error kind does: 429 and 503 are worth another try, 404 is
        // not.
        if (e.response()) return e.response()->statusCode == 429 || e.response()->statusCode >= 500;
        switch (e.kind()) {
        case ApiErrorKind::connectionTimeout:
        case ApiErrorKind::sendTimeout:
        case ApiErrorKind::receiveTimeout:
        case ApiErrorKind::connectionError:
            return true;
        default:
            return false;
        }
    } catch (...) {
        // Other exceptions, such as the one saveInTurn throws when the holder is gone, are final.
        return false;
    }
}

namespace {

std::string failureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// The saved entry, with the local record and counts where AniList's are missing.
AniListMediaEntry mergeSaved(AniListMediaEntry saved, const AniListMediaEntry* local) {
    // Null from the queue drain, which has no optimistic entry to fill gaps from.
    if (!local) return saved;
    // An empty title marks a reply without a usable media record. Progress and status are still
    // the server's: a reply with progress 5 and no title keeps the 5 and takes the local title.
    if (saved.media.title.empty()) saved.media = local->media;
    if (!saved.episodes) saved.episodes = local->episodes;
    if (!saved.nextAiringEpisode) saved.nextAiringEpisode = local->nextAiringEpisode;
    return saved;
}

AniListMediaEntry placeholderEntry(std::int64_t mediaId, MediaItem media) {
    AniListMediaEntry entry;
    // Zero fills the place of AniList's own entry id until the saved entry replaces this one.
    entry.id = 0;
    entry.mediaId = mediaId;
    entry.updatedAt = 0;
    entry.media = std::move(media);
    return entry;
}

// A scrobble knows the anime only by its id, so the title stays empty here.
MediaItem placeholderMedia(std::int64_t mediaId) {
    MediaItem media;
    media.id = mediaId;
    media.mediaType = "anilist";
    return media;
}

}  // namespace

AnilistListNotifier::AnilistListNotifier(AniListService& service, HiveStorageService& storage, AuthReader auth,
                                         QObject* parent)
    : QObject(parent), m_service(service), m_storage(storage), m_auth(std::move(auth)) {
    // Scheduled and not run directly, so the creator can connect to the signals first. If there is
    // no link yet, handleAuthChange starts the first refresh.
    if (currentLink()) scheduleRefresh();
}

AnilistListNotifier::~AnilistListNotifier() {
    *m_alive = false;
    // Saves still waiting for their turn wake up, see the holder gone and end.
    for (auto& [id, lane] : m_lanes) {
        // A save woken here passes its lane on before it throws, which may hand the next handle to
        // a timer. As handles are taken out before they are resumed, each one runs once.
        while (!lane->waiting.empty()) {
            auto next = lane->waiting.front();
            lane->waiting.pop_front();
            next.resume();
        }
    }
}

// Asks the auth reader anew each time. Callers keep the result as the link they began with and
// compare it with a later one after waiting.
std::optional<AnilistListNotifier::Link> AnilistListNotifier::currentLink() const {
    if (!m_auth) return std::nullopt;
    const AniListAuthState auth = m_auth();
    if (!auth.viewer || !auth.accessToken || auth.accessToken->empty()) return std::nullopt;
    return Link{*auth.accessToken, auth.viewer->id};
}

// Returns a copy, which callers can hold across a wait while the state is replaced.
std::optional<AniListMediaEntry> AnilistListNotifier::entryFor(std::int64_t mediaId) const {
    const AniListMediaEntry* entry = m_state.entryFor(mediaId);
    return entry ? std::optional<AniListMediaEntry>(*entry) : std::nullopt;
}

std::vector<AniListMediaEntry> AnilistListNotifier::entriesByStatus(AniListListStatus status) const {
    return m_state.byStatus(status);
}

void AnilistListNotifier::setState(AniListListState next) {
    AniListListState previous = std::exchange(m_state, std::move(next));
    Q_EMIT stateChanged(previous, m_state);
    Q_EMIT changed();
    // True when just one of the two is missing, or when both exist and are unequal.
    auto differs = [](const AniListMediaEntry* a, const AniListMediaEntry* b) { return !a != !b || (a && !(*a == *b)); };
    // The first loop covers changed and removed entries, the second one new entries. Going from
    // anime 1 and 2 to a changed 2 and a new 3 announces 1, 2 and then 3.
    for (const auto& e : previous.entries)
        if (differs(&e, m_state.entryFor(e.mediaId))) Q_EMIT entryChanged(e.mediaId);
    for (const auto& e : m_state.entries)
        if (!previous.entryFor(e.mediaId)) Q_EMIT entryChanged(e.mediaId);
}

void AnilistListNotifier::putEntry(AniListMediaEntry entry) {
    // The change is made on a copy, as setState needs the old state whole to find the differences.
    AniListListState next = m_state;
    next.put(std::move(entry));
    setState(std::move(next));
}

void AnilistListNotifier::removeLocal(std::int64_t mediaId) {
    AniListListState next = m_state;
    // Nothing is announced when the anime was not on the list.
    if (next.remove(mediaId)) setState(std::move(next));
}

void AnilistListNotifier::scheduleRefresh() {
    auto alive = m_alive;
    // Runs once the event loop is reached again, and passes false so that refresh can still skip a
    // list that is fresh.
    QTimer::singleShot(0, this, [this, alive] {
        if (*alive) refresh(false);
    });
}

// Reads storage on each call. Records that fromMap cannot read are skipped, and so drop out when
// the queue is next written.
std::vector<PendingScrobble> AnilistListNotifier::storedQueue() const {
    std::vector<PendingScrobble> queue;
    for (const auto& map : m_storage.getAnilistScrobbleQueue())
        if (auto item = PendingScrobble::fromMap(map)) queue.push_back(*item);
    return queue;
}

void AnilistListNotifier::enqueue(PendingScrobble item) {
    std::vector<PendingScrobble> queue = storedQueue();
    // One item is kept per anime, the latest: queueing episode 5 after episode 4 leaves only 5.
    // The write is not awaited and finishes on its own.
    std::erase_if(queue, [&item](const PendingScrobble& q) { return q.mediaId == item.mediaId; });
    queue.push_back(item);
    std::vector<boost::json::object> maps;
    for (const auto& q : queue) maps.push_back(q.toMap());
    m_storage.setAnilistScrobbleQueue(std::move(maps));
}

std::shared_ptr<AnilistListNotifier::Lane> AnilistListNotifier::laneFor(std::int64_t mediaId) {
    // Drops idle lanes, so the map does not grow with each anime saved. A count above 1 means a
    // save still holds the lane; removing it then would give the same anime a second lane and let
    // two saves overlap.
    std::erase_if(m_lanes, [](const auto& kv) { return !kv.second->busy && kv.second.use_count() == 1; });
    auto& lane = m_lanes[mediaId];
    if (!lane) lane = std::make_shared<Lane>();
    return lane;
}

// Runs one save when its turn comes and throws what the service threw. The arguments are by value
// because the wait can outlast the caller's own variables.
QCoro::Task<AniListMediaEntry> AnilistListNotifier::saveInTurn(Link link, std::int64_t mediaId, std::int64_t progress,
                                                               AniListListStatus status, std::optional<double> score,
                                                               std::string scoreFormat) {
    auto alive = m_alive;
    std::shared_ptr<Lane> lane = laneFor(mediaId);
    co_await lane->turn();
    std::exception_ptr failure;
    std::optional<AniListMediaEntry> saved;
    // The holder may have gone during the wait, so its service must not be used before this check.
    // The lane is passed on before throwing, or later saves would stay suspended.
    if (!*alive) {
        lane->pass();
        throw std::runtime_error("AniList list holder is gone");
    }
    try {
        auto saving = m_service.saveMediaListEntry(link.token, mediaId, progress, status, score, scoreFormat);
        saved = co_await saving;
    } catch (...) {
        // The error is held back so that the lane is passed on in both cases before it reaches the
        // caller.
        failure = std::current_exception();
    }
    lane->pass();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*saved);
}

QCoro::Task<> AnilistListNotifier::scrobbleEpisode(std::int64_t episodeNumber, std::int64_t mediaId,
                                                   std::optional<std::int64_t> totalEpisodes) {
    auto alive = m_alive;
    const std::optional<Link> link = currentLink();
    if (!link || episodeNumber <= 0) co_return;
    // Kept to restore the entry if the server refuses the change.
    const std::optional<AniListMediaEntry> before = entryFor(mediaId);
    const std::optional<AniListAdvance> advance = anilistAdvance(episodeNumber, totalEpisodes, before ? &*before : nullptr);
    if (!advance) co_return;
    // The storage clock counts milliseconds and the entry takes seconds, so 5000 becomes 5.
    const AniListMediaEntry optimistic =
        (before ? *before : placeholderEntry(mediaId, placeholderMedia(mediaId)))
            .copyWith(advance->status, advance->progress, m_storage.now() / 1000);
    putEntry(optimistic);

    std::exception_ptr failure;
    std::optional<AniListMediaEntry> saved;
    try {
        auto saving = saveInTurn(*link, mediaId, advance->progress, advance->status, std::nullopt, m_state.scoreFormat);
        saved = co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive) co_return;
    if (saved) {
        putEntry(mergeSaved(std::move(*saved), &optimistic));
        co_return;
    }
    // After a passing failure the optimistic entry stays on show, since the queued item is to make
    // it true later.
    if (isTransientAniListFailure(failure)) {
        // Kept for this link only: after an unlink or a change of user it belongs to nobody.
        if (currentLink() != link) co_return;
        listLog("[anilist] scrobble of " + std::to_string(mediaId) + " queued: " + failureText(failure));
        // The episode itself is queued, not the computed progress, so that the drain can work out
        // the step afresh against the list as it is then.
        enqueue(PendingScrobble{mediaId, episodeNumber, advance->total, m_storage.now(), 0});
        co_return;
    }
    listLog("[anilist] scrobble of " + std::to_string(mediaId) + " failed: " + failureText(failure));
    // A final failure undoes the optimistic entry: the former one returns, or the anime leaves the
    // list if it was not there before.
    if (before) putEntry(*before);
    else removeLocal(mediaId);
}

// Unlike a scrobble, the given progress and status are used as they are, so an edit may also lower
// the progress. Failed edits are not queued.
QCoro::Task<bool> AnilistListNotifier::updateEntry(MediaItem item, std::int64_t mediaId, std::int64_t progress,
                                                   AniListListStatus status, std::optional<double> score) {
    auto alive = m_alive;
    const std::optional<Link> link = currentLink();
    if (!link) co_return false;
    const std::optional<AniListMediaEntry> before = entryFor(mediaId);
    const AniListMediaEntry optimistic = (before ? *before : placeholderEntry(mediaId, std::move(item)))
                                             .copyWith(status, progress, m_storage.now() / 1000, true, score);
    putEntry(optimistic);

    std::exception_ptr failure;
    std::optional<AniListMediaEntry> saved;
    try {
        auto saving = saveInTurn(*link, mediaId, progress, status, score, m_state.scoreFormat);
        saved = co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    // The server has taken the edit, so the answer is true even if the holder is gone and there is
    // no state left to update.
    if (saved) {
        if (*alive) putEntry(mergeSaved(std::move(*saved), &optimistic));
        co_return true;
    }
    listLog("[anilist] entry edit of " + std::to_string(mediaId) + " failed: " + failureText(failure));
    // After a passing failure the edited values stay on show although the answer is false; only a
    // final failure puts the former entry back.
    if (isTransientAniListFailure(failure) || !*alive) co_return false;
    if (before) putEntry(*before);
    else removeLocal(mediaId);
    co_return false;
}

QCoro::Task<bool> AnilistListNotifier::removeEntry(std::int64_t mediaId) {
    auto alive = m_alive;
    const std::optional<Link> link = currentLink();
    // A copy, because the entry leaves the state below while its list id is still needed for the
    // deletion and the whole entry for putting it back.
    const std::optional<AniListMediaEntry> entry = entryFor(mediaId);
    if (!link || !entry) co_return false;
    removeLocal(mediaId);
    bool deleted = false;
    try {
        auto deleting = m_service.deleteMediaListEntry(link->token, entry->id);
        deleted = co_await deleting;
    } catch (const std::exception& e) {
        listLog(std::string("[anilist] removing ") + std::to_string(mediaId) + " failed: " + e.what());
    }
    // Covers both a deletion the server denied and one that threw.
    if (!deleted && *alive) putEntry(*entry);
    co_return deleted;
}

// Sends the queued scrobbles one after another. refresh calls it once the fetched list is in the
// state, so each step is reckoned from the server's progress.
QCoro::Task<> AnilistListNotifier::drainScrobbleQueue() {
    auto alive = m_alive;
    const std::optional<Link> link = currentLink();
    if (!link) co_return;
    const std::vector<PendingScrobble> items = storedQueue();
    if (items.empty()) co_return;

    std::vector<PendingScrobble> done, failed;
    for (const PendingScrobble& item : items) {
        // Leaving here writes nothing, so the stored queue stays as it is.
        if (!*alive || currentLink() != link) co_return;
        const std::optional<AniListMediaEntry> current = entryFor(item.mediaId);
        const auto advance = anilistAdvance(item.episodeNumber, item.totalEpisodes, current ? &*current : nullptr);
        // The list already counts this episode, for example 5 queued and 7 fetched, so the item is
        // done without a request.
        if (!advance) {
            done.push_back(item);
            continue;
        }
        std::optional<AniListMediaEntry> saved;
        try {
            auto saving = saveInTurn(*link, item.mediaId, advance->progress, advance->status, std::nullopt,
                                     m_state.scoreFormat);
            saved = co_await saving;
        } catch (const std::exception& e) {
            // Final and passing failures are treated alike here: the item stays queued with one
            // more attempt.
            listLog("[anilist] queued scrobble of " + std::to_string(item.mediaId) + " failed again: " + e.what());
        }
        if (!*alive) co_return;
        if (saved) {
            done.push_back(item);
            putEntry(mergeSaved(std::move(*saved), nullptr));
        } else {
            failed.push_back(item);
        }
    }
    // Checked again after the last save, as an unlink empties the stored queue and the write below
    // must not fill it again.
    if (currentLink() != link) co_return;

    // Merged into the queue as stored now: items queued or replaced meanwhile stay as they are.
    std::vector<boost::json::object> kept;
    for (PendingScrobble stored : storedQueue()) {
        auto same = [&stored](const PendingScrobble& p) { return p.sameItem(stored); };
        if (std::any_of(done.begin(), done.end(), same)) continue;
        // If A was sent, B failed with 1 attempt and C was queued meanwhile, the new queue is B
        // with 2 attempts and C unchanged.
        if (auto it = std::find_if(failed.begin(), failed.end(), same); it != failed.end()) stored.attempts = it->attempts + 1;
        kept.push_back(stored.toMap());
    }
    auto storing = m_storage.setAnilistScrobbleQueue(std::move(kept));
    co_await storing;
}

QCoro::Task<> AnilistListNotifier::refresh(bool force) {
    auto alive = m_alive;
    const std::optional<Link> link = currentLink();
    if (!link || m_refreshing) co_return;
    // A waiting queue forces a fetch even when the list is fresh, because draining happens only as
    // part of a refresh.
    if (!force && storedQueue().empty() && m_state.lastFetchedAt &&
        m_storage.now() - *m_state.lastFetchedAt < kFreshForMs)
        co_return;
    if (link->viewerId <= 0) co_return;
    // Read with no wait since currentLink() succeeded, so the viewer is there and belongs to
    // `link`.
    const std::optional<std::string> viewerFormat = m_auth().viewer->scoreFormat;

    // Set after the early returns, which therefore need not clear it.
    m_refreshing = true;
    AniListListState loading = m_state;
    // The old entries remain in this state, so the list stays visible while loading.
    loading.isLoading = true;
    loading.error.reset();
    setState(std::move(loading));
    bool linkChanged = false;
    try {
        auto fetching = m_service.fetchUserAnimeListCollection(link->token, link->viewerId);
        AniListListCollection collection = co_await fetching;
        if (*alive && currentLink() == link) {
            AniListListState loaded = m_state;
            // The fetched collection replaces the list, so entries deleted elsewhere disappear.
            loaded.entries.clear();
            for (auto& entry : collection.entries) loaded.put(std::move(entry));
            // The collection's score format comes first, then the viewer's, then the one already
            // in use.
            loaded.scoreFormat = collection.scoreFormat ? *collection.scoreFormat
                                                        : viewerFormat ? *viewerFormat : m_state.scoreFormat;
            loaded.isLoading = false;
            loaded.lastFetchedAt = m_storage.now();
            loaded.error.reset();
            setState(std::move(loaded));
            // Awaited while m_refreshing is still set, so another refresh cannot begin a second
            // drain alongside.
            auto draining = drainScrobbleQueue();
            co_await draining;
        } else {
            linkChanged = true;
        }
    } catch (const std::exception& e) {
        if (*alive) {
            listLog(std::string("[anilist] list refresh failed: ") + e.what());
            // The entries and the last fetch time stay as they were, so a failed attempt does not
            // count as fresh.
            AniListListState failedState = m_state;
            failedState.isLoading = false;
            failedState.error = kLoadFailed;
            setState(std::move(failedState));
        }
    }
    // Checked before any member is used; with the holder gone there is no flag left to clear.
    if (!*alive) co_return;
    m_refreshing = false;
    // A refresh for a link that went or changed drops its answer; the refresh the new link asked
    // for was skipped while this one ran.
    if (linkChanged) {
        // handleAuthChange may have replaced the state meanwhile, in which case there may be no
        // loading flag to take back.
        if (m_state.isLoading) {
            AniListListState idle = m_state;
            idle.isLoading = false;
            setState(std::move(idle));
        }
        if (currentLink()) scheduleRefresh();
    }
}

// Brings the list in line with a change of link. `previous` may be null and then counts as not
// linked.
void AnilistListNotifier::handleAuthChange(const AniListAuthState* previous, const AniListAuthState& next) {
    if (!*m_alive) return;
    const bool wasLinked = previous && previous->isLinked();
    if (!next.isLinked()) {
        // The list is reset only if there is something to clear, which spares listeners needless
        // signals.
        if (wasLinked || !m_state.entries.empty() || m_state.lastFetchedAt || m_state.error) setState(AniListListState{});
        return;
    }
    // The same user with a renewed token keeps the list, and no refresh is asked for.
    if (wasLinked && previous->viewer->id == next.viewer->id) return;
    if (wasLinked) {
        // Another user starts from an empty state, so the former user's entries are not shown. It
        // also has no fetch time, so the refresh below is not skipped as fresh.
        AniListListState fresh;
        fresh.scoreFormat = next.viewer->scoreFormat.value_or("POINT_10_DECIMAL");
        setState(std::move(fresh));
    } else if (next.viewer->scoreFormat) {
        // On a first link the state is kept and only the score format is taken over.
        AniListListState withFormat = m_state;
        withFormat.scoreFormat = *next.viewer->scoreFormat;
        setState(std::move(withFormat));
    }
    scheduleRefresh();
}

}  // namespace zelvik::app

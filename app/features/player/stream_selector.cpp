/*
 * Picks one playable stream for an episode: worker coroutines load the sources' variants until a
 * deadline, the engine measures what was collected, and its answer, or failing that the best
 * variant by resolution, becomes the outcome. A reference-counted Run carries the slots, counters,
 * statuses and closed-session set between the selection, its workers and a ticker, so a worker
 * whose source answers late still finds them. The entry points for a single source key have no
 * workers or deadline; they load the matching sources one by one and share the ranking and the
 * session closing. Nothing here locks: the shared state relies on the coroutines resuming on one
 * event loop.
 */
#include "features/player/stream_selector.hpp"

#include "core/api/api_client.hpp"
#include "core/services/zelvik_engine_client.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <QThread>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <coroutine>
#include <cstdio>
#include <map>
#include <set>

namespace zelvik::app {

namespace eb = engine_binding;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Raised inside a selection once its token is cancelled; never leaves select.
struct StreamProbeCancelledException : std::exception {
    const char* what() const noexcept override { return "StreamProbeCancelledException"; }
};

using ClosedSet = std::shared_ptr<std::set<std::string>>;
// Passed as `keep` when no session may survive. An empty optional compares unequal to any set
// session id, so the closing loop skips nothing on its account.
const std::optional<std::string> kKeepNone;

// Counts in units of 1048576 bytes, not megabits: 2621440 gives "2.50".
std::string mbps(double bytesPerSecond) {
    char out[64];
    std::snprintf(out, sizeof out, "%.2f", bytesPerSecond / 1048576.0);
    return out;
}

// Uses the steady clock, so a change of the wall clock during a selection cannot distort the
// remaining budget.
long long elapsedMs(SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

// Pictures that a source's variant list sometimes carries (posters, thumbnails) are no streams.
bool looksLikeMedia(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::TolerantMode);
    const QString path = parsed.isValid() ? parsed.path(QUrl::FullyEncoded).toLower() : QString();
    for (const char* ext : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".avif", ".bmp", ".svg"})
        if (path.endsWith(QLatin1String(ext))) return false;
    return true;
}

StreamVariant variantOfRecord(const PlaybackSource& source, const StreamRecord& record, std::int64_t rank) {
    StreamVariant v;
    v.sourceId = source.id;
    v.sourceLabel = source.label;
    v.url = record.url;
    v.headers = record.headers;
    v.subtitlesUrl = record.subtitlesUrl;
    v.malId = record.malId;
    v.sessionId = record.sessionId;
    v.priorityRank = rank;
    return v;
}

// Never fails: any error gives no variant.
QCoro::Task<std::vector<StreamVariant>> variantsFor(const PlaybackSource& source, int episodeIndex, std::int64_t rank) {
    try {
        // The variant list comes first; if it throws or is empty, the single-stream loaders below
        // are tried. A non-empty list is final, even when the picture filter leaves nothing of it.
        if (source.loadVariants) {
            std::vector<StreamVariant> loaded;
            bool failed = false;
            try {
                loaded = co_await source.loadVariants(episodeIndex);
            } catch (...) {
                failed = true;
            }
            if (!failed && !loaded.empty()) {
                std::vector<StreamVariant> kept;
                for (auto& v : loaded) {
                    if (!looksLikeMedia(v.url)) continue;
                    // Id, label and rank are overwritten whatever the loader put there, because
                    // winnerVariant matches on the source id and the ranking breaks ties by source
                    // order.
                    v.sourceId = source.id;
                    v.sourceLabel = source.label;
                    v.priorityRank = rank;
                    kept.push_back(std::move(v));
                }
                co_return kept;
            }
        }
        if (!source.resolveStream) {
            const StreamRecord record = co_await source.loadStream(episodeIndex);
            co_return std::vector<StreamVariant>{variantOfRecord(source, record, rank)};
        }
        const StreamRecordWithSubtitles record = co_await source.resolveStream(episodeIndex);
        StreamVariant v = variantOfRecord(source, record, rank);
        v.subtitles = record.subtitles;
        co_return std::vector<StreamVariant>{std::move(v)};
    } catch (...) {
        // One broken source must not end the whole selection, so an error looks like a source
        // without streams; the worker then reports it as failed.
        co_return std::vector<StreamVariant>{};
    }
}

// Closes each variant's session once per selection (the closed set), except `keep`.
QCoro::Task<> closeEnumeratedSessions(std::shared_ptr<ZelvikEngineClient> engine, std::vector<StreamVariant> variants,
                                      ClosedSet closed, std::optional<std::string> keep) {
    if (!engine) co_return;
    for (const auto& v : variants) {
        if (!v.sessionId || v.sessionId->empty() || v.sessionId == keep) continue;
        if (closed) {
            if (closed->count(*v.sessionId)) continue;
            // Recorded before the await: while this coroutine is suspended, another one holding
            // the same id sees it and skips it. A close that fails is therefore not tried again in
            // this call.
            closed->insert(*v.sessionId);
        }
        try {
            co_await engine->closeSession(*v.sessionId);
        } catch (const std::exception& e) {
            engineLog("[STREAMSEL] close enumerated session " + *v.sessionId + " failed: " + e.what());
        }
    }
}

// The binding's speed of the same name.
eb::StreamSelectionSpeed engineSpeedOf(StreamSelectionSpeed speed) {
    switch (speed) {
    case StreamSelectionSpeed::fast: return eb::StreamSelectionSpeed::fast;
    case StreamSelectionSpeed::balanced: return eb::StreamSelectionSpeed::balanced;
    case StreamSelectionSpeed::thorough: break;
    }
    return eb::StreamSelectionSpeed::thorough;
}

// Lower is better. With a preferred height of 1080, 1080 gives 0, 2160 gives 1, and 720 or an
// unknown height (taken as -1) gives 2.
int tierOf(const StreamVariant& v, int preferredHeight) {
    const std::int64_t height = v.height.value_or(-1);
    if (height == preferredHeight) return 0;
    if (height > preferredHeight) return 1;
    return 2;
}

}  // namespace

// --- records -------------------------------------------------------------------------------

StreamSelectionTiming StreamSelectionTiming::of(StreamSelectionSpeed speed) {
    using std::chrono::seconds;
    switch (speed) {
    case StreamSelectionSpeed::fast: return {seconds(5), seconds(2)};
    case StreamSelectionSpeed::balanced: return {seconds(8), seconds(4)};
    case StreamSelectionSpeed::thorough: break;
    }
    return {seconds(20), seconds(8)};
}

std::chrono::milliseconds StreamSelectionTiming::enumerationWindow() const {
    // Fast gives max(5000 - 2000, 2500) = 3000 ms. The half matters when a tuned reserve is large:
    // a total of 3000 with a reserve of 2000 gives 1500 ms instead of 1000.
    return std::max(total - engineReserve, std::chrono::milliseconds(total.count() / 2));
}

std::string_view nameOf(SourceProbeStatus status) {
    constexpr std::string_view names[] = {"pending", "probing", "ready", "failed"};
    // Indexed by the enumerator's value, so the array must keep the order and the length of
    // SourceProbeStatus.
    return names[static_cast<int>(status)];
}

std::string_view nameOf(StreamSelectionStage stage) {
    constexpr std::string_view names[] = {"discovering", "probing", "verifying"};
    // Same rule as above: the order here must follow StreamSelectionStage.
    return names[static_cast<int>(stage)];
}

// An empty list rather than a null pointer, because keyOf dereferences the aliases without a
// check. Callers of the other constructor must pass a non-null list for the same reason.
SourceStatusMap::SourceStatusMap()
    : m_aliases(std::make_shared<const std::vector<std::pair<std::string, std::string>>>()) {}

SourceStatusMap::SourceStatusMap(std::vector<std::pair<std::string, SourceProbeStatus>> statuses,
                                 std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> aliases)
    : m_statuses(std::move(statuses)), m_aliases(std::move(aliases)) {}

// Status keys are tried before aliases, so a text that is one source's key wins over another
// source's identical id. With id "s1" and label "One", "s1" is no key and resolves through the
// aliases to "One".
std::optional<std::string> SourceStatusMap::keyOf(std::string_view text) const {
    for (const auto& [key, status] : m_statuses)
        if (key == text) return key;
    for (const auto& [alias, key] : *m_aliases)
        if (alias == text) return key;
    return std::nullopt;
}

std::optional<SourceProbeStatus> SourceStatusMap::find(std::string_view key) const {
    const auto k = keyOf(key);
    if (!k) return std::nullopt;
    for (const auto& [name, status] : m_statuses)
        if (name == *k) return status;
    return std::nullopt;
}

bool SourceStatusMap::containsKey(std::string_view key) const { return keyOf(key).has_value(); }

std::vector<std::string> SourceStatusMap::keys() const {
    std::vector<std::string> out;
    for (const auto& entry : m_statuses) out.push_back(entry.first);
    return out;
}

std::string SourceStatusMap::toString() const {
    std::string out = "{";
    for (std::size_t i = 0; i < m_statuses.size(); ++i) {
        if (i) out += ", ";
        out += m_statuses[i].first + ": SourceProbeStatus." + std::string(nameOf(m_statuses[i].second));
    }
    return out + "}";
}

std::string StreamSelectionProgress::toString() const {
    return "StreamSelectionProgress(StreamSelectionStage." + std::string(nameOf(stage)) + ", " + std::to_string(done) +
           "/" + std::to_string(total) + ", active: " + active.value_or("null") + ", statuses: " + statuses.toString() +
           ")";
}

std::string StreamSelectionOutcome::toString() const {
    return "StreamSelectionOutcome(" + variant.sourceId + ", " +
           (variant.height ? std::to_string(*variant.height) : std::string("?")) + "p, " + mbps(bytesPerSecond) +
           " MB/s, degraded: " + (degraded ? "true" : "false") + ")";
}

std::string statusKeyOf(const PlaybackSource& source) { return source.label.empty() ? source.id : source.label; }

std::string sourceKeyOf(const PlaybackSource& source) { return source.serverId.value_or(source.id); }

std::vector<StreamVariant> prioritizeVariantsForProbing(std::vector<StreamVariant> variants, int preferredHeight) {
    std::vector<StreamVariant> unique;
    // The first variant with a URL survives, together with its headers and session; the moved-from
    // list must not be read afterwards.
    std::set<std::string> seen;
    for (auto& v : variants)
        if (seen.insert(v.url).second) unique.push_back(std::move(v));
    // For a preferred height of 1080, the heights 720, 2160, unknown, 1440, 1080 come out as 1080,
    // 1440, 2160, 720, unknown. The sort is stable, so variants equal in tier, height and rank,
    // such as two from one source, keep their loading order.
    std::stable_sort(unique.begin(), unique.end(), [preferredHeight](const StreamVariant& a, const StreamVariant& b) {
        const int ta = tierOf(a, preferredHeight), tb = tierOf(b, preferredHeight);
        if (ta != tb) return ta < tb;
        const std::int64_t ha = a.height.value_or(-1), hb = b.height.value_or(-1);
        if (ta == 1 && ha != hb) return ha < hb;
        if (ta == 2 && ha != hb) return ha > hb;
        return a.priorityRank < b.priorityRank;
    });
    return unique;
}

// --- selector ------------------------------------------------------------------------------

struct StreamSelector::State {
    // May be null: then nothing is measured or closed, select falls back to the ranking and
    // quickCheck finds nothing.
    std::shared_ptr<ZelvikEngineClient> engine;
    int episodeIndex = 0;
    int preferredHeight = 1080;
    std::vector<PlaybackSource> sources;
    StreamSelectionSpeed speed = StreamSelectionSpeed::balanced;
    std::optional<std::string> telemetryLabel;
    StreamSelectionTiming timing;
    int processors = 1;
    DeviceTier tier = DeviceTier::desktop;
    // At least 1 once constructed. It bounds the parallel loads and, capped, the engine's
    // concurrency.
    int workers = 1;
    // Every source's id and label (its id when empty), each naming the source's status key.
    std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> aliases;

    // Can return several sources, in source order, since sources may share one server id.
    std::vector<std::size_t> matching(const std::string& key) const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < sources.size(); ++i)
            if (sourceKeyOf(sources[i]) == key || sources[i].id == key) out.push_back(i);
        return out;
    }

    // The rank is the position within `indices`, not within `sources`: indices 2 and 5 get ranks 0
    // and 1. The list is taken by value because the coroutine suspends while still reading it.
    QCoro::Task<std::vector<StreamVariant>> loadOneAfterAnother(std::vector<std::size_t> indices) const {
        std::vector<StreamVariant> out;
        for (std::size_t rank = 0; rank < indices.size(); ++rank) {
            auto loaded = co_await variantsFor(sources[indices[rank]], episodeIndex, static_cast<std::int64_t>(rank));
            std::move(loaded.begin(), loaded.end(), std::back_inserter(out));
        }
        co_return out;
    }

    // Maps the engine's answer back in three steps: a variant of the named source with either URL,
    // then any variant with the upstream URL, and last a variant built from the answer alone. The
    // source is tried first because two sources may offer the same URL.
    StreamVariant winnerVariant(const std::vector<StreamVariant>& variants, const eb::SelectionOutcome& answer) const {
        const StreamVariant* found = nullptr;
        for (const auto& v : variants)
            if (v.sourceId == answer.sourceId && (v.url == answer.upstreamUrl || v.url == answer.url)) {
                found = &v;
                break;
            }
        if (!found)
            for (const auto& v : variants)
                if (v.url == answer.upstreamUrl) {
                    found = &v;
                    break;
                }
        // The variant takes the URL the engine answered with; its own session id stays only when
        // the answer brings none.
        if (found) return found->copyWith(answer.url, answer.sessionId ? answer.sessionId : found->sessionId);
        // No variant matches, so the source id serves as the label unless a known source supplies
        // a better one.
        StreamVariant v;
        v.sourceId = answer.sourceId;
        v.sourceLabel = answer.sourceId;
        for (const auto& source : sources)
            if (source.id == answer.sourceId) {
                v.sourceLabel = source.label;
                break;
            }
        v.url = answer.url;
        v.height = answer.height;
        v.sessionId = answer.sessionId;
        return v;
    }

    // The engine's measurement; none without an engine or variants, or when `token` was
    // cancelled meanwhile (the answer's own session is then closed). Engine errors propagate.
    QCoro::Task<std::optional<StreamSelectionOutcome>> selectWithEngine(std::vector<StreamVariant> variants,
                                                                        ClosedSet closed,
                                                                        std::shared_ptr<CancelToken> token,
                                                                        std::optional<std::int64_t> budgetMs) const {
        if (!engine || variants.empty()) co_return std::nullopt;
        std::vector<eb::StreamVariantDto> candidates;
        // The engine gets each URL once, from the first variant carrying it, so nothing is
        // measured twice. The full list is still used to map the answer back.
        std::set<std::string> urls;
        for (const auto& v : variants) {
            if (!urls.insert(v.url).second) continue;
            candidates.push_back({v.sourceId, v.url, v.headers, v.height, v.declaredBandwidthBps, v.priorityRank,
                                  v.proxyDecoderId, v.proxyParams});
        }
        const auto engineSpeed = engineSpeedOf(speed);
        auto engineRef = engine;  // the call may outlive the selector
        // Named locals: GCC 12 destroys converted temporaries of a co_await expression twice.
        eb::SelectionProgress ignoreProgress = [](int, int) {};
        const std::int64_t height = preferredHeight;
        // Tuning may ask for more workers than the engine is given: 24 workers still pass 16.
        const std::int64_t concurrency = std::min(workers, 16);
        const eb::SelectionOutcome answer = co_await engineRef->selectFastestStream(
            std::move(candidates), engineSpeed, height, budgetMs, concurrency, std::move(ignoreProgress));
        // The token is not handed to the engine, so a cancellation during the call takes effect
        // only here, after the answer has arrived.
        if (token && token->isCancelled()) {
            // The answer may carry a session that no variant lists, which the caller could not
            // close once the answer is dropped. Adding it to the closed set also keeps the
            // caller's later cleanup from closing it again.
            if (answer.sessionId && !answer.sessionId->empty() && closed->insert(*answer.sessionId).second) {
                try {
                    co_await engineRef->closeSession(*answer.sessionId);
                } catch (...) {
                }
            }
            co_return std::nullopt;
        }
        co_return StreamSelectionOutcome{winnerVariant(variants, answer), answer.degraded, answer.bytesPerSec,
                                         answer.sessionId};
    }

    // Without an outcome the line reads source=none, degraded=false and mbps=0.00, so every logged
    // selection has the same fields.
    void emitTelemetry(const std::optional<StreamSelectionOutcome>& outcome, SteadyClock::time_point start,
                       std::size_t variants) const {
        engineLog("[STREAMSEL] label=" + telemetryLabel.value_or("") + " speed=" + std::string(nameOf(speed)) +
                  " source=" + (outcome ? outcome->variant.sourceId : std::string("none")) +
                  " degraded=" + (outcome && outcome->degraded ? "true" : "false") +
                  " mbps=" + mbps(outcome ? outcome->bytesPerSecond : 0) + " totalMs=" + std::to_string(elapsedMs(start)) +
                  " sources=" + std::to_string(sources.size()) + " variants=" + std::to_string(variants));
    }
};

namespace {

// One select call: its status map, its closed set and the enumeration's shared counters. Workers
// that outlive the selection keep it alive.
struct Run {
    // One source's result, at the same index as the source. `done` means its load returned,
    // `collected` that the selection took its variants, `discarded` that their sessions are being
    // closed. A slot is never both collected and discarded, so one side alone answers for its
    // sessions.
    struct Slot {
        std::vector<StreamVariant> variants;
        bool done = false, collected = false, discarded = false;
    };

    std::shared_ptr<const StreamSelector::State> selector;
    std::shared_ptr<CancelToken> token;
    StreamSelector::ProgressCallback onProgress;
    ClosedSet closed = std::make_shared<std::set<std::string>>();
    std::vector<std::pair<std::string, SourceProbeStatus>> statuses;
    // Status key to position in `statuses`; the vector keeps the source order, which a map alone
    // would lose.
    std::map<std::string, std::size_t> statusIndex;
    SteadyClock::time_point deadline;

    std::vector<Slot> slots;
    // The next source no worker has claimed; it can run past the number of sources.
    std::size_t next = 0;
    int doneCount = 0;
    // Stops workers from claiming more sources and tells those still loading that their result
    // comes too late.
    bool finished = false;
    // Kept apart from `finished`: it makes ending the wait a one-time act and is remembered even
    // if nobody is waiting yet.
    bool waitEnded = false;
    std::coroutine_handle<> waiter;
    QTimer ticker;

    // A null token means the selection cannot be cancelled.
    bool cancelled() const { return token && token->isCancelled(); }

    // `at` throws on an unknown key, so keys must come from statusKeyOf on one of this selection's
    // sources.
    void setStatus(const std::string& key, SourceProbeStatus status) { statuses[statusIndex.at(key)].second = status; }

    // The callback runs inside the calling coroutine and gets a copy of the statuses, so a
    // snapshot it keeps does not change later. It may cancel the token, which is why callers check
    // again afterwards.
    void emit(StreamSelectionStage stage, int done, int total, std::optional<std::string> active = std::nullopt) {
        if (onProgress) onProgress({stage, done, total, SourceStatusMap(statuses, selector->aliases), std::move(active)});
    }

    // Ends the enumeration's wait; the waiting selection goes on at the loop's next turn.
    void endWait() {
        if (waitEnded) return;
        waitEnded = true;
        // The handle is taken out before it is scheduled, so it resumes once. Resuming through the
        // loop keeps the selection from running inside the worker or ticker callback that ended
        // the wait.
        if (auto h = std::exchange(waiter, {})) QTimer::singleShot(0, [h] { h.resume(); });
    }

    struct WaitAwaiter {
        Run* run;
        // If all sources finish before the wait is reached, endWait finds no handle to resume;
        // suspending then would leave nobody to wake the selection.
        bool await_ready() const noexcept { return run->waitEnded; }
        void await_suspend(std::coroutine_handle<> h) noexcept { run->waiter = h; }
        void await_resume() const noexcept {}
    };
};

// Claims one source after another until none is left, the deadline passes or the run ends. The
// by-value `run` keeps the shared record alive after the selection has returned.
QCoro::Task<> enumerationWorker(std::shared_ptr<Run> run) {
    const auto& selector = *run->selector;
    const std::size_t n = selector.sources.size();
    try {
        while (!run->finished && !run->cancelled()) {
            // Checked here as well as in the ticker, which cannot fire while workers keep the loop
            // busy.
            if (SteadyClock::now() >= run->deadline) break;
            // Claimed with no suspension between read and increment, so two workers never load the
            // same source.
            const std::size_t i = run->next++;
            if (i >= n) break;
            const std::string key = statusKeyOf(selector.sources[i]);
            run->setStatus(key, SourceProbeStatus::probing);
            run->emit(StreamSelectionStage::discovering, run->doneCount, static_cast<int>(n), key);
            auto variants = co_await variantsFor(selector.sources[i], selector.episodeIndex, static_cast<std::int64_t>(i));
            // Safe to hold across the await below because the slots are sized once, before any
            // worker starts.
            auto& slot = run->slots[i];
            slot.variants = std::move(variants);
            slot.done = true;
            ++run->doneCount;
            if (run->finished) {
                // Too late: the selection has gone on without it.
                if (!slot.collected && !slot.discarded) {
                    // Marked before the await: a cancelled enumeration may be walking the slots
                    // meanwhile and must skip this one.
                    slot.discarded = true;
                    co_await closeEnumeratedSessions(selector.engine, slot.variants, run->closed, kKeepNone);
                }
                co_return;
            }
            // A source that threw and one that offered nothing both end as failed.
            run->setStatus(key, slot.variants.empty() ? SourceProbeStatus::failed : SourceProbeStatus::ready);
            run->emit(StreamSelectionStage::discovering, run->doneCount, static_cast<int>(n), key);
            // The last source ends the wait at once instead of leaving it to the deadline.
            if (run->doneCount >= static_cast<int>(n)) run->endWait();
        }
    } catch (...) {
        // Nobody awaits the workers, so an exception, for instance from the progress callback,
        // would go unnoticed. It ends the enumeration for all of them instead, and the slots done
        // by then are still collected.
        run->finished = true;
        run->endWait();
    }
}

QCoro::Task<std::vector<StreamVariant>> enumerateVariants(std::shared_ptr<Run> run) {
    const auto& selector = *run->selector;
    const int n = static_cast<int>(selector.sources.size());
    run->emit(StreamSelectionStage::discovering, 0, n);
    // The progress callback just above may have cancelled the token.
    if (run->cancelled()) throw StreamProbeCancelledException();
    if (n == 0) co_return std::vector<StreamVariant>{};
    run->slots.assign(static_cast<std::size_t>(n), {});

    run->ticker.setInterval(10);
    // Captures a raw pointer because a shared one would make the run own itself through its ticker
    // and never be freed. The ticker is a member, so the pointer outlives the connection.
    QObject::connect(&run->ticker, &QTimer::timeout, [raw = run.get()] {
        if (raw->cancelled() || SteadyClock::now() >= raw->deadline) {
            // The selection resumes only a loop turn later; setting this now makes a worker that
            // finishes in between discard its own result.
            raw->finished = true;
            raw->endWait();
        }
    });
    run->ticker.start();
    engineLog("[STREAMSEL] enumeration concurrency=" + std::to_string(selector.workers) + " tier=" +
              std::string(nameOf(selector.tier)) + " processors=" + std::to_string(selector.processors) +
              " sources=" + std::to_string(n));
    // Each call runs up to its first suspension before the next one starts, and the returned tasks
    // are dropped on purpose. Four workers and three sources start only three.
    for (int w = 0; w < std::min(selector.workers, n); ++w) enumerationWorker(run);

    Run::WaitAwaiter wait{run.get()};
    co_await wait;
    run->ticker.stop();
    run->finished = true;

    if (run->cancelled()) {
        // Only finished slots are closed here; a source still loading is closed by its worker once
        // the load returns. The caller cannot do it, since it never receives these variants.
        for (auto& slot : run->slots) {
            if (!slot.done || slot.collected || slot.discarded) continue;
            slot.discarded = true;
            co_await closeEnumeratedSessions(selector.engine, slot.variants, run->closed, kKeepNone);
        }
        throw StreamProbeCancelledException();
    }
    std::vector<StreamVariant> out;
    bool anyUnfinished = false;
    // Collected by slot rather than by completion, so the order does not depend on which source
    // answered first.
    for (int i = 0; i < n; ++i) {
        auto& slot = run->slots[static_cast<std::size_t>(i)];
        if (slot.done && !slot.discarded) {
            slot.collected = true;
            out.insert(out.end(), slot.variants.begin(), slot.variants.end());
        } else if (!slot.done) {
            // The source ran out of time. Its load goes on, but nothing it returns will be used.
            run->setStatus(statusKeyOf(selector.sources[static_cast<std::size_t>(i)]), SourceProbeStatus::failed);
            anyUnfinished = true;
        }
    }
    if (anyUnfinished) run->emit(StreamSelectionStage::discovering, run->doneCount, n);
    co_return out;
}

}  // namespace

StreamSelector::StreamSelector(std::shared_ptr<ZelvikEngineClient> engine, int episodeIndex, int preferredHeight,
                               std::vector<PlaybackSource> sources, StreamSelectionSpeed speed,
                               std::optional<std::string> telemetryLabel, Tuning tuning)
    : m_state(std::make_shared<State>()) {
    auto& s = *m_state;
    s.engine = std::move(engine);
    s.episodeIndex = episodeIndex;
    s.preferredHeight = preferredHeight;
    s.sources = std::move(sources);
    s.speed = speed;
    s.telemetryLabel = std::move(telemetryLabel);
    s.timing = tuning.timing.value_or(StreamSelectionTiming::of(speed));
    s.processors = QThread::idealThreadCount();
    s.tier = DeviceFormFactor::deviceTier();
    // At least one worker: with none, no source would load and the selection would just wait for
    // the deadline.
    s.workers = std::max(1, tuning.workerCount.value_or(enumerationConcurrencyFor(s.processors, s.tier)));
    auto aliases = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    for (const auto& source : s.sources) {
        // Both names of a source lead to its status key: id "s1" with label "One" adds s1 → One
        // and One → One.
        aliases->emplace_back(source.id, statusKeyOf(source));
        aliases->emplace_back(source.label.empty() ? source.id : source.label, statusKeyOf(source));
    }
    s.aliases = std::move(aliases);
}

StreamSelector::~StreamSelector() = default;

const std::vector<PlaybackSource>& StreamSelector::sources() const { return m_state->sources; }
int StreamSelector::episodeIndex() const { return m_state->episodeIndex; }
int StreamSelector::preferredHeight() const { return m_state->preferredHeight; }
StreamSelectionSpeed StreamSelector::speed() const { return m_state->speed; }
int StreamSelector::workerCount() const { return m_state->workers; }

QCoro::Task<std::optional<StreamSelectionOutcome>> StreamSelector::select(std::shared_ptr<CancelToken> cancelToken,
                                                                          ProgressCallback onProgress) {
    // The coroutine may still be suspended when the selector is destroyed, so it holds the state
    // itself and never reads `this` after this point.
    std::shared_ptr<const State> state = m_state;
    const auto start = SteadyClock::now();
    auto run = std::make_shared<Run>();
    run->selector = state;
    run->token = std::move(cancelToken);
    run->onProgress = std::move(onProgress);
    for (const auto& source : state->sources) {
        const std::string key = statusKeyOf(source);
        // Sources with the same label share one entry, which shows the status set last. The index
        // is taken before the append, so it is the new entry's position.
        if (run->statusIndex.emplace(key, run->statuses.size()).second) run->statuses.emplace_back(key, SourceProbeStatus::pending);
    }

    std::vector<StreamVariant> variants;
    try {
        if (run->cancelled()) throw StreamProbeCancelledException();
        run->deadline = start + state->timing.enumerationWindow();
        variants = co_await enumerateVariants(run);
        if (variants.empty()) {
            state->emitTelemetry(std::nullopt, start, 0);
            co_return std::nullopt;
        }
        const int v = static_cast<int>(variants.size());
        run->emit(StreamSelectionStage::probing, 0, v);
        const long long spent = elapsedMs(start);
        // Time the enumeration did not use goes to the engine: a balanced selection whose sources
        // finish after 1500 ms leaves 8000 - 1500 = 6500 ms. An overrun gives 0, not a negative
        // budget.
        const std::int64_t remaining = std::max<long long>(0, state->timing.total.count() - spent);
        std::optional<StreamSelectionOutcome> answer;
        try {
            answer = co_await state->selectWithEngine(variants, run->closed, run->token, remaining);
        } catch (...) {
            // An engine error counts as no answer, so playback can still fall back to the ranking.
            answer.reset();
        }
        // An empty answer can mean cancellation or failure. Only the token tells them apart, and
        // it must be asked before the fallback turns the empty answer into an outcome.
        if (run->cancelled()) throw StreamProbeCancelledException();
        run->emit(StreamSelectionStage::verifying, v, v);
        StreamSelectionOutcome outcome;
        if (answer) {
            outcome = std::move(*answer);
        } else {
            // `front` is valid because an empty list returned earlier. Nothing was measured, so
            // the speed stays 0 and the outcome is marked degraded.
            outcome.variant = prioritizeVariantsForProbing(variants, state->preferredHeight).front();
            outcome.degraded = true;
        }
        // The engine's session wins over the variant's own; the one named here must stay open for
        // the player, and the other variants' sessions are closed.
        const auto keep = outcome.sessionId ? outcome.sessionId : outcome.variant.sessionId;
        co_await closeEnumeratedSessions(state->engine, variants, run->closed, keep);
        state->emitTelemetry(outcome, start, variants.size());
        co_return outcome;
    } catch (const StreamProbeCancelledException&) {
        // Handled below: no co_await inside a handler.
    }
    // Cancelled: nothing survives.
    co_await closeEnumeratedSessions(state->engine, variants, run->closed, kKeepNone);
    // Logged like a selection that found nothing, with zero variants, even if some had been
    // collected.
    state->emitTelemetry(std::nullopt, start, 0);
    co_return std::nullopt;
}

QCoro::Task<std::optional<StreamSelectionOutcome>> StreamSelector::quickCheck(std::string sourceKey) {
    std::shared_ptr<const State> state = m_state;
    const auto indices = state->matching(sourceKey);
    if (indices.empty()) co_return std::nullopt;
    // No deadline applies here: the sources are awaited in turn, however long they take.
    const auto variants = co_await state->loadOneAfterAnother(indices);
    if (variants.empty()) co_return std::nullopt;
    auto closed = std::make_shared<std::set<std::string>>();
    std::optional<StreamSelectionOutcome> answer;
    bool failed = false;
    try {
        // With no token and no budget, the measurement can neither be cancelled from here nor
        // given a time limit.
        const std::shared_ptr<CancelToken> noToken;
        const std::optional<std::int64_t> noBudget;
        answer = co_await state->selectWithEngine(variants, closed, noToken, noBudget);
    } catch (...) {
        // Only noted here, because a handler cannot co_await the closing that must follow.
        failed = true;
    }
    if (failed) {
        co_await closeEnumeratedSessions(state->engine, variants, closed, kKeepNone);
        co_return std::nullopt;
    }
    // A degraded answer is treated as no answer, so the caller gets a winner only when the engine
    // vouches for it.
    if (answer && !answer->degraded) {
        const auto keep = answer->sessionId ? answer->sessionId : answer->variant.sessionId;
        co_await closeEnumeratedSessions(state->engine, variants, closed, keep);
        co_return answer;
    }
    co_await closeEnumeratedSessions(state->engine, variants, closed, kKeepNone);
    // The engine's session may belong to none of the variants, so the loop above can miss it; the
    // insert fails if that loop has just closed it. An answer exists only when the engine does, so
    // the pointer needs no check.
    if (answer && answer->sessionId && !answer->sessionId->empty() && closed->insert(*answer->sessionId).second) {
        try {
            co_await state->engine->closeSession(*answer->sessionId);
        } catch (...) {
        }
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<StreamVariant>> StreamSelector::bestVariantFor(std::string sourceKey) {
    std::shared_ptr<const State> state = m_state;
    const auto indices = state->matching(sourceKey);
    if (indices.empty()) co_return std::nullopt;
    const auto variants = co_await state->loadOneAfterAnother(indices);
    if (variants.empty()) co_return std::nullopt;
    // The ranking works on a copy, so `variants` still lists the duplicates it drops and their
    // sessions are closed below.
    StreamVariant winner = prioritizeVariantsForProbing(variants, state->preferredHeight).front();
    auto closed = std::make_shared<std::set<std::string>>();
    // The winner's session, if it has one, stays open and passes to the caller.
    co_await closeEnumeratedSessions(state->engine, variants, closed, winner.sessionId);
    co_return winner;
}

}  // namespace zelvik::app

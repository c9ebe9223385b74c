// The fastest-stream selection of one episode of one title: the sources' variants are loaded
// several at a time until a deadline, the engine measures them, and its answer is mapped back
// onto a variant; every proxy session the other variants hold is closed once. Runs on the UI
// loop; the engine call runs on the binding's worker.
#pragma once

#include "core/models/playback_source.hpp"
#include "core/services/stream_variant.hpp"
#include "core/storage/hive_storage/app_settings.hpp"

#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvik::app {

class CancelToken;
class ZelvikEngineClient;

// The time budget of one speed: `total` for the whole selection, of which `engineReserve` is
// kept for the engine's measurement.
struct StreamSelectionTiming {
    std::chrono::milliseconds total;
    std::chrono::milliseconds engineReserve;

    static StreamSelectionTiming of(StreamSelectionSpeed speed);
    // How long after the start variants may still be loaded: max(total − reserve, total / 2).
    std::chrono::milliseconds enumerationWindow() const;
};

enum class SourceProbeStatus { pending, probing, ready, failed };
enum class StreamSelectionStage { discovering, probing, verifying };

std::string_view nameOf(SourceProbeStatus status);
std::string_view nameOf(StreamSelectionStage stage);

// A read-only snapshot of the sources' statuses, keyed by status key (the label, else the id) in
// source order; a source's id and label also find its entry.
class SourceStatusMap {
public:
    SourceStatusMap();
    SourceStatusMap(std::vector<std::pair<std::string, SourceProbeStatus>> statuses,
                    std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> aliases);

    std::optional<SourceProbeStatus> find(std::string_view key) const;
    bool containsKey(std::string_view key) const;
    std::vector<std::string> keys() const;
    const std::vector<std::pair<std::string, SourceProbeStatus>>& entries() const { return m_statuses; }
    std::size_t size() const { return m_statuses.size(); }
    bool empty() const { return m_statuses.empty(); }
    // "{a: SourceProbeStatus.pending, b: SourceProbeStatus.ready}"
    std::string toString() const;

private:
    std::optional<std::string> keyOf(std::string_view text) const;
    std::vector<std::pair<std::string, SourceProbeStatus>> m_statuses;
    std::shared_ptr<const std::vector<std::pair<std::string, std::string>>> m_aliases;  // alias → status key
};

struct StreamSelectionProgress {
    StreamSelectionStage stage = StreamSelectionStage::discovering;
    int done = 0;
    int total = 0;  // sources while discovering, collected variants afterwards
    SourceStatusMap statuses;
    std::optional<std::string> active;  // the status key whose loading just started or ended

    std::string toString() const;
};

struct StreamSelectionOutcome {
    StreamVariant variant;
    bool degraded = false;
    double bytesPerSecond = 0;  // 0 when not measured
    std::optional<std::string> sessionId;  // the winner's engine proxy session

    std::string toString() const;
};

// The status key of a source: its label, else its id.
std::string statusKeyOf(const PlaybackSource& source);
// The key of failures and memory: its serverId, else its id.
std::string sourceKeyOf(const PlaybackSource& source);

// Drops later variants repeating an earlier URL, then orders by tier (the preferred height, then
// higher ones closest first, then lower or unknown ones highest first) and the source's rank.
std::vector<StreamVariant> prioritizeVariantsForProbing(std::vector<StreamVariant> variants, int preferredHeight);

class StreamSelector {
public:
    using ProgressCallback = std::function<void(const StreamSelectionProgress&)>;

    // Replaces what the device decides, for tests and benchmarks.
    struct Tuning {
        std::optional<StreamSelectionTiming> timing;
        std::optional<int> workerCount;
    };

    StreamSelector(std::shared_ptr<ZelvikEngineClient> engine, int episodeIndex, int preferredHeight,
                   std::vector<PlaybackSource> sources, StreamSelectionSpeed speed,
                   std::optional<std::string> telemetryLabel, Tuning tuning = {});
    ~StreamSelector();

    // The winner, or none when nothing was found or `cancelToken` was cancelled (then every
    // session the variants hold is closed). `onProgress` receives every record, in order.
    QCoro::Task<std::optional<StreamSelectionOutcome>> select(std::shared_ptr<CancelToken> cancelToken,
                                                              ProgressCallback onProgress);
    // The engine's measurement of the sources matching `sourceKey` alone; none unless it
    // answers undegraded. Leaves no session open but the winner's.
    QCoro::Task<std::optional<StreamSelectionOutcome>> quickCheck(std::string sourceKey);
    // The best variant of the sources matching `sourceKey` by resolution alone, measuring nothing.
    QCoro::Task<std::optional<StreamVariant>> bestVariantFor(std::string sourceKey);

    const std::vector<PlaybackSource>& sources() const;
    int episodeIndex() const;
    int preferredHeight() const;
    StreamSelectionSpeed speed() const;
    int workerCount() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace zelvik::app

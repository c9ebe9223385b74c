// Shared pieces of the playback pipeline's tests: playback sources whose callbacks answer after a
// delay, variants, and the sessions a scripted engine was asked to close.
#pragma once

#include "core/models/playback_source.hpp"
#include "core/services/stream_variant.hpp"
#include "core/services/subtitle_track.hpp"
#include "source-services/source_fixture.hpp"
#include "storage_fixture.hpp"
#include "zelvik/testkit/scripted_engine_client.hpp"

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvik::app::testing {

using namespace std::chrono_literals;

// Source id and label are left unset. The dialog test still expects "one" on the winning variant,
// so the code under test has to fill them in.
inline StreamVariant variant(std::string url, std::optional<std::int64_t> height = std::nullopt,
                             std::optional<std::string> session = std::nullopt) {
    StreamVariant v;
    v.url = std::move(url);
    v.height = height;
    v.sessionId = std::move(session);
    return v;
}

// The value is taken by copy because it must live in the coroutine's frame across the sleep; a
// reference to a caller's temporary would dangle. The sleep is a Qt timer, so the task ends only
// while an event loop runs.
template <typename T>
QCoro::Task<T> afterDelay(T value, std::chrono::milliseconds delay) {
    co_await QCoro::sleepFor(delay);
    co_return value;
}

// T cannot be deduced and must be named, as in failingAfter<StreamRecord>. The exception is thrown
// after the suspension, so it surfaces where the task is awaited and not at the call.
template <typename T>
QCoro::Task<T> failingAfter(std::chrono::milliseconds delay) {
    co_await QCoro::sleepFor(delay);
    throw std::runtime_error("Source unavailable");
}

// A source whose loadVariants answers `variants` after `delay`, and counts its loadStream calls.
struct ScriptedSource {
    // Shared, so copies of source count into the same integer the test reads.
    std::shared_ptr<int> streamCalls = std::make_shared<int>(0);
    PlaybackSource source;

    ScriptedSource(std::string id, std::string label, std::vector<StreamVariant> variants,
                   std::chrono::milliseconds delay = 0ms) {
        source.id = id;
        source.label = std::move(label);
        // Both callbacks capture copies and never this, since source is copied into selectors that
        // may outlive this object. The episode index is ignored.
        source.loadVariants = [variants, delay](int) { return afterDelay(variants, delay); };
        auto calls = streamCalls;
        source.loadStream = [calls, id](int) {
            ++*calls;
            StreamRecord record;
            record.url = "https://stream.example/" + id + ".m3u8";
            return afterDelay(record, 0ms);
        };
    }
};

// Run by a test to keep the event loop turning for a while, so timers under test can fire.
inline QCoro::Task<> pause(std::chrono::milliseconds delay) { co_await QCoro::sleepFor(delay); }

// Session ids in the order they were closed; for "closeSession" the recorded call keeps the id in
// text. A session closed twice appears twice.
inline std::vector<std::string> closedSessions(const zelvik::testkit::ScriptedEngineClient& engine) {
    std::vector<std::string> out;
    for (const auto& call : engine.callsOf("closeSession")) out.push_back(call.text);
    return out;
}

}  // namespace zelvik::app::testing

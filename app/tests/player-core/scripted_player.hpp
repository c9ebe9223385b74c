// A scripted TV player world: a controller whose value the test moves, an environment over a
// real storage service and a stream service without an engine, and sources that answer as told.
#pragma once

#include "address_check_fixture.hpp"
#include "core/services/caption_file.hpp"
#include "core/services/corvane_subtitle_service.hpp"
#include "core/services/stream_proxy_service.hpp"
#include "features/player/session_source_memory.hpp"
#include "features/player/tv_player_environment.hpp"
#include "features/player/tv_player_state.hpp"
#include "storage_fixture.hpp"
#include "video_stage.hpp"

#include <QCoreApplication>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <deque>
#include <map>
#include <stdexcept>

namespace zelvik::app::testing {

// What a scripted controller was asked, in order ("init <url>", "seek 1500", "play", "pause",
// "dispose", "captions <n>").
using Calls = std::vector<std::string>;

// Stands in for a player. Its coroutines never suspend, so each has logged its call and changed
// the value by the time the call returns. They do not notify: listeners run from update(), which
// is how a test plays the part of the running video.
class ScriptedController : public VideoController {
public:
    ScriptedController(VideoSource source, std::shared_ptr<Calls> calls, std::optional<std::string> failInit)
        : source(std::move(source)), m_calls(std::move(calls)), m_failInit(std::move(failInit)) {
        // The parameter has been moved from by now, hence the member. Captions that come with the
        // source are logged at construction, ahead of "init".
        if (this->source.captions) m_calls->push_back("captions " + std::to_string(this->source.captions->captions().size()));
    }
    const VideoPlayerValue& value() const override { return m_value; }
    ListenerId addListener(Listener listener) override {
        // Ids start at 1 and are not reused after a removal.
        m_listeners[++m_next] = std::move(listener);
        return m_next;
    }
    void removeListener(ListenerId id) override { m_listeners.erase(id); }
    QCoro::Task<> initialize() override {
        m_calls->push_back("init " + source.url);
        // The attempt is already logged; the exception reaches whoever awaits the task, and the
        // value stays uninitialized.
        if (m_failInit) throw std::runtime_error(*m_failInit);
        m_value.isInitialized = true;
        // Tests place the end of the video relative to these 600 s, for example 599.5 s for half a
        // second before it.
        m_value.duration = std::chrono::seconds(600);
        co_return;
    }
    QCoro::Task<> seekTo(std::chrono::milliseconds position) override {
        m_calls->push_back("seek " + std::to_string(position.count()));
        m_value.position = position;
        co_return;
    }
    QCoro::Task<> play() override {
        m_calls->push_back("play");
        m_value.isPlaying = true;
        co_return;
    }
    QCoro::Task<> pause() override {
        m_calls->push_back("pause");
        m_value.isPlaying = false;
        co_return;
    }
    QCoro::Task<> dispose() override {
        m_calls->push_back("dispose");
        disposed = true;
        // An update() after this still changes the value but reaches no listener.
        m_listeners.clear();
        co_return;
    }
    void setClosedCaptionFile(std::shared_ptr<const ClosedCaptionFile> captions) override {
        // Null captions log as "captions 0", the same as an empty file; the `captions` field tells
        // the two apart.
        m_calls->push_back("captions " + std::to_string(captions ? captions->captions().size() : 0));
        this->captions = std::move(captions);
    }

    // Moves the value and tells the listeners.
    void update(const std::function<void(VideoPlayerValue&)>& change) {
        change(m_value);
        // A listener may add or remove listeners, or dispose the controller, while it runs. The
        // loop walks a copy so its iterators stay valid, and the lookup skips those removed
        // meanwhile. Listeners added during the loop hear of the next change, not this one.
        auto listeners = m_listeners;
        for (auto& [id, listener] : listeners)
            if (m_listeners.count(id)) listener();
    }

    VideoSource source;
    std::shared_ptr<const ClosedCaptionFile> captions;
    bool disposed = false;

private:
    std::shared_ptr<Calls> m_calls;
    std::optional<std::string> m_failInit;
    VideoPlayerValue m_value;
    std::map<ListenerId, Listener> m_listeners;
    ListenerId m_next = 0;
};

// A selection whose answers the environment scripts.
struct SelectionScript {
    std::map<std::string, StreamVariant> bestVariants;  // by source key
    // Unset means the dialog closes without a winner. The answer is not used up: a second dialog
    // gets it again.
    std::optional<FastestStreamWinner> dialogAnswer;
    int dialogsShown = 0;
    // One entry per dialog; no subtitle is kept as an empty string.
    std::vector<std::string> dialogSubtitles;
};

// Answers from a script shared with the environment, so a test can change the answers after the
// player has built its selection and can count dialogs across selections.
class ScriptedSelection : public PlayerStreamSelection {
public:
    explicit ScriptedSelection(std::shared_ptr<SelectionScript> script) : m_script(std::move(script)) {}
    QCoro::Task<std::optional<StreamVariant>> bestVariantFor(std::string key) override {
        auto it = m_script->bestVariants.find(key);
        // A source that is not in the script has no best variant.
        if (it == m_script->bestVariants.end()) co_return std::nullopt;
        co_return std::optional<StreamVariant>(it->second);
    }
    // Finds no winner whatever the script holds.
    QCoro::Task<std::optional<FastestStreamWinner>> quickCheck(std::string) override { co_return std::nullopt; }
    QCoro::Task<std::optional<FastestStreamWinner>> showDialog(std::string, std::optional<std::string> subtitle,
                                                               std::optional<std::string>) override {
        ++m_script->dialogsShown;
        m_script->dialogSubtitles.push_back(subtitle.value_or(""));
        auto answer = m_script->dialogAnswer;
        co_return answer;
    }

private:
    std::shared_ptr<SelectionScript> m_script;
};

// The world given to the player state. Tests set the answers (tracks, intervals, HLS length, start
// failures, selection) before the state asks, and read back what it recorded. It outlives a single
// state, so logs, controllers and the remembered source carry over when a test resets the state
// and starts another.
class ScriptedEnvironment : public TvPlayerEnvironment {
public:
    ScriptedEnvironment(HiveStorageService& storage, std::shared_ptr<OutsideAddressCheck> check)
        : proxy(nullptr, check), m_storage(storage) {}

    HiveStorageService& storage() override { return m_storage; }
    const AppSettings& settings() const override { return appSettings; }
    // Writes to the same object settings() returns, so the player reads its own stored choice on
    // the next look.
    QCoro::Task<> setPreferredSubtitleLanguage(std::optional<std::string> language) override {
        appSettings.preferredSubtitleLanguage = language;
        co_return;
    }
    void recordHistory(const MediaItem& item) override { history.push_back(item.id); }
    StreamProxyService& streamProxy() override { return proxy; }
    QCoro::Task<std::vector<SubtitleTrack>> externalSubtitles(SubtitleQuery query) override {
        subtitleQueries.push_back(query);
        auto answer = externalTracks;
        co_return answer;
    }
    QCoro::Task<std::shared_ptr<const ClosedCaptionFile>> captionFile(SubtitleTrack track,
                                                                     std::chrono::milliseconds) override {
        captionFetches.push_back(track.id);
        // One caption per character of the id: the test tells the files apart by their size.
        std::vector<Caption> list(track.id.size(), Caption{1, std::chrono::seconds(1), std::chrono::seconds(2), track.id});
        co_return std::make_shared<ParsedCaptionFile>(std::move(list));
    }
    QCoro::Task<std::vector<SkipInterval>> skipIntervals(SkipLookup) override {
        auto answer = intervals;
        co_return answer;
    }
    QCoro::Task<std::string> detectContainer(std::string, engine_binding::Headers) override { co_return "unknown"; }
    // Gives the same answer for every address; unset means the length is unknown.
    QCoro::Task<std::optional<double>> hlsDurationSeconds(std::string, engine_binding::Headers) override {
        auto answer = hlsSeconds;
        co_return answer;
    }
    std::shared_ptr<VideoController> makeController(VideoSource source) override {
        std::optional<std::string> fail;
        // Takes one entry per controller made. With {"bad a", "bad b"} the first two fail and a
        // third opens, since an empty queue means success; "" lets one open ahead of a later
        // failure.
        if (!initFailures.empty()) {
            fail = initFailures.front();
            initFailures.pop_front();
            if (fail->empty()) fail.reset();
        }
        // The controllers share one call log, so the order between players can be checked too,
        // such as the old one's "dispose" before the new one's "init".
        auto controller = std::make_shared<ScriptedController>(std::move(source), calls, fail);
        // Kept after the player lets go of them, so tests can look at disposed controllers.
        controllers.push_back(controller);
        return controller;
    }
    SessionSourceMemory& sessionMemory() override { return memory; }
    void setForcedSelectionSpeed(std::optional<StreamSelectionSpeed> speed) override { forcedSpeed = speed; }
    std::unique_ptr<PlayerStreamSelection> buildSelection(std::vector<PlaybackSource>, int, int,
                                                          std::string) override {
        return std::make_unique<ScriptedSelection>(selection);
    }
    void publishPlayedEpisode(PlayedEpisode episode) override { played = episode; }
    void scrobble(ScrobbleCall call) override { scrobbles.push_back(call); }

    // The newest controller; there must be at least one, as back() on an empty vector is
    // undefined.
    ScriptedController& last() { return *controllers.back(); }

    AppSettings appSettings;
    StreamProxyService proxy;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::vector<std::shared_ptr<ScriptedController>> controllers;
    std::deque<std::string> initFailures;  // per controller made: "" opens, other text fails
    std::vector<std::int64_t> history;
    std::vector<SubtitleQuery> subtitleQueries;
    std::vector<SubtitleTrack> externalTracks;
    std::vector<std::string> captionFetches;
    std::vector<SkipInterval> intervals;
    std::optional<double> hlsSeconds;
    SessionSourceMemory memory;
    std::optional<StreamSelectionSpeed> forcedSpeed;
    std::shared_ptr<SelectionScript> selection = std::make_shared<SelectionScript>();
    std::optional<PlayedEpisode> played;
    std::vector<ScrobbleCall> scrobbles;

private:
    // Held by reference: the storage must outlive the environment.
    HiveStorageService& m_storage;
};

// A source whose loader answers `url` (on the stand-in origin) or raises `error`.
inline PlaybackSource scriptedSource(std::string id, std::string url, std::optional<std::string> error = std::nullopt,
                                     std::shared_ptr<int> asked = nullptr) {
    PlaybackSource source;
    source.id = id;
    source.label = id;
    // The body reads its captures through the lambda object. It never suspends, so that object is
    // still there; a body that waits needs the object kept alive until it ends.
    source.loadStream = [url, error, asked](int) -> QCoro::Task<StreamRecord> {
        // Counts failing requests as well, as it runs before the error is raised.
        if (asked) ++*asked;
        // The error wins over the address, so a failing source may pass an empty one.
        if (error) throw std::runtime_error(*error);
        StreamRecord record;
        record.url = url;
        co_return record;
    };
    return source;
}

}  // namespace zelvik::app::testing

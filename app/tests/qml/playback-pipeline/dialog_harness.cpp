/*
 * Holds a fastest-stream dialog at each stage until a test moves it on. open() builds sources
 * whose loaders wait on one gate each, and answer() opens a gate; the scripted engine then waits
 * in its measurement until finishMeasuring(). The waits are short timer sleeps in coroutines, so
 * the event loop keeps running and the dialog stays live. When the dialog closes, a detached
 * coroutine stores its outcome and emits changed(). Gates and engine belong to the latest open(),
 * and a shared alive flag keeps a late ending from touching a destroyed harness.
 */
#include "dialog_harness.hpp"

#include "core/platform/reduced_motion.hpp"
#include "features/player/stream_selector.hpp"
#include "features/player/widgets/fastest_stream_dialog.hpp"
#include "zelvik/testkit/scripted_engine_client.hpp"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <chrono>

namespace zelvik::app::testing {

using namespace std::chrono_literals;
namespace eb = zelvik::engine_binding;

// Measures until told to stop, then answers with the first candidate.
class HeldEngine : public zelvik::testkit::ScriptedEngineClient {
public:
    bool measuring = false;
    // Set by finishMeasuring() and used up by one measurement. If it is set before the measurement
    // starts, that measurement ends at once.
    bool release = false;

    // Needs at least one candidate: at(0) throws on an empty list.
    QCoro::Task<eb::SelectionOutcome> selectFastestStream(std::vector<eb::StreamVariantDto> candidates,
                                                          eb::StreamSelectionSpeed, std::int64_t,
                                                          std::optional<std::int64_t>, std::int64_t,
                                                          eb::SelectionProgress) override {
        measuring = true;
        while (!release) co_await QCoro::sleepFor(10ms);
        measuring = false;
        // Cleared so that a further measurement on this engine waits for its own
        // finishMeasuring().
        release = false;
        eb::SelectionOutcome o;
        o.sourceId = candidates.at(0).sourceId;
        o.url = o.upstreamUrl = candidates.at(0).url;
        // 3 MiB, or 3145728 bytes, per second.
        o.bytesPerSec = 3 * 1048576.0;
        o.height = candidates.at(0).height;
        co_return o;
    }
};

// An engine exists from the start, so measuring() and closedSessions() can be called before the
// first open().
DialogHarness::DialogHarness() : m_engine(std::make_shared<HeldEngine>()) {}

DialogHarness::~DialogHarness() {
    *m_alive = false;
    // Comes after the alive flag is cleared, so a dialog that ends because its loaders return
    // finds the flag already false.
    releaseGates();
    ReducedMotion::setSource({});
}

void DialogHarness::open(QQuickItem* host, const QStringList& names, const QVariantMap& options) {
    releaseGates();
    // A fresh engine: an earlier dialog's selection still ending logs its closes in its own.
    m_engine = std::make_shared<HeldEngine>();
    m_finished = m_hadOutcome = false;
    m_winner.clear();
    std::vector<PlaybackSource> sources;
    for (int i = 0; i < names.size(); ++i) {
        // Shared with the loader below, which can still see the gate open after releaseGates() has
        // emptied the list.
        auto gate = std::make_shared<Gate>();
        m_gates.push_back(gate);
        PlaybackSource source;
        source.id = "source-" + std::to_string(i);
        source.label = names[i].toStdString();
        source.loadVariants = [gate, i](int) -> QCoro::Task<std::vector<StreamVariant>> {
            while (!gate->answered) co_await QCoro::sleepFor(10ms);
            // `ok` starts as false, so a gate opened by releaseGates() without an answer yields no
            // variants.
            if (!gate->ok) co_return std::vector<StreamVariant>{};
            StreamVariant v;
            v.url = "https://media.example/" + std::to_string(i) + ".m3u8";
            v.height = 1080;
            v.sessionId = "s" + std::to_string(i);
            co_return std::vector<StreamVariant>{v};
        };
        // Not a coroutine: it throws at the call itself, before there is a task to await.
        source.loadStream = [](int) -> QCoro::Task<StreamRecord> { throw std::runtime_error("no stream"); };
        sources.push_back(std::move(source));
    }
    const int height = options.value("preferredHeight", 1080).toInt();
    // A long budget: the test, not the clock, moves the selection on.
    auto selector = std::make_shared<StreamSelector>(m_engine, 0, height, std::move(sources),
                                                     StreamSelectionSpeed::balanced, "movie:Dialog",
                                                     StreamSelector::Tuning{StreamSelectionTiming{600s, 10s}, 2});
    auto alive = m_alive;
    // Everything comes in as parameters, which are copied into the coroutine's frame. Captures
    // would be lost with the temporary lambda, while the coroutine runs on until the dialog
    // closes.
    [](DialogHarness* self, std::shared_ptr<bool> alive, QCoro::Task<std::optional<StreamSelectionOutcome>> shown)
        -> QCoro::Task<> {
        auto outcome = co_await std::move(shown);
        // Checked before the first use of `self`, which may be gone by now.
        if (!*alive) co_return;
        self->m_finished = true;
        // No outcome means that the dialog closed without choosing a stream.
        self->m_hadOutcome = outcome.has_value();
        if (outcome) self->m_winner = QString::fromStdString(outcome->variant.sourceLabel);
        Q_EMIT self->changed();
    }(this, alive,
      showFastestStreamDialog(host, selector, options.value("title").toString(), options.value("subtitle").toString(),
                              options.value("backdrop").toString(), height));
}

// Loaders of an earlier dialog stop waiting (with nothing).
void DialogHarness::releaseGates() {
    // Opens each gate before the list is dropped; a loader whose gate stayed shut would go on
    // sleeping and checking.
    for (auto& gate : m_gates) gate->answered = true;
    m_gates.clear();
}

void DialogHarness::answer(int source, bool ok) {
    // at() throws for a source number that the last open() did not create.
    auto& gate = *m_gates.at(static_cast<std::size_t>(source));
    gate.ok = ok;
    gate.answered = true;
}

// Acts on the engine of the latest open(); an earlier dialog keeps its own.
void DialogHarness::finishMeasuring() { m_engine->release = true; }

bool DialogHarness::measuring() const { return m_engine->measuring; }

void DialogHarness::setReducedMotion(bool reduce) {
    ReducedMotion::setSource([reduce] { return reduce; });
}

void DialogHarness::sendAutoRepeat(QQuickItem* anywhere, int key) {
    QQuickWindow* window = anywhere ? anywhere->window() : nullptr;
    // An item outside a window, or none, sends nothing.
    if (!window) return;
    // The last argument marks the event as auto-repeat. The release carries it too, as Qt reports
    // a held key as repeated pairs of press and release.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QGuiApplication::sendEvent(window, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
    QGuiApplication::sendEvent(window, &release);
}

QStringList DialogHarness::closedSessions() const {
    QStringList out;
    for (const auto& call : m_engine->callsOf("closeSession")) out << QString::fromStdString(call.text);
    // Sorted so that tests need not depend on the order of closing. The order is by text: "s10"
    // comes before "s2".
    out.sort();
    return out;
}

}  // namespace zelvik::app::testing

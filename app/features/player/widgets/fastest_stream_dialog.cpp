/*
 * Runs a stream selection behind a QML popup and hands its outcome to a coroutine caller.
 * showFastestStreamDialog() creates the state under the navigator, starts the selection, opens the
 * popup and waits on result(). Progress replaces one stored snapshot, from which the labels, cards
 * and progress bar target are computed on demand. A selection that finishes, a cancel and a
 * disposal all set the same closed flag, and the first of them settles the result. A looping
 * animation supplies one phase that drives the decorative motion, fixed when reduced motion is on.
 */
#include "features/player/widgets/fastest_stream_dialog.hpp"

#include "core/api/api_client.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/navigation/routes.hpp"
#include "core/platform/reduced_motion.hpp"
#include "features/player/player_texts.hpp"

#include <QJSEngine>
#include <QJSValue>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zelvik::app {

namespace {

constexpr const char* kDialogUrl = "qrc:/App/features/player/presentation/FastestStreamDialog.qml";

// Taken from a URL that TmdbConfig builds, so the backdrop check follows that configuration. A URL
// without a host yields an empty string, which switches the check off.
QString placeholderImageHost() {
    return QUrl(QString::fromStdString(TmdbConfig::placeholder("/1x1/000000/000000", "x"))).host();
}

std::string localeOf(const QString& locale) { return locale.toStdString(); }

}  // namespace

FastestStreamDialogState::FastestStreamDialogState(std::shared_ptr<StreamSelector> selector, QString title,
                                                   QString subtitle, QString backdropUrl, int preferredHeight,
                                                   QObject* parent, std::optional<QString> placeholderHost)
    : QObject(parent),
      m_selector(std::move(selector)),
      m_title(std::move(title)),
      m_subtitle(std::move(subtitle)),
      m_backdropUrl(std::move(backdropUrl)),
      m_preferredHeight(preferredHeight),
      m_cancelToken(CancelToken::create()) {
    const QString host = placeholderHost.value_or(placeholderImageHost());
    // The empty-host test is needed because every string contains the empty string: without it, no
    // backdrop would ever be usable.
    m_usableBackdrop = !m_backdropUrl.isEmpty() && (host.isEmpty() || !m_backdropUrl.contains(host));

    // Every source starts queued, under the keys the selection reports.
    std::vector<std::pair<std::string, SourceProbeStatus>> statuses;
    auto aliases = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    for (const auto& source : m_selector->sources()) {
        const std::string key = statusKeyOf(source);
        // Sources sharing a key get one status entry, at the place of the first, while the total
        // below still counts each source.
        if (std::none_of(statuses.begin(), statuses.end(), [&](const auto& e) { return e.first == key; }))
            statuses.emplace_back(key, SourceProbeStatus::pending);
        // Both the id and the label (or the id again when the label is empty) lead to the key, so
        // a status can be found by either name.
        aliases->emplace_back(source.id, key);
        aliases->emplace_back(source.label.empty() ? source.id : source.label, key);
    }
    m_progress = {StreamSelectionStage::discovering, 0, static_cast<int>(m_selector->sources().size()),
                  SourceStatusMap(std::move(statuses), std::move(aliases)), std::nullopt};

    m_ambient.setStartValue(0.0);
    m_ambient.setEndValue(1.0);
    m_ambient.setDuration(kAmbientCycleMs);
    m_ambient.setLoopCount(-1);
    connect(&m_ambient, &QVariantAnimation::valueChanged, this, &FastestStreamDialogState::phaseChanged);
    m_reduceMotion = ReducedMotion().disableAnimations();
    if (!m_reduceMotion) m_ambient.start();
}

FastestStreamDialogState::~FastestStreamDialogState() {
    // Cancels the selection first; clearing the flag then tells run() and its progress callback,
    // which hold their own copies of it, that this object is gone.
    dispose();
    *m_alive = false;
}

void FastestStreamDialogState::start() {
    // One selection per state: a second call, or one after closing, does nothing.
    if (m_started || m_closed) return;
    m_started = true;
    run();
}

QCoro::Task<> FastestStreamDialogState::run() {
    // Local copies keep the flag, selector and token valid across the suspension, even if this
    // object is destroyed meanwhile.
    auto alive = m_alive;
    auto selector = m_selector;
    auto token = m_cancelToken;
    std::optional<StreamSelectionOutcome> result;
    try {
        // Named: GCC 12 destroys a capturing lambda written inside a co_await expression twice.
        StreamSelector::ProgressCallback onProgress = [this, alive](const StreamSelectionProgress& progress) {
            // The flag must be tested before m_closed, since reading a member of a destroyed
            // object would be invalid.
            if (!*alive || m_closed) return;
            m_progress = progress;
            Q_EMIT progressChanged();
        };
        result = co_await selector->select(token, std::move(onProgress));
    } catch (...) {
        // A selection that throws closes the dialog with no outcome, just as cancel() does.
        result.reset();
    }
    if (!*alive || m_closed) co_return;
    close(std::move(result));
}

void FastestStreamDialogState::close(std::optional<StreamSelectionOutcome> outcome) {
    if (m_closed) return;
    // Set before the token is cancelled and the signal sent, so anything they trigger already sees
    // the dialog as closed. The outcome is also stored first, because result() reads it once
    // closedChanged arrives.
    m_closed = true;
    m_outcome = std::move(outcome);
    m_cancelToken->cancel(QString::fromLatin1(kClosedReason));
    Q_EMIT closedChanged();
}

void FastestStreamDialogState::cancel() { close(std::nullopt); }

void FastestStreamDialogState::dispose() {
    if (m_disposed) return;
    m_disposed = true;
    const bool wasClosed = m_closed;
    m_closed = true;
    m_cancelToken->cancel(QString::fromLatin1(kDisposedReason));
    m_ambient.stop();
    // Wakes a waiting result() when the dialog was still open; after close() the signal has
    // already been sent.
    if (!wasClosed) Q_EMIT closedChanged();
}

QCoro::Task<std::optional<StreamSelectionOutcome>> FastestStreamDialogState::result() {
    // Waiting after the close would never end, as closedChanged is not sent again.
    if (!m_closed) co_await qCoro(this, &FastestStreamDialogState::closedChanged);
    auto copy = m_outcome;  // co_return of a member would move it away
    co_return copy;
}

void FastestStreamDialogState::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT localeChanged();
    // The stage label and counter are translated too, so they change with the locale even when the
    // progress does not.
    Q_EMIT progressChanged();
}

QVariantMap FastestStreamDialogState::texts() const {
    const std::string l = localeOf(m_locale);
    return {
        {"headline", playerText(PlayerText::dialogHeadline, l)},
        {"cancel", playerText(PlayerText::cancel, l)},
        {"target", playerText(PlayerText::targetHeight, l).arg(m_preferredHeight)},
        {"steps", QStringList{playerText(PlayerText::stepDiscover, l), playerText(PlayerText::stepSpeedTest, l),
                              playerText(PlayerText::stepVerify, l)}},
        {"stageLabels", QStringList{stageLabelOf(StreamSelectionStage::discovering, m_locale),
                                    stageLabelOf(StreamSelectionStage::probing, m_locale),
                                    stageLabelOf(StreamSelectionStage::verifying, m_locale)}},
        {"statuses", QStringList{playerText(PlayerText::statusQueued, l), playerText(PlayerText::statusTesting, l),
                                 playerText(PlayerText::statusReady, l), playerText(PlayerText::statusUnavailable, l)}},
    };
}

QString FastestStreamDialogState::stageLabelOf(StreamSelectionStage stage, const QString& locale) {
    // Indexed by the stage's numeric value, so the order must match the enumerators.
    constexpr PlayerText labels[] = {PlayerText::stageDiscovering, PlayerText::stageTesting, PlayerText::stageSelecting};
    return playerText(labels[static_cast<int>(stage)], localeOf(locale));
}

QString FastestStreamDialogState::stageLabel() const { return stageLabelOf(m_progress.stage, m_locale); }

QString FastestStreamDialogState::counterText() const {
    return playerText(PlayerText::dialogCounter, localeOf(m_locale)).arg(m_progress.done).arg(m_progress.total);
}

double FastestStreamDialogState::progressTargetOf(const StreamSelectionProgress& progress) {
    // Also avoids a division by zero while no total is known.
    if (progress.total < 1) return 0.12;
    const double r = std::clamp(static_cast<double>(progress.done) / progress.total, 0.0, 1.0);
    switch (progress.stage) {
    // The stages fill adjoining bands, so the bar does not jump between them: discovering ends at
    // 0.36, where probing begins. Probing with 3 of 10 done gives 0.36 + 0.50 * 0.3 = 0.51.
    case StreamSelectionStage::discovering: return 0.06 + 0.30 * r;
    case StreamSelectionStage::probing: return 0.36 + 0.50 * r;
    case StreamSelectionStage::verifying: break;
    }
    return 0.86 + 0.14 * r;
}

double FastestStreamDialogState::progressTarget() const { return progressTargetOf(m_progress); }

QVariantList FastestStreamDialogState::cards() const {
    QVariantList out;
    for (const auto& [key, status] : m_progress.statuses.entries())
        out.push_back(QVariantMap{{"name", QString::fromStdString(key)}, {"status", static_cast<int>(status)}});
    return out;
}

double FastestStreamDialogState::phase() const {
    return m_reduceMotion ? 0.25 : m_ambient.currentValue().toDouble();
}

// Rises from 0 to 1 at mid-cycle and returns to 0, so the loop restarts smoothly; the fixed phase
// 0.25 gives 0.5.
double FastestStreamDialogState::pulse() const { return 0.5 - 0.5 * std::cos(2 * std::numbers::pi * phase()); }

// Travels from 60 left of the bar to its filled end: for a width of 200, phases 0, 0.5 and 1 give
// -60, 70 and 200.
double FastestStreamDialogState::sheenLeft(double filledWidth) const { return phase() * (filledWidth + 60) - 60; }

double FastestStreamDialogState::equalizerBarHeight(int bar) const {
    if (m_reduceMotion) return 8;
    constexpr double offsets[] = {0.0, 1.8, 3.6};
    const double offset = offsets[std::clamp(bar, 0, 2)];
    // Swings between 4 and 13, twice per cycle; whole swings keep the loop seamless. Bar 0 stands
    // at 8.5 at phase 0 and at 13 at phase 0.125.
    return 4 + 9 * (0.5 + 0.5 * std::sin(offset + 4 * std::numbers::pi * phase()));
}

double FastestStreamDialogState::cardWidth(double availableWidth) const {
    // Two columns with a gap of 8 from 290 up: 290 gives 141 each, while 289 gives one card of
    // 289.
    return availableWidth >= 290 ? (availableWidth - 8) / 2 : availableWidth;
}

void FastestStreamDialogState::refreshEnvironment() { applyReducedMotion(ReducedMotion().disableAnimations()); }

void FastestStreamDialogState::applyReducedMotion(bool reduce) {
    // The animation is brought in line before the early return, so it is corrected even when the
    // setting is unchanged. A disposed state is not restarted.
    if (reduce) {
        m_ambient.stop();
    } else if (m_ambient.state() != QAbstractAnimation::Running && !m_disposed) {
        m_ambient.start();
    }
    if (reduce == m_reduceMotion) return;
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
    // phase() has just switched between the fixed value and the animated one, without the
    // animation necessarily reporting a change.
    Q_EMIT phaseChanged();
}

QCoro::Task<std::optional<StreamSelectionOutcome>> showFastestStreamDialog(
    QQuickItem* host, std::shared_ptr<StreamSelector> selector, QString title, QString subtitle, QString backdropUrl,
    int preferredHeight) {
    QQuickItem* navigator = Routes().navigatorOf(host);
    QQmlEngine* engine = host ? qmlEngine(host) : nullptr;
    if (!navigator || !engine) co_return std::nullopt;
    // Lives under the page stack until the popup has closed (or with the stack, at worst).
    QPointer<FastestStreamDialogState> state = new FastestStreamDialogState(
        std::move(selector), std::move(title), std::move(subtitle), std::move(backdropUrl), preferredHeight, navigator);
    // Keeps the QML engine from garbage-collecting the state once scripts hold it.
    QQmlEngine::setObjectOwnership(state, QQmlEngine::CppOwnership);
    // The selection's listing and probes run on the engine's threads while the popup is built on
    // this one (its first build compiles the dialog); its progress reaches the popup by binding.
    state->start();
    QVariant promise;
    const QVariantMap properties{{"dialogState", QVariant::fromValue<QObject*>(state.data())}};
    const bool opened = QMetaObject::invokeMethod(
        navigator, "showDialog", Q_RETURN_ARG(QVariant, promise), Q_ARG(QVariant, QString::fromLatin1(kDialogUrl)),
        Q_ARG(QVariant, QVariant(properties)));
    if (!opened) {
        // No popup exists to release the state, so it goes at once; its destructor cancels the
        // selection already started.
        delete state.data();
        co_return std::nullopt;
    }
    const QJSValue pending = promise.value<QJSValue>();
    if (pending.property("then").isCallable()) {
        // Settled when the popup has closed, or when it could not be made.
        QJSValue release =
            engine->evaluate(QStringLiteral("(function (s) { return function () { s.cancel(); s.deleteLater() } })"))
                .call({engine->newQObject(state.data())});
        // The same handler serves fulfilment and rejection. Its cancel() changes nothing after a
        // normal close; otherwise it ends the wait below with no outcome.
        pending.property("then").callWithInstance(pending, {release, release});
    }
    co_return co_await state->result();
}

}  // namespace zelvik::app

// The state of the fastest-stream dialog: it runs one selection, turns its progress into what
// FastestStreamDialog.qml draws (stage, counter, bar, cards, the ambient loop), and closes once,
// with the selection's outcome or none. Closing for any reason cancels the selection.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantAnimation>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "features/player/stream_selector.hpp"

class QQuickItem;

namespace zelvik::app {

class CancelToken;

class FastestStreamDialogState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the player for one selection")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString subtitle READ subtitle CONSTANT)
    Q_PROPERTY(QString backdropUrl READ backdropUrl CONSTANT)
    Q_PROPERTY(bool hasUsableBackdrop READ hasUsableBackdrop CONSTANT)
    Q_PROPERTY(int preferredHeight READ preferredHeight CONSTANT)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY localeChanged)
    Q_PROPERTY(int stageIndex READ stageIndex NOTIFY progressChanged)
    Q_PROPERTY(QString stageLabel READ stageLabel NOTIFY progressChanged)
    Q_PROPERTY(QString counterText READ counterText NOTIFY progressChanged)
    Q_PROPERTY(double progressTarget READ progressTarget NOTIFY progressChanged)
    Q_PROPERTY(QVariantList cards READ cards NOTIFY progressChanged)
    Q_PROPERTY(double phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(double pulse READ pulse NOTIFY phaseChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(int transitionMs READ transitionMs NOTIFY reduceMotionChanged)
    Q_PROPERTY(int barMs READ barMs NOTIFY reduceMotionChanged)
    Q_PROPERTY(int backdropFadeMs READ backdropFadeMs NOTIFY reduceMotionChanged)
    Q_PROPERTY(bool closed READ closed NOTIFY closedChanged)

public:
    static constexpr int kAmbientCycleMs = 2400;
    static constexpr const char* kClosedReason = "Fastest-stream dialog closed";
    static constexpr const char* kDisposedReason = "Fastest-stream dialog disposed";

    // `placeholderHost` none: the catalogue's placeholder-image host.
    FastestStreamDialogState(std::shared_ptr<StreamSelector> selector, QString title, QString subtitle,
                             QString backdropUrl, int preferredHeight, QObject* parent = nullptr,
                             std::optional<QString> placeholderHost = std::nullopt);
    ~FastestStreamDialogState() override;

    // Starts the selection (once).
    void start();
    // The result once closed: the outcome, or none after a cancel, a failure or no stream.
    const std::optional<StreamSelectionOutcome>& outcome() const { return m_outcome; }
    // Completes when the dialog has closed, with its result.
    QCoro::Task<std::optional<StreamSelectionOutcome>> result();
    // Sets closed, cancels the selection and stops the ambient loop; effective once. The popup
    // calls it when it goes.
    Q_INVOKABLE void dispose();

    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    QString backdropUrl() const { return m_backdropUrl; }
    bool hasUsableBackdrop() const { return m_usableBackdrop; }
    int preferredHeight() const { return m_preferredHeight; }
    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    QVariantMap texts() const;
    const StreamSelectionProgress& progress() const { return m_progress; }
    int stageIndex() const { return static_cast<int>(m_progress.stage); }
    QString stageLabel() const;
    QString counterText() const;
    double progressTarget() const;
    QVariantList cards() const;
    double phase() const;
    double pulse() const;
    bool reduceMotion() const { return m_reduceMotion; }
    int transitionMs() const { return m_reduceMotion ? 0 : 200; }
    int barMs() const { return m_reduceMotion ? 0 : 260; }
    int backdropFadeMs() const { return m_reduceMotion ? 0 : 220; }
    bool closed() const { return m_closed; }

    // The Cancel button and back: closes with none.
    Q_INVOKABLE void cancel();
    // Reads the platform's reduced-motion flag again (the window or its settings changed).
    Q_INVOKABLE void refreshEnvironment();
    // Left edge of the bar's sheen over a filled part this wide.
    Q_INVOKABLE double sheenLeft(double filledWidth) const;
    // Height of the probing equalizer's bar 0, 1 or 2.
    Q_INVOKABLE double equalizerBarHeight(int bar) const;
    // Width of one source card when `availableWidth` is free: two columns from 290 px.
    Q_INVOKABLE double cardWidth(double availableWidth) const;

    // The stage's text in `locale`.
    static QString stageLabelOf(StreamSelectionStage stage, const QString& locale);
    // The bar's fraction for a progress record.
    static double progressTargetOf(const StreamSelectionProgress& progress);

Q_SIGNALS:
    void localeChanged();
    void progressChanged();
    void phaseChanged();
    void reduceMotionChanged();
    // Emitted once, when the dialog closes; the popup goes away on it.
    void closedChanged();

private:
    QCoro::Task<> run();
    void close(std::optional<StreamSelectionOutcome> outcome);
    void applyReducedMotion(bool reduce);

    std::shared_ptr<StreamSelector> m_selector;
    QString m_title, m_subtitle, m_backdropUrl;
    bool m_usableBackdrop = false;
    int m_preferredHeight = 0;
    QString m_locale = QStringLiteral("en");
    std::shared_ptr<CancelToken> m_cancelToken;
    QVariantAnimation m_ambient;
    StreamSelectionProgress m_progress;
    std::optional<StreamSelectionOutcome> m_outcome;
    bool m_started = false;
    bool m_closed = false;
    bool m_disposed = false;
    bool m_reduceMotion = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Opens FastestStreamDialog.qml through the page stack `host` lies in, runs the selection and
// completes with the dialog's result. None at once when `host` has no page stack.
QCoro::Task<std::optional<StreamSelectionOutcome>> showFastestStreamDialog(
    QQuickItem* host, std::shared_ptr<StreamSelector> selector, QString title, QString subtitle, QString backdropUrl,
    int preferredHeight);

}  // namespace zelvik::app

// What tst_fastest_stream_dialog.qml drives (`dialogs`): a fastest-stream dialog opened through
// the page stack over a scripted engine, whose sources answer and whose measurement ends only
// when the test says so, so that every stage can be held and looked at.
#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <vector>

class QQuickItem;

namespace zelvik::app::testing {

class HeldEngine;

class DialogHarness : public QObject {
    Q_OBJECT
    // The dialog has closed; `hadOutcome` and `winner` tell with what.
    Q_PROPERTY(bool finished READ finished NOTIFY changed)
    Q_PROPERTY(bool hadOutcome READ hadOutcome NOTIFY changed)
    Q_PROPERTY(QString winner READ winner NOTIFY changed)
    // The engine has been asked to measure and waits for finishMeasuring().
    Q_PROPERTY(bool measuring READ measuring NOTIFY changed)

public:
    DialogHarness();
    ~DialogHarness() override;

    // Opens the dialog over the page stack `host` lies in, on `names.length` sources (source i
    // holds engine session "s<i>"); two sources load at a time. Options: title, subtitle,
    // preferredHeight, backdrop.
    Q_INVOKABLE void open(QQuickItem* host, const QStringList& names, const QVariantMap& options);
    // Source i answers: its one variant when `ok`, else nothing.
    Q_INVOKABLE void answer(int source, bool ok);
    // The measurement ends with source 0's variant.
    Q_INVOKABLE void finishMeasuring();
    // The platform's reduced-motion flag from now on.
    Q_INVOKABLE void setReducedMotion(bool reduce);
    // An auto-repeated press of `key` sent to the window's focus item.
    Q_INVOKABLE void sendAutoRepeat(QQuickItem* anywhere, int key);
    // The sessions closed so far, sorted.
    Q_INVOKABLE QStringList closedSessions() const;

    bool finished() const { return m_finished; }
    bool hadOutcome() const { return m_hadOutcome; }
    QString winner() const { return m_winner; }
    bool measuring() const;

Q_SIGNALS:
    void changed();

private:
    void releaseGates();

    struct Gate {
        bool answered = false;
        bool ok = false;
    };
    std::shared_ptr<HeldEngine> m_engine;
    std::vector<std::shared_ptr<Gate>> m_gates;
    bool m_finished = false;
    bool m_hadOutcome = false;
    QString m_winner;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zelvik::app::testing

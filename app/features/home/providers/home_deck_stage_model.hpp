// The broadcast deck's state: its queue (the resume entry, live events, a channel, catalogue
// picks), the selection that follows its entry by key, and what the rows and the monitor show.
#pragma once

#include "features/home/providers/home_stage_model.hpp"

namespace zelvik::app {

class DeckStageModel : public HomeStageModel {
    Q_OBJECT
    QML_ELEMENT
    // One record per entry, keyed by the entry's key: "key", "kind" ("media", "sports", "iptv"),
    // "isResume", "payload" (the item, event or channel for the callbacks) and the view texts
    // ("title", "subtitle", "subtitleAccent", "trailing", "trailingRole", "synopsis",
    // "scoreValue", "scoreLabel", "scoreRole", "badgeLeft", "badgeRight", "badgeDot", "artUrl",
    // "fallbackIcon", "fallbackLabel", "fallbackTitle", "live").
    Q_PROPERTY(zelvik::app::StageListModel* queue READ queue CONSTANT)
    Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectionChanged)
    Q_PROPERTY(QString selectedKey READ selectedKey NOTIFY selectionChanged)
    // The record of the selected entry (empty with an empty queue).
    Q_PROPERTY(QVariantMap selected READ selected NOTIFY selectionChanged)

public:
    explicit DeckStageModel(QObject* parent = nullptr);

    StageListModel* queue() { return &m_queueModel; }
    int selectedIndex() const { return m_queue.selectedIndex(); }
    QString selectedKey() const { return m_queue.selectedKey() ? qs(*m_queue.selectedKey()) : QString(); }
    QVariantMap selected() const { return m_queueModel.get(m_queue.selectedIndex()); }
    const DeckQueue& deck() const { return m_queue; }

    // Selects entry `index`; false when it is outside the queue or already selected.
    Q_INVOKABLE bool select(int index);

Q_SIGNALS:
    void selectionChanged();

protected:
    void update(bool feedChanged) override;
    void refreshTexts() override;

private:
    DeckQueue m_queue;
    StageListModel m_queueModel;
};

}  // namespace zelvik::app

// The kinetic hub's picks, derived again from the inputs at every change: tonight's pick, the
// live scoreboards or two spotlight titles, the jump-back-in stack, the recent-channel dial and
// the anime and drama chips. Lists are keyed models, so a new feed keeps the cards that stay.
#pragma once

#include "features/home/providers/home_stage_model.hpp"

namespace zelvik::app {

class KineticStageModel : public HomeStageModel {
    Q_OBJECT
    QML_ELEMENT
    // The item of tonight's pick, or null; its "title", "meta" and "artUrl".
    Q_PROPERTY(QVariant pick READ pick NOTIFY changed)
    Q_PROPERTY(QVariantMap pickView READ pickView NOTIFY changed)
    // Up to two events: "payload", "league", "quality", "line1", "line2".
    Q_PROPERTY(zelvik::app::StageListModel* scoreboards READ scoreboards CONSTANT)
    // Up to two titles: "payload", "title", "meta", "artUrl", "label", "primary".
    Q_PROPERTY(zelvik::app::StageListModel* spotlight READ spotlight CONSTANT)
    Q_PROPERTY(bool isHistory READ isHistory NOTIFY changed)
    // Up to three: "payload", "title", "subtitle", "progress" (-1: none), "thumbUrl".
    Q_PROPERTY(zelvik::app::StageListModel* resume READ resume CONSTANT)
    // Every recent channel: "payload", "name", "number"; keyed id + "-" + position.
    Q_PROPERTY(zelvik::app::StageListModel* dial READ dial CONSTANT)
    // "payload", "title", "tag", "anime", "posterUrl"; keyed by the item key.
    Q_PROPERTY(zelvik::app::StageListModel* chips READ chips CONSTANT)

public:
    explicit KineticStageModel(QObject* parent = nullptr);

    QVariant pick() const { return m_pick; }
    QVariantMap pickView() const { return m_pickView; }
    StageListModel* scoreboards() { return &m_scoreboards; }
    StageListModel* spotlight() { return &m_spotlight; }
    bool isHistory() const { return m_isHistory; }
    StageListModel* resume() { return &m_resume; }
    StageListModel* dial() { return &m_dial; }
    StageListModel* chips() { return &m_chips; }

Q_SIGNALS:
    void changed();

protected:
    void update(bool feedChanged) override;
    void refreshTexts() override { update(false); }

private:
    QVariant m_pick;
    QVariantMap m_pickView;
    bool m_isHistory = false;
    StageListModel m_scoreboards, m_spotlight, m_resume, m_dial, m_chips;
};

}  // namespace zelvik::app

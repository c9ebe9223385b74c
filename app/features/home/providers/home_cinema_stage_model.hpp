// The cinema programme's state: the featured title (chosen by focus on a trending still, kept
// while a new feed still lists it), the programme rail's resume card and on-air rows.
#pragma once

#include "features/home/providers/home_stage_model.hpp"

namespace zelvik::app {

class CinemaStageModel : public HomeStageModel {
    Q_OBJECT
    QML_ELEMENT
    // The featured item, or null (the stage shows the brand lockup alone).
    Q_PROPERTY(QVariant featured READ featured NOTIFY changed)
    // "key", "title", "overview", "meta", "rated", "rating", "stillUrl".
    Q_PROPERTY(QVariantMap featuredView READ featuredView NOTIFY changed)
    Q_PROPERTY(bool showRail READ showRail NOTIFY changed)
    // The newest history item's card ("payload", "title", "meta", "stillUrl", "progress": -1
    // without saved progress); empty without history.
    Q_PROPERTY(QVariantMap resume READ resume NOTIFY changed)
    // "payload", "kind" ("sports", "channel"), "name", "label", "top" (the rail's top row).
    Q_PROPERTY(zelvik::app::StageListModel* onAir READ onAir CONSTANT)
    Q_PROPERTY(int onAirEvents READ onAirEvents NOTIFY changed)

public:
    explicit CinemaStageModel(QObject* parent = nullptr);

    QVariant featured() const;
    QVariantMap featuredView() const;
    bool showRail() const;
    QVariantMap resume() const;
    StageListModel* onAir() { return &m_onAir; }
    int onAirEvents() const { return m_onAirEvents; }
    const std::optional<MediaItem>& featuredItem() const { return m_featured; }

    // Focus on a trending still: that title becomes featured.
    Q_INVOKABLE void selectFeatured(const QVariant& item);

Q_SIGNALS:
    void changed();

protected:
    void update(bool feedChanged) override;
    void refreshTexts() override;

private:
    std::optional<MediaItem> m_featured;
    StageListModel m_onAir;
    int m_onAirEvents = 0;
};

}  // namespace zelvik::app

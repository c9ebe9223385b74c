// The seasons and episodes section of a title page: the season chips of a series (or the one
// episode list of an anime), chunks of 50, order and layout, the source chip, and the episode
// launch. Focus requests (after the player closed, or from the page) come out as
// pendingFocusIndex, which the section's QML applies once the card exists.
#pragma once

#include "features/detail/providers/detail_provider.hpp"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <vector>

namespace zelvik::app {

class TvDetailState;

class TvSeasonsState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* detailState READ detailStateObject WRITE setDetailState NOTIFY changed)
    // heading, isAnime, seasons [{number, label, selected}], allSeasonsLabel (empty: no button),
    // dialogTitle, status ("loading", "error", "ready"), message (error or empty-season text),
    // chunked, chunks [{label, selected}], orderLabel, sourceLabel (empty: no chip), gridView,
    // episodes [{index, number, title, overview, stillUrl, runtime, watched}] in display order
    Q_PROPERTY(QVariantMap view READ view NOTIFY changed)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
    Q_PROPERTY(int selectedSeason READ selectedSeason NOTIFY changed)
    Q_PROPERTY(int chunkIndex READ chunkIndex NOTIFY changed)
    Q_PROPERTY(int chunkOffset READ chunkOffset NOTIFY changed)
    Q_PROPERTY(int chunkLength READ chunkLength NOTIFY changed)
    Q_PROPERTY(bool ascending READ ascending NOTIFY changed)
    Q_PROPERTY(bool gridView READ gridView NOTIFY changed)
    Q_PROPERTY(int total READ total NOTIFY changed)
    // The absolute index of an episode whose card is to take focus; -1 when none.
    Q_PROPERTY(int pendingFocusIndex READ pendingFocusIndex WRITE setPendingFocusIndex NOTIFY pendingFocusChanged)

public:
    explicit TvSeasonsState(QObject* parent = nullptr);
    ~TvSeasonsState() override;

    QObject* detailStateObject() const;
    void setDetailState(QObject* state);
    QVariantMap view() const { return m_view; }
    QVariantMap texts() const;
    int selectedSeason() const { return m_season; }
    int chunkIndex() const { return m_chunk; }
    int chunkOffset() const { return m_chunkOffset; }
    int chunkLength() const { return m_chunkLength; }
    bool ascending() const { return m_ascending; }
    bool gridView() const { return m_grid; }
    int total() const { return static_cast<int>(m_episodes.size()); }
    int pendingFocusIndex() const { return m_pendingFocus; }
    void setPendingFocusIndex(int index);

    Q_INVOKABLE void selectSeason(int number);
    Q_INVOKABLE void selectChunk(int chunk);
    Q_INVOKABLE void toggleOrder();
    Q_INVOKABLE void toggleLayout();
    Q_INVOKABLE void stepSource();
    // The jump dialog: its first target, a step from a target, and Go.
    Q_INVOKABLE int jumpInitialTarget() const;
    Q_INVOKABLE int jumpAdjustTarget(int target, int step) const;
    Q_INVOKABLE void jumpTo(int target);
    Q_INVOKABLE QString jumpLabel(int target) const;
    // Launches the episode at `index` of the whole list.
    Q_INVOKABLE void play(int index);
    // The player pushed for playerRequested has closed (or none was pushed).
    Q_INVOKABLE void playerClosed();
    // Shows the episode's season and chunk and asks for its card's focus.
    Q_INVOKABLE void focusEpisode(int episodeIndex, int seasonNumber);
    // The seasons for the all-seasons dialog: [{number, label, selected}].
    Q_INVOKABLE QVariantList seasonTiles() const;

Q_SIGNALS:
    void changed();
    void pendingFocusChanged();
    void playerRequested(const QVariantMap& page);

private:
    void rebuild();
    bool isAnime() const;
    const MediaDetails* details() const;
    void followSeason();
    QStringList sourceLabels() const;

    QPointer<TvDetailState> m_detail;
    QPointer<SeasonEpisodes> m_seasonRecord;
    int m_season = 1;
    int m_chunk = 0;
    bool m_ascending = true;
    bool m_grid = false;
    int m_chunkOffset = 0;
    int m_chunkLength = 0;
    int m_pendingFocus = -1;
    bool m_started = false;
    std::vector<TvEpisode> m_episodes;
    QVariantMap m_view;
};

}  // namespace zelvik::app

// The title page's state: the details of the page's title and what the page shows of them
// (hero, facts, buttons, body and rows, worked out again at every change of what it follows:
// details, My List, drama matches, anime matching, saved progress, the preferred source, the
// audio mode), and its play actions, which build the player's parameters and ask the page to
// push the player.
//
//   TvDetailState { id: detail; item: page.item; locale: AppTheme.locale }
//   Component.onCompleted: detail.open(page)
//   onPlayerRequested: navigator.pushPage(page.page, page.properties).then(() => detail.playerClosed())
#pragma once

#include "core/anime/anime_episodes.hpp"
#include "core/models/asian_drama_show.hpp"
#include "core/models/media_details.hpp"
#include "core/models/playback_source.hpp"

#include "features/detail/providers/detail_provider.hpp"

#include "core/navigation/app_type_components.hpp"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

class QQmlComponent;

namespace zelvik::app {

class AnimeEpisodesRun;
struct TvPlayerParams;

class TvDetailState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantMap item READ itemMap WRITE setItemMap NOTIFY itemChanged)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY viewChanged)
    // "loading", "error" or "ready" (with or without details)
    Q_PROPERTY(QString status READ status NOTIFY viewChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY viewChanged)
    // What the page shows; see viewMap() for its keys.
    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY viewChanged)
    Q_PROPERTY(bool launchBusy READ launchBusy NOTIFY launchBusyChanged)

public:
    explicit TvDetailState(QObject* parent = nullptr);
    ~TvDetailState() override;

    QVariantMap itemMap() const { return m_itemMap; }
    void setItemMap(const QVariantMap& map);
    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    QString status() const;
    QString errorText() const;
    QVariantMap view() const { return m_view; }
    QVariantMap texts() const;
    bool launchBusy() const { return m_launchBusy; }

    // The page is shown: the preferred source goes back to the first, and the page's title
    // starts loading. `page` finds the app's providers and the page's route.
    Q_INVOKABLE void open(QQuickItem* page);
    // The component of an App page type (this page itself, the person page, the AniList link
    // page), looked up by name: the page files cannot name each other without a cycle.
    Q_INVOKABLE QQmlComponent* screenComponent(const QString& type);
    // Records the page's title in the watch history (after the first frame).
    Q_INVOKABLE void recordHistory();
    // The play button.
    Q_INVOKABLE void play();
    // The player pushed for playerRequested has closed.
    Q_INVOKABLE void playerClosed();
    Q_INVOKABLE void stepSource();
    Q_INVOKABLE void toggleAudio();
    Q_INVOKABLE void toggleMyList();

    // Read by the seasons section.
    DetailProviders* providers() const { return m_providers; }
    const std::optional<MediaDetails>& details() const { return m_details; }
    const MediaItem& shownItem() const;
    const std::vector<AsianDramaShow>& dramaShows() const { return m_dramaShows; }
    std::vector<PlaybackSource> animeSources() const;
    PlaybackSource::StreamLoader animeFallback() const;
    QQuickItem* page() const { return m_page; }
    // A player page for `params`, as playerRequested carries it.
    QVariantMap playerPage(TvPlayerParams params) const;
    void showNoSources() const;

Q_SIGNALS:
    void itemChanged();
    void viewChanged();
    void launchBusyChanged();
    // Push { page, properties } and call playerClosed once it has left the stack.
    void playerRequested(const QVariantMap& page);
    // The seasons section moves focus to this episode.
    void focusEpisode(int episodeIndex, int seasonNumber);

private:
    AppTypeComponents m_screens{this};
    void rebuild();
    void followDetails();
    void followAnime();
    void followAnimeRerun();
    AnimeEpisodesQuery animeQuery() const;
    std::optional<AnimeEpisodesState> animeState() const;
    void setBusy(bool busy);
    bool routeOnTop() const;
    QCoro::Task<> playSeries(MediaItem item, std::int64_t season, std::int64_t episode, std::optional<std::int64_t> resumeMs);
    void syncPlayedEpisodeFocus(std::int64_t mediaId);
    QCoro::Task<> loadDramaShows(std::int64_t id);

    QPointer<QQuickItem> m_page;
    QPointer<DetailProviders> m_providers;
    QVariantMap m_itemMap;
    MediaItem m_item;
    bool m_itemValid = false;
    QString m_locale = QStringLiteral("en");
    std::unique_ptr<DetailKey> m_key;
    QPointer<LoadState> m_load;
    std::optional<MediaDetails> m_details;
    std::vector<AsianDramaShow> m_dramaShows;
    std::unique_ptr<SeriesProgressWatch> m_progress;
    std::optional<AnimeEpisodesQuery> m_animeQuery;
    bool m_launchBusy = false;
    std::optional<std::int64_t> m_pendingFocusFor;  // the title whose player is open
    QVariantMap m_view;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zelvik::app

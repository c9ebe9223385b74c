// The home as its screens see it: the feed holder (made when the home screen first reads it),
// one in-place row model per list, the billboard, the library lists the home shows and the live
// events of the stages. Each property tells only of its own changes, so a card focus (a new
// billboard item) or one section's merge redraws only what shows it.
#pragma once

#include "core/models/iptv_channel.hpp"
#include "core/models/playback_source.hpp"
#include "core/navigation/app_type_components.hpp"
#include "core/models/sports_event.hpp"
#include "features/home/providers/home_feed_provider.hpp"
#include "features/home/providers/home_row_model.hpp"

#include <QJSValue>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QQmlComponent;
class QQuickItem;
class QQmlEngine;
class QJSEngine;

namespace zelvik::app {

class AnilistAuthNotifier;
class AnilistListNotifier;
class FavoritesNotifier;
class HistoryNotifier;
class RecentIptvChannelsNotifier;
class Box;

// What the home reads of the rest of the app; any of it may be missing (tests, no storage).
struct HomeDependencies {
    HiveStorageService* storage = nullptr;
    FavoritesNotifier* favorites = nullptr;
    HistoryNotifier* history = nullptr;
    RecentIptvChannelsNotifier* recentChannels = nullptr;
    // The section providers, made when the feed is first read.
    std::function<std::unique_ptr<HomeSectionProviders>()> sections;
    // The stages' live events; none gives no events.
    std::function<QCoro::Task<std::vector<SportsEvent>>()> liveSports;
    std::function<std::int64_t()> wallMs;
    // The playable sources of a live event (SportsService::buildPlaybackSources).
    std::function<std::vector<PlaybackSource>(const SportsEvent&)> sportsSources;
    // Live playback on `context`'s page stack: builds the sources once, then opens the player on
    // them, or, when there are none and `emptyMessage` is given, shows it for 2 s instead.
    // None: nothing opens.
    std::function<void(QQuickItem* context, const std::function<std::vector<PlaybackSource>()>& sources,
                       QString title, std::optional<QString> subtitle, std::optional<QString> emptyMessage)>
        openLivePlayer;
    // The app's one way to open an IPTV channel (records it among the recent channels and plays
    // it; `noStreamsMessage` for a channel with nothing playable). None: the channel is recorded
    // and opened through openLivePlayer.
    std::function<void(QQuickItem* context, const IptvChannel& channel, const QString& noStreamsMessage)>
        openIptvChannel;
};

// Start-up hands the dependencies to QML through this engine property.
class HomeProviders : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kEngineProperty = "zelvikHomeProviders";
    explicit HomeProviders(HomeDependencies dependencies, QObject* parent = nullptr)
        : QObject(parent), m_dependencies(std::move(dependencies)) {}
    const HomeDependencies& dependencies() const { return m_dependencies; }

    // anilistWatchingHomeProvider: the titles the linked AniList account is watching, set by
    // the AniList link (empty while unlinked).
    const std::vector<MediaItem>& anilistWatching() const { return m_anilistWatching; }
    void setAnilistWatching(std::vector<MediaItem> items);
    // Keeps the watching list following the link and the list, from now on.
    void followAnilist(AnilistAuthNotifier& link, AnilistListNotifier& list);

Q_SIGNALS:
    void anilistWatchingChanged();

private:
    HomeDependencies m_dependencies;
    std::vector<MediaItem> m_anilistWatching;
};

class HomeScreenModel : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HomeFeed)
    QML_SINGLETON
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool hasError READ hasError NOTIFY hasErrorChanged)
    Q_PROPERTY(bool hasContent READ hasContent NOTIFY hasContentChanged)
    Q_PROPERTY(QVariant billboardItem READ billboardItem NOTIFY billboardItemChanged)
    // Names of the sections whose last fetch failed, in the order they failed.
    Q_PROPERTY(QStringList failedSections READ failedSections NOTIFY failedSectionsChanged)
    // Of those, the ones with nothing to show: their rows show the failure and a retry.
    Q_PROPERTY(QStringList failedEmptySections READ failedEmptySections NOTIFY failedSectionsChanged)
    Q_PROPERTY(HomeRowModel* historyRow READ historyRow CONSTANT)
    Q_PROPERTY(HomeRowModel* anilistRow READ anilistRow CONSTANT)
    // Keys of the favourites; "movie_42" is in My List when listed.
    Q_PROPERTY(QStringList favoriteKeys READ favoriteKeys NOTIFY favoriteKeysChanged)
    // Moves on every change of the playback box: saved progress to read again.
    Q_PROPERTY(int playbackRevision READ playbackRevision NOTIFY playbackRevisionChanged)
    // Set while a stage shows: the live events are fetched then, and dropped when it ends.
    Q_PROPERTY(bool liveSportsWatched READ liveSportsWatched WRITE setLiveSportsWatched NOTIFY liveSportsChanged)
    Q_PROPERTY(QVariantList liveEvents READ liveEvents NOTIFY liveSportsChanged)
    Q_PROPERTY(QVariantList recentChannels READ recentChannels NOTIFY recentChannelsChanged)

public:
    explicit HomeScreenModel(HomeProviders* providers, QObject* parent = nullptr);
    ~HomeScreenModel() override;
    static HomeScreenModel* create(QQmlEngine* engine, QJSEngine*);

    HomeFeedNotifier& notifier() { return *m_feed; }
    HiveStorageService* storage() const { return m_deps.storage; }

    bool isLoading() const { return m_feed->state().isLoading; }
    bool hasError() const { return m_feed->state().error.has_value(); }
    bool hasContent() const { return m_feed->state().hasContent(); }
    QVariant billboardItem() const { return m_billboard; }
    QStringList failedSections() const { return m_failed; }
    QStringList failedEmptySections() const { return m_failedEmpty; }
    HomeRowModel* historyRow() { return &m_history; }
    HomeRowModel* anilistRow() { return &m_anilist; }
    QStringList favoriteKeys() const { return m_favoriteKeys; }
    int playbackRevision() const { return m_playbackRevision; }
    bool liveSportsWatched() const { return m_liveWatched; }
    void setLiveSportsWatched(bool watched);
    QVariantList liveEvents() const { return m_liveEvents; }
    QVariantList recentChannels() const;

    // The row of a section by name ("popularMovies"), or of "top10"; null for other names.
    Q_INVOKABLE HomeRowModel* row(const QString& name);
    Q_INVOKABLE void loadHomeData();
    // Retries the section; `done` (optional) is called once it has settled.
    Q_INVOKABLE void retrySection(const QString& name, const QJSValue& done = {});
    Q_INVOKABLE void setBillboardItem(const QVariant& item);
    Q_INVOKABLE void toggleMyList(const QVariant& item);
    // The saved share of the title watched (0.05 .. 1), or undefined. Bindings pass
    // playbackRevision as `revision`, so that they follow every save.
    Q_INVOKABLE QVariant watchFraction(const QVariant& item, int revision = 0) const;
    Q_INVOKABLE QString itemKey(const QVariant& item) const;
    // What the billboard and the continue-watching cards show of an item: "title", "overview",
    // "backdropUrl" and "posterUrl" (http(s) only, else ""), "year", "rated", "rating",
    // "duration", "isTv", "key".
    Q_INVOKABLE QVariantMap facts(const QVariant& item) const;
    // The home's texts in the language of `locale`.
    Q_INVOKABLE QVariantMap texts(const QString& locale) const;
    // The row title of a section in the language of `locale`.
    Q_INVOKABLE QString sectionTitle(const QString& name, const QString& locale) const;
    // Live playback of one of `liveEvents` from `context`'s page; an event without a playable
    // source shows `noStreamsMessage` instead. False when `event` is not one of them.
    Q_INVOKABLE bool launchSportsEvent(QQuickItem* context, const QVariant& event, const QString& noStreamsMessage);
    // Records the channel as the most recent one (the write runs on) and plays it.
    Q_INVOKABLE void launchIptvChannel(QQuickItem* context, const QVariant& channel, const QString& noStreamsMessage);
    // A component making `type` of the App module (a page or a stage), or null while there is none.
    Q_INVOKABLE QQmlComponent* screenComponent(const QString& type) { return m_types.component(type, "[home]"); }

Q_SIGNALS:
    void isLoadingChanged();
    void hasErrorChanged();
    void hasContentChanged();
    void billboardItemChanged();
    void failedSectionsChanged();
    void favoriteKeysChanged();
    void playbackRevisionChanged();
    void liveSportsChanged();
    void recentChannelsChanged();
    // Any publication of the feed (the stages read the whole state).
    void feedChanged();

private:
    void follow();
    void followLibrary();

    QPointer<HomeProviders> m_providers;
    HomeDependencies m_deps;
    std::unique_ptr<HomeFeedNotifier> m_feed;
    HomeFeedState m_shown;
    std::array<HomeRowModel, kHomeFeedSectionCount> m_rows;
    HomeRowModel m_top10;
    HomeRowModel m_history;
    HomeRowModel m_anilist;
    QVariant m_billboard;
    QStringList m_failed;
    QStringList m_failedEmpty;
    QStringList m_favoriteKeys;
    int m_playbackRevision = 0;
    bool m_liveWatched = false;
    std::uint64_t m_liveGeneration = 0;
    QVariantList m_liveEvents;
    std::vector<SportsEvent> m_liveEventRecords;
    AppTypeComponents m_types{this};
};

}  // namespace zelvik::app

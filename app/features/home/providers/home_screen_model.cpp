/*
 * Gives QML one object for the home screen: it follows the feed, the library, AniList and live
 * sports, and turns them into row models, properties and change signals. Feed states arrive in
 * follow(), which compares them with the last one shown and signals the differences;
 * followLibrary() wires the other sources, each of which may be missing. Calls from QML carry
 * items as variants, which are read back into records before use. Asynchronous work runs detached,
 * so each continuation that touches this object must first check that it still exists.
 */
#include "features/home/providers/home_screen_model.hpp"

#include "core/anilist/anilist_auth_provider.hpp"
#include "core/anilist/anilist_list_provider.hpp"
#include "core/models/qml_values.hpp"
#include "core/services/iptv/iptv_service.hpp"
#include "core/storage/hive_storage/box.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "features/home/providers/home_live_provider.hpp"
#include "features/home/shared/home_feedback.hpp"

#include <QDebug>
#include <QJSEngine>
#include <QQmlEngine>

#include <boost/json.hpp>

#include <algorithm>
#include <exception>

namespace zelvik::app {

namespace {

QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Optional text and numbers that are absent become undefined in QML, while a missing thumbnail
// becomes an empty string.
QVariantMap eventToQml(const SportsEvent& event) {
    QVariantMap map;
    map.insert(QStringLiteral("id"), text(event.id));
    map.insert(QStringLiteral("name"), text(event.name));
    map.insert(QStringLiteral("category"), text(event.category));
    map.insert(QStringLiteral("league"), event.league ? text(*event.league) : QVariant());
    map.insert(QStringLiteral("matchTimestamp"), QVariant::fromValue<qint64>(event.matchTimestamp));
    map.insert(QStringLiteral("viewers"), event.viewers ? QVariant::fromValue<qint64>(*event.viewers) : QVariant());
    map.insert(QStringLiteral("team1Name"), event.team1Name ? text(*event.team1Name) : QVariant());
    map.insert(QStringLiteral("team2Name"), event.team2Name ? text(*event.team2Name) : QVariant());
    map.insert(QStringLiteral("thumbnailUrl"), event.thumbnailUrl ? webImageAddress(*event.thumbnailUrl) : QString());
    map.insert(QStringLiteral("source"), text(event.source));
    map.insert(QStringLiteral("isLive"), event.isLive());
    QVariantList sources;
    for (const SportsStreamSource& s : event.sources) sources.push_back(toQmlValue(s.toJson()));
    map.insert(QStringLiteral("sources"), sources);
    return map;
}

// Detached: the retry's caller only learns that it settled.
QCoro::Task<> retryThenCall(QPointer<HomeScreenModel> self, QCoro::Task<> retry, QJSValue done) {
    try {
        co_await retry;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[home] retry failed:" << e.what();
    }
    // The model may have been destroyed during the wait, which clears the pointer; the callback is
    // then dropped. A failed retry still calls it.
    if (self && done.isCallable()) done.call();
}

// Nobody awaits the task this returns, so a failure is logged here or it would go unnoticed.
QCoro::Task<> runInBackground(QCoro::Task<> task, const char* what) {
    try {
        co_await task;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[home]" << what << "failed:" << e.what();
    }
}

}  // namespace

void HomeProviders::setAnilistWatching(std::vector<MediaItem> items) {
    // Either AniList notifier can fire without affecting this list; the check keeps such changes
    // from reaching the row.
    if (items == m_anilistWatching) return;
    m_anilistWatching = std::move(items);
    Q_EMIT anilistWatchingChanged();
}

// The lambda refers to both notifiers, whichever of them fired, so both must live as long as
// either can still emit. This object is the connections' context, so they end with it.
void HomeProviders::followAnilist(AnilistAuthNotifier& link, AnilistListNotifier& list) {
    auto update = [this, &link, &list] {
        setAnilistWatching(anilistWatchingItems(link.state(), list.entriesByStatus(AniListListStatus::current)));
    };
    connect(&link, &AnilistAuthNotifier::changed, this, update);
    connect(&list, &AnilistListNotifier::changed, this, update);
    // Takes over what the notifiers already hold, since changes from before the connection are not
    // repeated.
    update();
}

HomeScreenModel::HomeScreenModel(HomeProviders* providers, QObject* parent)
    : QObject(parent), m_providers(providers) {
    if (providers) m_deps = providers->dependencies();
    // The row models live in this object: QML must never take them over.
    for (HomeRowModel& row : m_rows) QQmlEngine::setObjectOwnership(&row, QQmlEngine::CppOwnership);
    for (HomeRowModel* row : {&m_top10, &m_history, &m_anilist})
        QQmlEngine::setObjectOwnership(row, QQmlEngine::CppOwnership);
    // Without a factory the sections get an array of empty fetch functions, so the feed can still
    // be constructed.
    std::unique_ptr<HomeSectionProviders> sections =
        m_deps.sections ? m_deps.sections() : std::make_unique<HomeSectionProviders>(
                                                  std::array<HomeSectionFetch, kHomeFeedSectionCount>{});
    m_feed = std::make_unique<HomeFeedNotifier>(std::move(sections), m_deps.storage, m_deps.wallMs);
    connect(m_feed.get(), &HomeFeedNotifier::stateChanged, this, &HomeScreenModel::follow);
    m_billboard = QVariant::fromValue(nullptr);
    // A fresh state says loading. Starting from false makes the first follow() see a difference
    // and announce it if the feed is loading.
    m_shown.isLoading = false;
    // The feed published its snapshot in its own constructor, before the connection above, so that
    // state has to be fetched by hand.
    follow();
    followLibrary();
}

// Stops the feed before the members go: loads that are still running may finish later, and their
// results must then be ignored.
HomeScreenModel::~HomeScreenModel() { m_feed->dispose(); }

HomeScreenModel* HomeScreenModel::create(QQmlEngine* engine, QJSEngine*) {
    // If the engine lacks the property or it holds another type, the cast gives null and the model
    // runs without dependencies.
    auto* providers = qobject_cast<HomeProviders*>(engine->property(HomeProviders::kEngineProperty).value<QObject*>());
    return new HomeScreenModel(providers);
}

void HomeScreenModel::follow() {
    const HomeFeedState& next = m_feed->state();
    // Compares list pointers, not items: a section that was not replaced shares its list with the
    // shown state and is skipped at no cost. A new pointer with equal items is caught by
    // setItems().
    for (HomeFeedSection section : kHomeFeedSections)
        if (next.sections[sectionIndex(section)] != m_shown.sections[sectionIndex(section)])
            m_rows[sectionIndex(section)].setItems(next.items(section));
    if (next.top10 != m_shown.top10) m_top10.setItems(*next.top10);
    const bool loadingChanged = next.isLoading != m_shown.isLoading;
    // Only the presence of an error counts, so one text replacing another does not signal.
    const bool errorChanged = next.error.has_value() != m_shown.error.has_value();
    const bool contentChanged = next.hasContent() != m_shown.hasContent();
    const bool billboardChanged = next.billboardItem != m_shown.billboardItem;
    if (billboardChanged)
        m_billboard = next.billboardItem ? QVariant(mediaItemToQml(*next.billboardItem)) : QVariant::fromValue(nullptr);
    QStringList failed, failedEmpty;
    // Every section with an error goes into the first list; the second takes those for which
    // sectionFeedError still yields one, given the section's items.
    for (const auto& [section, error] : next.sectionErrors) {
        failed << QString::fromLatin1(homeFeedSectionName(section));
        if (sectionFeedError(next.sectionErrors, section, next.items(section), error))
            failedEmpty << QString::fromLatin1(homeFeedSectionName(section));
    }
    const bool failedChanged = failed != m_failed || failedEmpty != m_failedEmpty;
    m_failed = failed;
    m_failedEmpty = failedEmpty;
    // Stored before any signal, so handlers read the new state. From here on only the flags
    // computed above are used, because next refers to the feed's own state, which a handler may
    // cause to change.
    m_shown = next;
    if (loadingChanged) Q_EMIT isLoadingChanged();
    if (errorChanged) Q_EMIT hasErrorChanged();
    if (contentChanged) Q_EMIT hasContentChanged();
    if (failedChanged) Q_EMIT failedSectionsChanged();
    if (billboardChanged) Q_EMIT billboardItemChanged();
    // Sent for each published state, even when none of the properties above changed.
    Q_EMIT feedChanged();
}

void HomeScreenModel::followLibrary() {
    if (FavoritesNotifier* favorites = m_deps.favorites) {
        auto load = [this, favorites] {
            QStringList keys;
            for (const MediaItem& item : favorites->items()) keys << QString::fromStdString(homeItemKey(item));
            // Order counts in this comparison, so favorites that only changed places are announced
            // too.
            if (keys == m_favoriteKeys) return;
            m_favoriteKeys = keys;
            Q_EMIT favoriteKeysChanged();
        };
        connect(favorites, &FavoritesNotifier::changed, this, load);
        load();
    }
    if (HistoryNotifier* history = m_deps.history) {
        // No comparison is needed here, as the row model ignores an equal list.
        auto load = [this, history] { m_history.setItems(history->items()); };
        connect(history, &HistoryNotifier::changed, this, load);
        load();
    }
    if (m_deps.recentChannels)
        connect(m_deps.recentChannels, &RecentIptvChannelsNotifier::changed, this,
                &HomeScreenModel::recentChannelsChanged);
    if (m_deps.storage)
        if (Box* playback = m_deps.storage->playbackListenable())
            connect(playback, &Box::changed, this, [this] {
                // Carries no data of its own: the number moves on each change in the playback box
                // so that QML can tie watch progress to it.
                ++m_playbackRevision;
                Q_EMIT playbackRevisionChanged();
            });
    if (HomeProviders* providers = m_providers) {
        auto load = [this, providers] { m_anilist.setItems(providers->anilistWatching()); };
        connect(providers, &HomeProviders::anilistWatchingChanged, this, load);
        load();
    }
}

HomeRowModel* HomeScreenModel::row(const QString& name) {
    // Checked first because the top ten is derived from trending and has no section name. An
    // unknown name gives null.
    if (name == QLatin1String("top10")) return &m_top10;
    std::optional<HomeFeedSection> section = homeFeedSectionNamed(name.toStdString());
    return section ? &m_rows[sectionIndex(*section)] : nullptr;
}

void HomeScreenModel::loadHomeData() { runInBackground(m_feed->loadHomeData(), "reload"); }

void HomeScreenModel::retrySection(const QString& name, const QJSValue& done) {
    std::optional<HomeFeedSection> section = homeFeedSectionNamed(name.toStdString());
    // An unknown name ends here with a log line; the callback belongs to a retry that was started.
    if (!section) {
        qWarning().noquote() << "[home] no section named" << name;
        return;
    }
    retryThenCall(QPointer<HomeScreenModel>(this), m_feed->retrySection(*section), done);
}

void HomeScreenModel::setBillboardItem(const QVariant& item) {
    // A value that does not read as an item leaves the billboard as it is.
    if (std::optional<MediaItem> read = mediaItemFromQml(item)) m_feed->setBillboardItem(*read);
}

void HomeScreenModel::toggleMyList(const QVariant& item) {
    std::optional<MediaItem> read = mediaItemFromQml(item);
    if (!read || !m_deps.favorites) return;
    runInBackground(m_deps.favorites->toggle(*read), "My List toggle");
}

// The int takes no part in the result; a QML binding that passes the playback revision there is
// evaluated again whenever the revision moves.
QVariant HomeScreenModel::watchFraction(const QVariant& item, int) const {
    std::optional<MediaItem> read = mediaItemFromQml(item);
    if (!read || !m_deps.storage) return {};
    std::optional<double> fraction = savedWatchFraction(*read, *m_deps.storage);
    // Undefined means nothing is saved, which keeps it apart from a saved fraction of 0.
    return fraction ? QVariant(*fraction) : QVariant();
}

QString HomeScreenModel::itemKey(const QVariant& item) const {
    std::optional<MediaItem> read = mediaItemFromQml(item);
    return read ? QString::fromStdString(homeItemKey(*read)) : QString();
}

QVariantMap HomeScreenModel::facts(const QVariant& value) const {
    QVariantMap out;
    std::optional<MediaItem> item = mediaItemFromQml(value);
    // An unreadable value gives an empty map, so each fact reads as undefined in QML.
    if (!item) return out;
    out.insert(QStringLiteral("title"), text(item->title));
    out.insert(QStringLiteral("overview"), text(item->overview));
    out.insert(QStringLiteral("backdropUrl"), webImageAddress(item->backdropUrl()));
    out.insert(QStringLiteral("posterUrl"), webImageAddress(item->posterUrl()));
    out.insert(QStringLiteral("year"), text(item->year()));
    // Lets the view tell an unrated title, with a vote average of 0, from a rated one without
    // parsing the rating text.
    out.insert(QStringLiteral("rated"), item->voteAverage > 0);
    out.insert(QStringLiteral("rating"), text(item->formattedRating()));
    out.insert(QStringLiteral("duration"), text(item->formattedDuration()));
    out.insert(QStringLiteral("isTv"), item->mediaType == "tv");
    out.insert(QStringLiteral("key"), QString::fromStdString(homeItemKey(*item)));
    return out;
}

QVariantMap HomeScreenModel::texts(const QString& locale) const { return localizedTexts(homeTexts(), locale); }

QString HomeScreenModel::sectionTitle(const QString& name, const QString& locale) const {
    std::optional<HomeFeedSection> section = homeFeedSectionNamed(name.toStdString());
    // Now playing gets an empty title, the same answer as an unknown name.
    if (!section || *section == HomeFeedSection::nowPlaying) return {};
    const std::string code = locale.toStdString();
    return QString::fromStdString(homeSectionTitle(*section, code));
}

void HomeScreenModel::setLiveSportsWatched(bool watched) {
    if (watched == m_liveWatched) return;
    m_liveWatched = watched;
    // Every switch makes earlier fetches stale. Watching is generation 1, leaving 2 and watching
    // again 3; if the first fetch ends only then, its 1 no longer matches and its events are
    // dropped.
    const std::uint64_t generation = ++m_liveGeneration;
    // Unwatched, the list is dropped; the next watch fetches anew.
    m_liveEvents.clear();
    m_liveEventRecords.clear();
    Q_EMIT liveSportsChanged();
    if (!watched || !m_deps.liveSports) return;
    // The lambda captures nothing on purpose: it is gone when this method returns, while its
    // parameters live on in the coroutine's frame until the fetch ends.
    auto fetch = [](QPointer<HomeScreenModel> self, std::uint64_t generation,
                    QCoro::Task<std::vector<SportsEvent>> fetching) -> QCoro::Task<> {
        std::vector<SportsEvent> events;
        try {
            events = co_await fetching;
        } catch (const std::exception& e) {
            // The list stays empty after a failure, and the code below publishes it like any other
            // result.
            qInfo().noquote() << "[home] live sports unavailable:" << e.what();
        }
        // The pointer is tested first, since reading the generation needs a living model.
        if (!self || self->m_liveGeneration != generation) co_return;
        QVariantList list;
        for (const SportsEvent& event : events) list.push_back(eventToQml(event));
        // The list for QML and the records behind it are replaced together before the signal, so
        // launchSportsEvent() can find what is on screen.
        self->m_liveEvents = list;
        self->m_liveEventRecords = std::move(events);
        Q_EMIT self->liveSportsChanged();
    };
    fetch(QPointer<HomeScreenModel>(this), generation, m_deps.liveSports());
}

QVariantList HomeScreenModel::recentChannels() const {
    QVariantList out;
    if (!m_deps.recentChannels) return out;
    for (const IptvChannel& channel : m_deps.recentChannels->channels()) out.push_back(toQmlValue(channel.toJson()));
    return out;
}

// Returns false only when the event is not among the current live records, for instance after the
// list was replaced. A missing player is logged and still returns true, as the event was
// recognised.
bool HomeScreenModel::launchSportsEvent(QQuickItem* context, const QVariant& event, const QString& noStreamsMessage) {
    const QVariantMap map = event.toMap();
    const std::string id = map.value(QStringLiteral("id")).toString().toStdString();
    const std::string name = map.value(QStringLiteral("name")).toString().toStdString();
    // The id alone is not enough: events with an empty id are never treated as repeats, so several
    // can be listed, and the name tells them apart.
    auto found = std::find_if(m_liveEventRecords.begin(), m_liveEventRecords.end(),
                              [&](const SportsEvent& e) { return e.id == id && e.name == name; });
    if (found == m_liveEventRecords.end()) return false;
    if (!m_deps.openLivePlayer) {
        qWarning().noquote() << "[home] no live player to open";
        return true;
    }
    // A copy, because the records can be replaced while the player is being opened.
    const SportsEvent chosen = *found;
    auto build = m_deps.sportsSources;
    // The source builder refers to the local copies above, so it has to be called before
    // openLivePlayer returns.
    m_deps.openLivePlayer(
        context, [&] { return build ? build(chosen) : std::vector<PlaybackSource>{}; }, text(chosen.name),
        chosen.league ? std::optional(text(*chosen.league)) : std::nullopt, noStreamsMessage);
    return true;
}

void HomeScreenModel::launchIptvChannel(QQuickItem* context, const QVariant& channel, const QString& noStreamsMessage) {
    const boost::json::value value = fromQmlValue(channel);
    // Anything that is not a map, such as undefined, is ignored without a log line.
    if (!value.is_object()) return;
    IptvChannel read;
    try {
        read = IptvChannel::fromJson(value.get_object());
    } catch (const std::exception& e) {
        qWarning().noquote() << "[home] not a channel:" << e.what();
        return;
    }
    // When this handler is set it takes over completely, and the channel is not recorded as recent
    // here.
    if (m_deps.openIptvChannel) {
        m_deps.openIptvChannel(context, read, noStreamsMessage);
        return;
    }
    // Recorded before the player check, so the channel joins the recent ones even when no player
    // can be opened.
    if (m_deps.recentChannels) runInBackground(m_deps.recentChannels->record(read), "recent channel");
    if (!m_deps.openLivePlayer) {
        qWarning().noquote() << "[home] no live player to open";
        return;
    }
    m_deps.openLivePlayer(
        context, [&] { return IptvService::buildPlaybackSources(read); }, text(read.name), text(read.group), std::nullopt);
}

}  // namespace zelvik::app

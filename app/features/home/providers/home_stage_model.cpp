/*
 * Gathers what a home stage is built from (feed, history, live events, recent channels, locale)
 * and keeps its lists as keyed rows that change in place. The setters convert QML values to
 * records in m_in and then call changed(), which passes on to update() once the component is
 * complete; until then they just store. Playback and locale changes take the shorter path through
 * refreshTexts(). Feed and history are followed by signal connections, which are replaced whenever
 * their source is.
 */
#include "features/home/providers/home_stage_model.hpp"

#include "core/models/qml_values.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "l10n/text_table.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <iterator>
#include <unordered_set>

namespace zelvik::app {

// ---- StageListModel ----

StageListModel::StageListModel(QObject* parent) : QAbstractListModel(parent) {}

// Turns the current rows into `rows` with the fewest kinds of change a view must see: drop
// unwanted keys, then settle one position after another. From a,b,c to c,a,d: b is removed, c
// moves from 1 to 0, a is already in place and d is inserted at 2. Rows that stay keep their
// identity in the view, which a model reset would lose.
void StageListModel::setRows(std::vector<Row> rows) {
    if (rows == m_rows) return;
    const int before = count();
    std::unordered_set<QString> wanted;
    for (const Row& row : rows) wanted.insert(row.first);
    // Runs from the back so that an erase does not shift the indexes still to be visited.
    for (int at = count() - 1; at >= 0; --at) {
        if (wanted.count(m_rows[std::size_t(at)].first)) continue;
        beginRemoveRows({}, at, at);
        m_rows.erase(m_rows.begin() + at);
        endRemoveRows();
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int at = int(i);
        // Rows before `i` are already settled, so the search starts at `i`. A key repeated in
        // `rows` therefore does not match its earlier copy and gets a row of its own.
        auto found = std::find_if(m_rows.begin() + std::ptrdiff_t(std::min(i, m_rows.size())), m_rows.end(),
                                  [&](const Row& r) { return r.first == rows[i].first; });
        if (found == m_rows.end()) {
            beginInsertRows({}, at, at);
            m_rows.insert(m_rows.begin() + at, rows[i]);
            endInsertRows();
            continue;
        }
        const int from = int(std::distance(m_rows.begin(), found));
        if (from != at) {
            // `from` is always greater than `at` here, so the destination lies outside the moved
            // row, as beginMoveRows requires. The rotate puts the row at `at` and shifts those
            // between one place down, matching what the view was told.
            beginMoveRows({}, from, from, {}, at);
            std::rotate(m_rows.begin() + at, m_rows.begin() + from, m_rows.begin() + from + 1);
            endMoveRows();
        }
        if (m_rows[i].second != rows[i].second) {
            m_rows[i].second = rows[i].second;
            Q_EMIT dataChanged(index(at), index(at));
        }
    }
    // A repeated key leaves rows past the end.
    if (m_rows.size() > rows.size()) {
        // For example a,a,b set to a,b: both a rows survive the first pass, b moves to 1, and the
        // second a is left at 2 to be cut here.
        beginRemoveRows({}, int(rows.size()), count() - 1);
        m_rows.resize(rows.size());
        endRemoveRows();
    }
    // Compares with the size at the start, so replacing two rows with two others changes rows but
    // sends no countChanged.
    if (count() != before) Q_EMIT countChanged();
}

QVariantMap StageListModel::get(int row) const {
    return row >= 0 && row < count() ? m_rows[std::size_t(row)].second : QVariantMap();
}

// With repeated keys the first row wins; -1 means the key is not listed.
int StageListModel::indexOfKey(const QString& key) const {
    auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.first == key; });
    return it == m_rows.end() ? -1 : int(std::distance(m_rows.begin(), it));
}

QStringList StageListModel::keys() const {
    QStringList out;
    for (const Row& row : m_rows) out << row.first;
    return out;
}

// A flat list: a valid parent is a row, and rows have no children.
int StageListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant StageListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const Row& row = m_rows[std::size_t(index.row())];
    if (role == KeyRole) return row.first;
    if (role == EntryRole) return row.second;
    return {};
}

QHash<int, QByteArray> StageListModel::roleNames() const { return {{KeyRole, "key"}, {EntryRole, "entry"}}; }

// ---- readers ----

namespace {
// Tells a missing or null entry, which gives nullopt, from an empty string, which is kept as an
// empty text.
std::optional<std::string> optionalText(const QVariantMap& map, const char* key) {
    const QVariant v = map.value(QLatin1String(key));
    if (!v.isValid() || v.isNull()) return std::nullopt;
    return v.toString().toStdString();
}
}  // namespace

// An empty map, or a value that is no map, gives no event. Otherwise missing id, name or category
// just become empty texts.
std::optional<SportsEvent> stageEventFromQml(const QVariant& value) {
    const QVariantMap map = value.toMap();
    if (map.isEmpty()) return std::nullopt;
    SportsEvent event;
    event.id = map.value(QStringLiteral("id")).toString().toStdString();
    event.name = map.value(QStringLiteral("name")).toString().toStdString();
    event.category = map.value(QStringLiteral("category")).toString().toStdString();
    event.league = optionalText(map, "league");
    event.team1Name = optionalText(map, "team1Name");
    event.team2Name = optionalText(map, "team2Name");
    event.thumbnailUrl = optionalText(map, "thumbnailUrl");
    // An empty address counts as no picture, so readers need to test for one case.
    if (event.thumbnailUrl && event.thumbnailUrl->empty()) event.thumbnailUrl.reset();
    for (const QVariant& source : map.value(QStringLiteral("sources")).toList()) {
        const boost::json::value json = fromQmlValue(source);
        // One unreadable source is skipped without losing the event, which may end up with no
        // sources at all.
        if (!json.is_object()) continue;
        try {
            event.sources.push_back(SportsStreamSource::fromJson(json.get_object()));
        } catch (const std::exception&) {
        }
    }
    return event;
}

std::optional<IptvChannel> stageChannelFromQml(const QVariant& value) {
    const boost::json::value json = fromQmlValue(value);
    if (!json.is_object()) return std::nullopt;
    try {
        return IptvChannel::fromJson(json.get_object());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// ---- HomeStageModel ----

HomeStageModel::HomeStageModel(QObject* parent) : QObject(parent) {}

// The old connections go before m_feed changes, because their lambdas read m_feed and not the
// sender. The state is also copied at once, since feedChanged tells of later publications and not
// of the present one.
void HomeStageModel::setFeed(HomeScreenModel* feed) {
    if (feed == m_feed) return;
    disconnect(m_feedConnection);
    disconnect(m_playbackConnection);
    m_feed = feed;
    if (feed) {
        m_feedConnection = connect(feed, &HomeScreenModel::feedChanged, this, [this] {
            m_in.feed = m_feed->notifier().state();
            changed(true);
        });
        m_playbackConnection = connect(feed, &HomeScreenModel::playbackRevisionChanged, this, [this] {
            // Saved progress does not alter the feed, so a playback change skips update().
            if (m_complete) refreshTexts();
        });
        m_in.feed = feed->notifier().state();
    } else {
        // Without a feed the stage falls back to an empty state instead of keeping the last one.
        m_in.feed = HomeFeedState();
    }
    Q_EMIT feedChanged();
    changed(true);
}

void HomeStageModel::setHistory(HomeRowModel* history) {
    if (history == m_history) return;
    disconnect(m_historyConnection);
    m_history = history;
    if (history)
        m_historyConnection = connect(history, &HomeRowModel::itemsChanged, this, [this] {
            m_in.history = m_history->items();
            changed(false);
        });
    m_in.history = history ? history->items() : std::vector<MediaItem>{};
    Q_EMIT historyChanged();
    changed(false);
}

// m_events and m_in.events must match index by index, so that a record leads back to its QML
// value. Given three entries with the second an empty map, two records result and m_events is
// rebuilt with the first and third.
void HomeStageModel::setLiveEvents(const QVariantList& events) {
    m_events = events;
    m_in.events.clear();
    for (const QVariant& v : events)
        if (std::optional<SportsEvent> e = stageEventFromQml(v)) m_in.events.push_back(std::move(*e));
    // Unreadable entries are dropped, so keep the maps in step with the records.
    if (int(m_in.events.size()) != m_events.size()) {
        m_events.clear();
        for (const QVariant& v : events)
            if (stageEventFromQml(v)) m_events.push_back(v);
    }
    Q_EMIT liveEventsChanged();
    changed(false);
}

void HomeStageModel::setRecentChannels(const QVariantList& channels) {
    m_channels.clear();
    m_in.channels.clear();
    for (const QVariant& v : channels)
        if (std::optional<IptvChannel> c = stageChannelFromQml(v)) {
            // Record and QML value are added together, which keeps both lists aligned when an
            // unreadable channel is left out.
            m_in.channels.push_back(std::move(*c));
            m_channels.push_back(v);
        }
    Q_EMIT recentChannelsChanged();
    changed(false);
}

void HomeStageModel::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT localeChanged();
    if (m_complete) refreshTexts();
}

QVariantMap HomeStageModel::texts() const { return localizedTexts(homeStageTexts(), m_locale); }

// Replaces all the inputs in one step with a single update, without the setters' signals. A
// followed feed or history still overwrites its own part at its next change.
void HomeStageModel::setInputs(HomeStageInputs inputs, bool feedChanged) {
    m_in = std::move(inputs);
    changed(feedChanged);
}

// A storage set on the model itself takes precedence over the feed's; null when there is neither,
// and fractionOf() then reports no progress.
HiveStorageService* HomeStageModel::storage() const {
    if (m_storage) return m_storage;
    return m_feed ? m_feed->storage() : nullptr;
}

std::optional<double> HomeStageModel::fractionOf(const MediaItem& item) const {
    HiveStorageService* s = storage();
    return s ? savedWatchFraction(item, *s) : std::nullopt;
}

QVariantMap HomeStageModel::itemFacts(const QVariant& value) const {
    QVariantMap out;
    std::optional<MediaItem> item = mediaItemFromQml(value);
    // An unreadable value gives an empty map, so the keys below are missing rather than blank.
    if (!item) return out;
    out.insert(QStringLiteral("title"), qs(item->title));
    out.insert(QStringLiteral("overview"), qs(item->overview));
    out.insert(QStringLiteral("key"), qs(homeItemKey(*item)));
    out.insert(QStringLiteral("mediaType"), qs(item->mediaType));
    out.insert(QStringLiteral("year"), qs(item->year()));
    // A vote average of 0 counts as not rated.
    out.insert(QStringLiteral("rated"), item->voteAverage > 0);
    out.insert(QStringLiteral("rating"), qs(item->formattedRating()));
    out.insert(QStringLiteral("typeLabel"), qs(stageTypeLabel(item->mediaType)));
    out.insert(QStringLiteral("posterUrl"), qs(stagePosterUrl(*item)));
    out.insert(QStringLiteral("backdropUrl"),
               item->backdropPath && !item->backdropPath->empty() ? qs(stageWebImage(item->backdropUrl())) : QString());
    out.insert(QStringLiteral("previewUrl"), qs(stagePreviewArtUrl(*item)));
    out.insert(QStringLiteral("stillUrl"), qs(stageStillUrl(*item)));
    out.insert(QStringLiteral("shelfPosterUrl"), qs(stageShelfPosterUrl(*item)));
    return out;
}

// QML calls this after the initial properties are set, so setting five of them costs one update
// and not five. It passes true because the feed has not been applied yet.
void HomeStageModel::componentComplete() {
    m_complete = true;
    update(true);
}

// `feedChanged` tells update() whether the feed itself is new; history, events and channels pass
// false.
void HomeStageModel::changed(bool feedChanged) {
    if (!m_complete) return;
    update(feedChanged);
}

}  // namespace zelvik::app

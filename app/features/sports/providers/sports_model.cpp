/*
 * Turns the state held by a SportsNotifier into QML properties and list rows, and passes the
 * page's actions back to it. setProvider makes the notifier; from then on its stateChanged signal
 * runs SportsModel::stateChanged, which gives the shared event list and the positions to show to
 * SportsEventListModel, rebuilds the leagues and emits changed. The remaining state getters read
 * the notifier directly and fall back to defaults while there is none. The event rows are not
 * copied: the list model keeps the same immutable vector as the state and looks rows up through
 * the positions.
 */
#include "features/sports/providers/sports_model.hpp"

#include "l10n/text_table.hpp"

#include <QDateTime>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>

namespace zelvik::app {

namespace {

// Texts stand in the order English, Vietnamese, Chinese. The keys are what QML reads from the
// texts map, and openEvent looks up "noStreams" by name, so renaming a key means changing its
// readers too.
constexpr KeyedText kTexts[] = {
    {"title", {"Sports", "Thể thao", "体育赛事"}},
    {"liveOnly", {"Live Only", "Chỉ trực tiếp", "仅看直播"}},
    {"refresh", {"Refresh", "Làm mới", "刷新"}},
    {"all", {"All", "Tất cả", "全部"}},
    {"live", {"LIVE", "TRỰC TIẾP", "直播中"}},
    {"empty", {"No sports events found.", "Không tìm thấy sự kiện thể thao.", "暂无赛事。"}},
    {"retry", {"Retry", "Thử lại", "重试"}},
    {"noStreams", {"No streams available", "Không có luồng phát khả dụng", "暂无可播源"}},
};

struct Category {
    const char* id;
    LocalizedText label;
    const char* icon;  // a Material Icons name
};

// The ids go back through selectCategory into the feed request, and "basketball" must stay among
// them because SportsState starts with it selected. The array order is the row order on the page.
constexpr Category kCategories[] = {
    {"basketball", {"Basketball", "Bóng rổ", "篮球"}, "sports_basketball"},
    {"soccer", {"Soccer", "Bóng đá", "足球"}, "sports_soccer"},
    {"hockey", {"Hockey", "Khúc côn cầu", "冰球"}, "sports_hockey"},
    {"combat", {"Combat / UFC", "Đối kháng / UFC", "格斗 / UFC"}, "sports_mma"},
    {"baseball", {"Baseball", "Bóng chày", "棒球"}, "sports_baseball"},
    {"football", {"Football", "Bóng bầu dục Mỹ", "美式橄榄球"}, "sports_football"},
    {"racing", {"Racing / F1", "Đua xe / F1", "赛车 / F1"}, "sports_motorsports"},
    {"tennis", {"Tennis", "Quần vợt", "网球"}, "sports_tennis"},
    {"cricket", {"Cricket", "Bóng cricket", "板球"}, "sports_cricket"},
};

// A string_view need not end in a null character, so its length is passed along.
QString qtext(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
QString qtext(const std::string& s) { return QString::fromStdString(s); }

// Outside data may name any scheme; only web addresses load.
QString webAddress(const std::optional<std::string>& url) {
    if (!url || url->empty()) return {};
    const QUrl parsed(QString::fromStdString(*url));
    const bool web = parsed.isValid() && !parsed.host().isEmpty() &&
                     (parsed.scheme() == QLatin1String("https") || parsed.scheme() == QLatin1String("http"));
    return web ? parsed.toString() : QString();
}

}  // namespace

SportsEventListModel::SportsEventListModel(QObject* parent)
    : QAbstractListModel(parent),
      m_events(std::make_shared<const std::vector<SportsEvent>>()),
      m_nowMs([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

// `shown` holds positions in `events`, and the two must come from the same state: eventAt indexes
// the vector without checking the stored positions against its size.
void SportsEventListModel::setEvents(SportsEventList events, std::vector<int> shown) {
    // The list is compared by pointer, not by content, so a state change that leaves both the list
    // and the selection alone does not reset the views. A reload brings a new vector and resets
    // them even if its events are equal.
    if (events == m_events && shown == m_shown) return;
    const bool countChange = shown.size() != m_shown.size();
    beginResetModel();
    m_events = std::move(events);
    m_shown = std::move(shown);
    endResetModel();
    // Emitted after the reset has ended, so a handler that reads rows finds the new ones.
    if (countChange) Q_EMIT countChanged();
}

// Goes from row to position to event: with m_shown {2, 5}, row 1 is event 5 of the feed. The
// pointer leads into the current vector, so it must not be kept across setEvents.
const SportsEvent* SportsEventListModel::eventAt(int row) const {
    if (row < 0 || row >= count()) return nullptr;
    return &(*m_events)[static_cast<std::size_t>(m_shown[static_cast<std::size_t>(row)])];
}

int SportsEventListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant SportsEventListModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1 and so ends here as well.
    const SportsEvent* event = eventAt(index.row());
    if (!event) return {};
    switch (role) {
    case NameRole: return qtext(event->name);
    case LeagueRole: return event->league ? QString::fromStdString(*event->league).trimmed() : QString();
    case LiveRole: return event->isLive();
    case ViewersRole: return event->viewers ? static_cast<qint64>(*event->viewers) : qint64(0);
    case KickoffRole:
        // The clock is read when the view asks for the role, so the text tells the time left at
        // that moment.
        return event->isLive() ? QString() : qtext(formatKickoff(event->matchTimestamp, m_nowMs()));
    case SourceCountRole: return static_cast<int>(event->sources.size());
    case ThumbnailRole: return webAddress(event->thumbnailUrl);
    }
    return {};
}

QHash<int, QByteArray> SportsEventListModel::roleNames() const {
    return {{NameRole, "name"},       {LeagueRole, "league"},           {LiveRole, "live"},
            {ViewersRole, "viewers"}, {KickoffRole, "kickoff"},         {SourceCountRole, "sourceCount"},
            {ThumbnailRole, "thumbnail"}};
}

SportsModel::SportsModel(QObject* parent) : QObject(parent), m_events(new SportsEventListModel(this)) {}

SportsModel::~SportsModel() = default;

void SportsModel::setProvider(SportsProvider* provider) {
    m_provider = provider;
    // Destroying the old notifier first makes its running load stale and drops its connection, so
    // it can't report into this model any more.
    m_notifier.reset();
    if (m_provider) {
        m_events->setClock(m_provider->nowMs);
        m_notifier = m_provider->make();
        // make() has already started a load, so its first signals were sent before this connection
        // exists. The direct stateChanged() call at the end picks up that state, and it also
        // empties the model when the provider is null.
        connect(m_notifier.get(), &SportsNotifier::stateChanged, this, &SportsModel::stateChanged);
    }
    stateChanged();
}

void SportsModel::componentComplete() {
    // A provider set before QML finished building the object wins over the engine property.
    if (m_provider) return;
    if (QQmlEngine* engine = qmlEngine(this))
        setProvider(qobject_cast<SportsProvider*>(engine->property(SportsProvider::kEngineProperty).value<QObject*>()));
}

void SportsModel::stateChanged() {
    if (m_notifier) {
        const SportsState& state = m_notifier->state();
        // Nothing shows while a load runs or after a failure; the events stay in the state.
        const bool shown = !state.isLoading && !state.error;
        // The same list is passed with no positions while hidden, so the rows return without a
        // fetch if the state allows them again.
        m_events->setEvents(state.events, shown ? state.filteredIndices() : std::vector<int>{});
        QStringList leagues;
        // Leagues come from the whole list, not the filtered rows, so choosing one league or live
        // events only doesn't remove the others from the choice.
        for (const std::string& league : state.availableLeagues()) leagues << QString::fromStdString(league);
        m_leagues = leagues;
    } else {
        m_events->setEvents(std::make_shared<const std::vector<SportsEvent>>(), {});
        m_leagues.clear();
    }
    Q_EMIT changed();
}

void SportsModel::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT localeChanged();
}

QString SportsModel::selectedCategory() const {
    // Without a notifier the page still gets the starting selection, taken from a fresh
    // SportsState so that the default is written in one place.
    return qtext(m_notifier ? m_notifier->state().selectedCategory : SportsState{}.selectedCategory);
}
QString SportsModel::selectedLeague() const {
    return qtext(m_notifier ? m_notifier->state().selectedLeague : SportsState{}.selectedLeague);
}
bool SportsModel::liveOnly() const { return m_notifier && m_notifier->state().liveOnly; }
bool SportsModel::isLoading() const { return m_notifier && m_notifier->state().isLoading; }
QString SportsModel::error() const {
    return m_notifier && m_notifier->state().error ? qtext(*m_notifier->state().error) : QString();
}

QVariantList SportsModel::categories() const {
    const std::string code = m_locale.toStdString();
    QVariantList out;
    for (const Category& c : kCategories)
        out << QVariantMap{{QStringLiteral("id"), QString::fromLatin1(c.id)},
                           {QStringLiteral("label"), qtext(localized(c.label, code))},
                           {QStringLiteral("icon"), QString::fromLatin1(c.icon)}};
    return out;
}

QVariantMap SportsModel::texts() const { return localizedTexts(kTexts, m_locale); }

void SportsModel::selectCategory(const QString& id) {
    if (m_notifier) m_notifier->selectCategory(id.toStdString());
}
void SportsModel::selectLeague(const QString& id) {
    if (m_notifier) m_notifier->selectLeague(id.toStdString());
}
void SportsModel::toggleLiveOnly() {
    if (m_notifier) m_notifier->toggleLiveOnly();
}
void SportsModel::refresh() {
    if (m_notifier) m_notifier->refresh();
}

bool SportsModel::openEvent(int row, QQuickItem* context) {
    const SportsEvent* shown = m_events->eventAt(row);
    if (!shown || !shown->isLive() || !m_notifier || !m_provider || !context) return false;
    // A copy, because `shown` points into the list model's vector, which a state change during the
    // launch could replace.
    const SportsEvent event = *shown;
    const SportsServices& services = m_notifier->services();
    launchPlayback(
        [&] { return services.buildPlaybackSources ? services.buildPlaybackSources(event) : std::vector<PlaybackSource>{}; },
        context, m_provider->playerBuilder(),
        event.league ? std::optional(QString::fromStdString(*event.league)) : std::nullopt,
        QString::fromStdString(event.name), localizedText(kTexts, "noStreams", m_locale));
    return true;
}

}  // namespace zelvik::app

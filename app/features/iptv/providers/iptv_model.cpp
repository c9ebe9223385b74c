/*
 * Connects the IPTV page in QML to a notifier that holds the loading, filter and channel state.
 * Every published state runs through one handler, which refills the list model and the groups and
 * then signals the page; the other properties read the notifier's state directly. User actions go
 * the opposite way, into the notifier, and come back as a new state. Without a provider there is
 * no notifier, and the getters fall back to defaults.
 */
#include "features/iptv/providers/iptv_model.hpp"

#include "l10n/text_table.hpp"

#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>

namespace zelvik::app {

namespace {

constexpr KeyedText kTexts[] = {
    {"title", {"Live TV", "Truyền hình trực tiếp", "电视直播"}},
    {"channels", {" channels", " kênh", " 个频道"}},
    {"refresh", {"Refresh", "Làm mới", "刷新"}},
    {"search", {"Search channels...", "Tìm kiếm kênh...", "搜索频道..."}},
    {"all", {"All", "Tất cả", "全部"}},
    {"empty", {"No channels found", "Không tìm thấy kênh", "未找到频道"}},
    {"retry", {"Retry", "Thử lại", "重试"}},
    {"noStreams", {"No streams available", "Không có luồng phát khả dụng", "暂无可播源"}},
};

QString webAddress(const std::optional<std::string>& url) {
    if (!url || url->empty()) return {};
    const QUrl parsed(QString::fromStdString(*url));
    // The host check also drops relative paths: "logo.png" gives an empty string, as does an ftp
    // address.
    const bool web = parsed.isValid() && !parsed.host().isEmpty() &&
                     (parsed.scheme() == QLatin1String("https") || parsed.scheme() == QLatin1String("http"));
    return web ? parsed.toString() : QString();
}

}  // namespace

IptvChannelListModel::IptvChannelListModel(QObject* parent)
    : QAbstractListModel(parent), m_channels(IptvChannelList::of({})) {}

void IptvChannelListModel::setChannels(std::shared_ptr<const IptvChannelList> channels, std::vector<int> shown) {
    // Lists are compared by pointer, not content, so a reloaded playlist resets the views even
    // when its channels are the same.
    if (channels == m_channels && shown == m_shown) return;
    const bool countChange = shown.size() != m_shown.size();
    beginResetModel();
    m_channels = std::move(channels);
    m_shown = std::move(shown);
    endResetModel();
    // Sent after the reset has ended, so handlers that read the rows find the new ones.
    if (countChange) Q_EMIT countChanged();
}

const IptvChannel* IptvChannelListModel::channelAt(int row) const {
    if (row < 0 || row >= count()) return nullptr;
    // A row goes through the shown positions to the channel: with {2, 5} shown, row 1 is channel
    // 5. The positions are not checked against the list, so both must come from the same state.
    // The pointer holds only while that list is kept.
    return &m_channels->channels[static_cast<std::size_t>(m_shown[static_cast<std::size_t>(row)])];
}

int IptvChannelListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant IptvChannelListModel::data(const QModelIndex& index, int role) const {
    const IptvChannel* channel = channelAt(index.row());
    if (!channel) return {};
    switch (role) {
    case NameRole: return QString::fromStdString(channel->name);
    case GroupRole: return QString::fromStdString(channel->group);
    case NumberRole: return channel->channelNumber ? QString::fromStdString(*channel->channelNumber) : QString();
    case LogoRole: return webAddress(channel->logoUrl);
    }
    return {};
}

QHash<int, QByteArray> IptvChannelListModel::roleNames() const {
    return {{NameRole, "name"}, {GroupRole, "group"}, {NumberRole, "number"}, {LogoRole, "logo"}};
}

IptvModel::IptvModel(QObject* parent) : QObject(parent), m_channels(new IptvChannelListModel(this)) {}

IptvModel::~IptvModel() = default;

void IptvModel::setProvider(IptvProvider* provider) {
    m_provider = provider;
    // Destroying the old notifier also ends its connection, so a load it still has running can no
    // longer reach this model.
    m_notifier.reset();
    if (m_provider) {
        m_notifier = m_provider->make();
        connect(m_notifier.get(), &IptvNotifier::stateChanged, this, &IptvModel::stateChanged);
    }
    // The new notifier began loading inside make(), before the connection existed, so its loading
    // state has to be picked up by hand.
    stateChanged();
}

void IptvModel::componentComplete() {
    // A provider set before completion takes precedence over the one stored on the engine. If the
    // engine has none, the cast gives null and the model stays unavailable.
    if (m_provider) return;
    if (QQmlEngine* engine = qmlEngine(this))
        setProvider(qobject_cast<IptvProvider*>(engine->property(IptvProvider::kEngineProperty).value<QObject*>()));
}

void IptvModel::stateChanged() {
    if (m_notifier) {
        const IptvState& state = m_notifier->state();
        // Nothing shows while a load runs or after a failure; the channels stay in the state.
        const bool shown = !state.isLoading && !state.error;
        m_channels->setChannels(state.channels, shown ? state.filteredIndices() : std::vector<int>{});
        QStringList groups;
        for (const std::string& group : state.groups) groups << QString::fromStdString(group);
        m_groups = groups;
    } else {
        m_channels->setChannels(IptvChannelList::of({}), {});
        m_groups.clear();
    }
    Q_EMIT changed();
}

void IptvModel::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    Q_EMIT localeChanged();
}

QString IptvModel::selectedGroup() const {
    // Without a notifier this is the group a fresh state starts with, so the page has a valid
    // selection from the beginning.
    return QString::fromStdString(m_notifier ? m_notifier->state().selectedGroup : IptvState{}.selectedGroup);
}
QString IptvModel::searchQuery() const {
    return m_notifier ? QString::fromStdString(m_notifier->state().searchQuery) : QString();
}
bool IptvModel::isLoading() const { return m_notifier && m_notifier->state().isLoading; }
QString IptvModel::error() const {
    return m_notifier && m_notifier->state().error ? QString::fromStdString(*m_notifier->state().error) : QString();
}
QVariantMap IptvModel::texts() const { return localizedTexts(kTexts, m_locale); }

void IptvModel::loadChannels(bool forceRefresh) {
    if (m_notifier) m_notifier->loadChannels(forceRefresh);
}
void IptvModel::selectGroup(const QString& group) {
    if (m_notifier) m_notifier->selectGroup(group.toStdString());
}
void IptvModel::setSearchQuery(const QString& query) {
    // An unchanged query is dropped because the notifier publishes on every call, which would
    // filter the whole list again.
    if (m_notifier && query.toStdString() != m_notifier->state().searchQuery) m_notifier->setSearchQuery(query.toStdString());
}

bool IptvModel::openChannel(int row, QQuickItem* context) {
    const IptvChannel* shown = m_channels->channelAt(row);
    if (!shown || !m_provider) return false;
    // Copied because the pointer leads into the current list, which a state change during the
    // opening could replace.
    const IptvChannel channel = *shown;
    return openIptvChannel(channel, context, m_provider->launch(), localizedText(kTexts, "noStreams", m_locale));
}

}  // namespace zelvik::app

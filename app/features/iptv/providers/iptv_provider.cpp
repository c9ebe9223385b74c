/*
 * Loads the IPTV channels, keeps the page's state and hands a chosen channel to the player. Each
 * change copies the current state, edits the copy and publishes it whole, so listeners never see a
 * half-made state. Filtering is worked out on request from the stored group and query, and the
 * channel list itself stays untouched. The provider builds notifiers that are already loading;
 * opening a channel is a separate function that needs only the channel and the launch callbacks.
 */
#include "features/iptv/providers/iptv_provider.hpp"

#include "core/services/iptv/iptv_service.hpp"
#include "core/widgets/snack_bar.hpp"

#include <QDebug>
#include <QUrl>

#include <exception>
#include <set>
#include <stdexcept>

namespace zelvik::app {

namespace {

// The recent-channel write runs beside the player's opening; its failure is only logged.
QCoro::Task<> recordInBackground(std::function<QCoro::Task<>(IptvChannel)> record, IptvChannel channel) {
    try {
        // The callback and channel arrive by value because this coroutine can still be running
        // after the caller has returned.
        auto recording = record(std::move(channel));
        co_await recording;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[iptv] recording the recent channel failed:" << e.what();
    }
}

}  // namespace

std::shared_ptr<const IptvChannelList> IptvChannelList::of(std::vector<IptvChannel> channels) {
    auto list = std::make_shared<IptvChannelList>();
    list->keys.reserve(channels.size());
    // Lower-cased once per load so that a search need not convert every channel on each keystroke.
    // Entry i belongs to channel i, and the keys must be built before the channels are moved away.
    for (const IptvChannel& c : channels)
        list->keys.push_back({QString::fromStdString(c.name).toLower(),
                              c.channelNumber ? QString::fromStdString(*c.channelNumber).toLower() : QString(),
                              QString::fromStdString(c.group).toLower()});
    list->channels = std::move(channels);
    return list;
}

IptvState IptvState::copyWith(std::optional<std::string> nextError) const {
    IptvState next = *this;
    // The error is replaced rather than carried over, unlike all other fields.
    next.error = std::move(nextError);
    return next;
}

std::vector<int> IptvState::filteredIndices() const {
    // "All" stands for no group filter; any other name must match exactly, case included. The
    // query ignores case and outer blanks, so " Sport " finds "sport" in a name, number or group,
    // and a blank query matches everything. Positions come out in playlist order.
    const bool anyGroup = selectedGroup == "All";
    const QString query = QString::fromStdString(searchQuery).trimmed().toLower();
    std::vector<int> out;
    const auto& all = channels->channels;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (!anyGroup && all[i].group != selectedGroup) continue;
        if (!query.isEmpty()) {
            const IptvChannelList::Keys& k = channels->keys[i];
            if (!k.name.contains(query) && !k.number.contains(query) && !k.group.contains(query)) continue;
        }
        out.push_back(static_cast<int>(i));
    }
    return out;
}

IptvServices IptvServices::over(const IptvService& service) {
    // The service is copied into the callable, which may therefore outlive the reference passed
    // in.
    return {[service](bool force) { return service.fetchChannels(force); },
            [](const IptvChannel& channel) { return IptvService::buildPlaybackSources(channel); }};
}

IptvNotifier::IptvNotifier(IptvServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

IptvNotifier::~IptvNotifier() { dispose(); }

void IptvNotifier::dispose() { *m_alive = false; }

void IptvNotifier::publish(IptvState next) {
    // Stored before the signal, since listeners read the state back from the notifier.
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

QCoro::Task<> IptvNotifier::loadChannels(bool forceRefresh) {
    if (!*m_alive) co_return;
    IptvState loading = m_state.copyWith();
    loading.isLoading = true;
    publish(std::move(loading));

    // The notifier may be destroyed during the fetch. This local copy of the flag survives it, so
    // no member may be touched after the wait until the flag has been checked.
    auto alive = m_alive;
    std::vector<IptvChannel> channels;
    std::optional<std::string> failure;
    try {
        // Thrown inside the try so that a missing fetch function ends as an ordinary failed state.
        if (!m_services.fetchChannels) throw std::runtime_error("Live TV is not available");
        auto fetching = m_services.fetchChannels(forceRefresh);
        channels = co_await fetching;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    if (!*alive) co_return;
    if (failure) {
        // Copies the state as it is now, not as it was before the wait, so a group or query chosen
        // meanwhile is kept. The earlier channels stay in it too.
        IptvState failed = m_state.copyWith(std::move(failure));
        failed.isLoading = false;
        publish(std::move(failed));
        co_return;
    }
    IptvState done = m_state.copyWith();
    done.groups.clear();
    std::set<std::string> seen;
    // Groups keep the order of their first appearance: News, Sport, News gives News, Sport. "All"
    // is skipped because the filter reserves that name. This has to run before the channels are
    // moved out below.
    for (const IptvChannel& c : channels)
        if (c.group != "All" && seen.insert(c.group).second) done.groups.push_back(c.group);
    done.channels = IptvChannelList::of(std::move(channels));
    done.isLoading = false;
    publish(std::move(done));
}

void IptvNotifier::selectGroup(const std::string& group) {
    // The name is not checked against the known groups; one that no channel has simply shows no
    // rows.
    IptvState next = m_state.copyWith();
    next.selectedGroup = group;
    publish(std::move(next));
}

void IptvNotifier::setSearchQuery(const std::string& query) {
    IptvState next = m_state.copyWith();
    next.searchQuery = query;
    publish(std::move(next));
}

bool isPlayableChannelUrl(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    const QString scheme = parsed.scheme();
    return parsed.isValid() && !parsed.isRelative() && (scheme == u"http" || scheme == u"https") &&
           !parsed.host().isEmpty();
}

bool openIptvChannel(const IptvChannel& channel, QQuickItem* context, const IptvLaunch& launch,
                     const QString& noStreamsMessage) {
    if (!context) return false;
    if (!isPlayableChannelUrl(channel.streamUrl)) {
        showSnackBar(context, {noStreamsMessage, std::chrono::seconds(2), std::nullopt});
        return false;
    }
    // Not awaited, so a slow or failing write does not hold up the player.
    if (launch.recordRecent) recordInBackground(launch.recordRecent, channel);
    launchPlayback(
        [&] {
            return launch.buildPlaybackSources ? launch.buildPlaybackSources(channel) : std::vector<PlaybackSource>{};
        },
        context, launch.player, QString::fromStdString(channel.group), QString::fromStdString(channel.name));
    return true;
}

IptvProvider::IptvProvider(std::function<IptvServices()> services, IptvLaunch launch, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_launch(std::move(launch)) {}

std::unique_ptr<IptvNotifier> IptvProvider::make() const {
    auto notifier = std::make_unique<IptvNotifier>(m_services ? m_services() : IptvServices{});
    // Runs up to its first wait before returning, so the loading state is published before a
    // caller can connect; callers must read the state once themselves.
    notifier->loadChannels();
    return notifier;
}

}  // namespace zelvik::app

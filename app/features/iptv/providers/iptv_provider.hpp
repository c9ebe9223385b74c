// The IPTV page's state: the playlist's channels, narrowed by group and by a typed text, and the
// one way a channel is opened (from this page or from a stored recent channel).
#pragma once

#include "core/models/iptv_channel.hpp"
#include "core/models/playback_source.hpp"
#include "features/player/shared/launch_helpers.hpp"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QQuickItem;

namespace zelvik::app {

class IptvService;
class RecentIptvChannelsNotifier;

// The channels of a load with the lower-cased texts a search looks in, made once per load.
struct IptvChannelList {
    std::vector<IptvChannel> channels;
    struct Keys {
        QString name, number, group;  // lower-cased
    };
    std::vector<Keys> keys;

    static std::shared_ptr<const IptvChannelList> of(std::vector<IptvChannel> channels);
};

struct IptvState {
    std::shared_ptr<const IptvChannelList> channels = IptvChannelList::of({});
    std::vector<std::string> groups;  // first-met order, never "All"
    std::string selectedGroup = "All";
    std::string searchQuery;  // as typed
    bool isLoading = false;
    std::optional<std::string> error;

    // A copy with the error replaced (none unless given).
    IptvState copyWith(std::optional<std::string> nextError = std::nullopt) const;
    // Positions of the channels of the selected group whose name, number or group contains the
    // trimmed query, without regard to case.
    std::vector<int> filteredIndices() const;
};

struct IptvServices {
    std::function<QCoro::Task<std::vector<IptvChannel>>(bool forceRefresh)> fetchChannels;
    std::function<std::vector<PlaybackSource>(const IptvChannel&)> buildPlaybackSources;

    static IptvServices over(const IptvService& service);
};

class IptvNotifier : public QObject {
    Q_OBJECT
public:
    explicit IptvNotifier(IptvServices services, QObject* parent = nullptr);
    ~IptvNotifier() override;

    const IptvState& state() const { return m_state; }

    QCoro::Task<> loadChannels(bool forceRefresh = false);
    void selectGroup(const std::string& group);
    void setSearchQuery(const std::string& query);
    void dispose();

Q_SIGNALS:
    void stateChanged();

private:
    void publish(IptvState next);

    IptvServices m_services;
    IptvState m_state;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A stream address a channel may play from: absolute http(s) with a host.
bool isPlayableChannelUrl(const std::string& url);

// What opening a channel needs.
struct IptvLaunch {
    std::function<std::vector<PlaybackSource>(const IptvChannel&)> buildPlaybackSources;
    std::function<QCoro::Task<>(IptvChannel)> recordRecent;
    PlayerBuilder player;
};

// Opens `channel` from `context`'s page: a playable one is recorded among the recent channels (in
// the background) and pushed to the player as "sports"; any other shows `noStreamsMessage` and
// is neither recorded nor played. True when the player was asked for.
bool openIptvChannel(const IptvChannel& channel, QQuickItem* context, const IptvLaunch& launch,
                     const QString& noStreamsMessage);

// iptvProvider: makes a page's holder over the services of the moment (it starts loading at
// once), and opens channels.
class IptvProvider : public QObject {
    Q_OBJECT
public:
    IptvProvider(std::function<IptvServices()> services, IptvLaunch launch, QObject* parent = nullptr);

    std::unique_ptr<IptvNotifier> make() const;
    const IptvLaunch& launch() const { return m_launch; }

    // The engine property through which start-up hands the provider to QML.
    static constexpr const char* kEngineProperty = "zelvikIptvProvider";

private:
    std::function<IptvServices()> m_services;
    IptvLaunch m_launch;
};

}  // namespace zelvik::app

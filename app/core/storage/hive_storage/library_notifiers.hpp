// State holders of favourites, watch history and recently played IPTV channels.
#pragma once

#include "core/models/iptv_channel.hpp"
#include "core/models/media_item.hpp"

#include <QMetaObject>
#include <QObject>
#include <qcoro/qcorotask.h>

#include <vector>

namespace zelvik::app {

// Declares three holders that each keep a copy of one stored list and emit changed after replacing
// it. Views read the list through a const reference and change it through the coroutines, which
// write to storage first and then reload. The storage service is held by reference, so it must
// outlive the notifiers.
class HiveStorageService;

// Favourites and history reload at every change of their box, whoever made it.
class FavoritesNotifier : public QObject {
    Q_OBJECT
public:
    explicit FavoritesNotifier(HiveStorageService& storage, QObject* parent = nullptr);
    // Calling dispose again after an explicit call is harmless, as disconnecting a dead connection
    // does nothing.
    ~FavoritesNotifier() override { dispose(); }
    const std::vector<MediaItem>& items() const { return m_state; }
    QCoro::Task<> toggle(MediaItem item);
    void dispose();
Q_SIGNALS:
    void changed();

private:
    void load();
    HiveStorageService& m_storage;
    std::vector<MediaItem> m_state;
    // Stays unconnected when the box was not open at construction.
    QMetaObject::Connection m_listener;
};

class HistoryNotifier : public QObject {
    Q_OBJECT
public:
    explicit HistoryNotifier(HiveStorageService& storage, QObject* parent = nullptr);
    ~HistoryNotifier() override { dispose(); }
    const std::vector<MediaItem>& items() const { return m_state; }
    QCoro::Task<> record(MediaItem item);
    QCoro::Task<> clear();
    void dispose();
Q_SIGNALS:
    void changed();

private:
    void load();
    HiveStorageService& m_storage;
    std::vector<MediaItem> m_state;
    QMetaObject::Connection m_listener;
};

// Reloads at every settings-box change that is not its own write.
class RecentIptvChannelsNotifier : public QObject {
    Q_OBJECT
public:
    explicit RecentIptvChannelsNotifier(HiveStorageService& storage, QObject* parent = nullptr);
    ~RecentIptvChannelsNotifier() override { dispose(); }
    // The reference stays valid with the notifier, but its contents are replaced at each publish.
    const std::vector<IptvChannel>& channels() const { return m_state; }
    QCoro::Task<> record(IptvChannel channel);
    void dispose();
Q_SIGNALS:
    void changed();

private:
    void load();
    void publish(std::vector<IptvChannel> next);
    HiveStorageService& m_storage;
    std::vector<IptvChannel> m_state;
    QMetaObject::Connection m_listener;
    // True while record is writing; load does nothing meanwhile.
    bool m_isSaving = false;
    // Cleared by dispose for good, so a record that finishes later no longer publishes.
    bool m_mounted = true;
};

}  // namespace zelvik::app

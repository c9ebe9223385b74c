/*
 * Keeps in-memory lists of favourites, history and recent channels in step with the storage
 * service. Each constructor loads once and then listens to the box behind its list, and each
 * change made through a notifier is awaited in storage before the list is read again. The
 * recent-channels notifier also mutes its listener during its own write, because its box holds
 * other settings too.
 */
#include "core/storage/hive_storage/library_notifiers.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"

namespace zelvik::app {

FavoritesNotifier::FavoritesNotifier(HiveStorageService& storage, QObject* parent)
    : QObject(parent), m_storage(storage) {
    // Null while the box is not open; then no listener is attached and only toggle refreshes the
    // list.
    Box* box = m_storage.favoritesListenable();
    load();
    if (box) m_listener = connect(box, &Box::changed, this, &FavoritesNotifier::load);
}

void FavoritesNotifier::dispose() { disconnect(m_listener); }

void FavoritesNotifier::load() {
    m_state = m_storage.getFavorites();
    Q_EMIT changed();
}

QCoro::Task<> FavoritesNotifier::toggle(MediaItem item) {
    co_await m_storage.toggleFavorite(std::move(item));
    // Needed when there is no listener. It is skipped if the storage call throws.
    load();
}

HistoryNotifier::HistoryNotifier(HiveStorageService& storage, QObject* parent)
    : QObject(parent), m_storage(storage) {
    Box* box = m_storage.historyListenable();
    load();
    if (box) m_listener = connect(box, &Box::changed, this, &HistoryNotifier::load);
}

void HistoryNotifier::dispose() { disconnect(m_listener); }

void HistoryNotifier::load() {
    m_state = m_storage.getHistory();
    Q_EMIT changed();
}

QCoro::Task<> HistoryNotifier::record(MediaItem item) {
    co_await m_storage.recordWatchHistory(std::move(item));
    load();
}

QCoro::Task<> HistoryNotifier::clear() {
    co_await m_storage.clearHistory();
    load();
}

RecentIptvChannelsNotifier::RecentIptvChannelsNotifier(HiveStorageService& storage, QObject* parent)
    : QObject(parent), m_storage(storage) {
    Box* box = m_storage.settingsListenable();
    load();
    if (box) m_listener = connect(box, &Box::changed, this, &RecentIptvChannelsNotifier::load);
}

void RecentIptvChannelsNotifier::dispose() {
    disconnect(m_listener);
    m_mounted = false;
}

void RecentIptvChannelsNotifier::publish(std::vector<IptvChannel> next) {
    m_state = std::move(next);
    Q_EMIT changed();
}

void RecentIptvChannelsNotifier::load() {
    if (m_mounted && !m_isSaving) publish(m_storage.getRecentIptvChannels());
}

QCoro::Task<> RecentIptvChannelsNotifier::record(IptvChannel channel) {
    // Set before the write starts, so the change signals it causes do not trigger load.
    m_isSaving = true;
    try {
        co_await m_storage.recordRecentIptvChannel(std::move(channel));
    } catch (...) {
        // Without this reset a failed write would leave load muted.
        m_isSaving = false;
        throw;
    }
    // Checked again because dispose may have run during the await. Reading afresh also picks up
    // changes whose signals were muted meanwhile.
    if (m_mounted) publish(m_storage.getRecentIptvChannels());
    m_isSaving = false;
}

}  // namespace zelvik::app

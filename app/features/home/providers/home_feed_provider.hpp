// The one holder of the home feed behind every home layout. It starts from the cached snapshot,
// refetches every section at once and folds each result in as it arrives, writing a fresh
// snapshot after every section that arrived with data. UI thread only.
#pragma once

#include "features/home/providers/home_feed_state.hpp"
#include "features/home/providers/home_section_providers.hpp"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace zelvik::app {

class HiveStorageService;

class HomeFeedNotifier : public QObject {
    Q_OBJECT
public:
    // Publishes the snapshot read from `storage` (none: the empty state) and starts loading
    // every section; `wallMs` stamps the snapshots.
    HomeFeedNotifier(std::unique_ptr<HomeSectionProviders> providers, HiveStorageService* storage,
                     std::function<std::int64_t()> wallMs, QObject* parent = nullptr);
    ~HomeFeedNotifier() override;

    const HomeFeedState& state() const { return m_state; }
    bool mounted() const { return *m_mounted; }

    // Refetches every section; completes when all ten have settled.
    QCoro::Task<> loadHomeData();
    // Refetches one section unless it is pending; completes when it has settled.
    QCoro::Task<> retrySection(HomeFeedSection section);
    // Puts the item on the billboard unless it already is there (same media type and id).
    void setBillboardItem(const MediaItem& item);
    // From now on every provider value is ignored and nothing is written.
    void dispose();

Q_SIGNALS:
    // A new state was published.
    void stateChanged();

private:
    QCoro::Task<> awaitSection(HomeFeedSection section);
    void mergeSection(HomeFeedSection section, const HomeSectionValue& value);
    static HomeFeedState applyItems(const HomeFeedState& state, HomeFeedSection section, HomeItems items);
    void publish(HomeFeedState next);

    std::unique_ptr<HomeSectionProviders> m_providers;
    QPointer<HiveStorageService> m_storage;
    std::function<std::int64_t()> m_wallMs;
    HomeFeedState m_state;
    // Shared with running loads, which outlive a disposed holder.
    std::shared_ptr<bool> m_mounted = std::make_shared<bool>(true);
};

}  // namespace zelvik::app

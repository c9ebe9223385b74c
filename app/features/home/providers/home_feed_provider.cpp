/*
 * Merges independently loading sections into one home feed state. The constructor starts from the
 * cached snapshot if there is storage, marks every section pending and then listens to the
 * providers, whose values arrive in mergeSection. Each change builds a new state and hands it to
 * publish, which replaces the old one and signals. A section stops being pending on data or on an
 * error, and merged data is also written back as the next snapshot. Once dispose has cleared the
 * mounted flag, loads, retries and merges do nothing.
 */
#include "features/home/providers/home_feed_provider.hpp"

#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <QDebug>

#include <algorithm>
#include <exception>
#include <vector>

namespace zelvik::app {

namespace {

// The list is used as a set: a section marked by a reload and again by its provider's loading
// value is still listed once.
std::vector<HomeFeedSection> withSection(std::vector<HomeFeedSection> sections, HomeFeedSection section) {
    if (std::find(sections.begin(), sections.end(), section) == sections.end()) sections.push_back(section);
    return sections;
}

std::vector<HomeFeedSection> withoutSection(std::vector<HomeFeedSection> sections, HomeFeedSection section) {
    sections.erase(std::remove(sections.begin(), sections.end(), section), sections.end());
    return sections;
}

HomeSectionErrors withoutError(HomeSectionErrors errors, HomeFeedSection section) {
    errors.erase(std::remove_if(errors.begin(), errors.end(), [section](const auto& e) { return e.first == section; }),
                 errors.end());
    return errors;
}

// Detached: a failed write leaves the previous snapshot.
QCoro::Task<> writeSnapshot(HiveStorageService* storage, HomeFeedState state, std::int64_t nowMs) {
    // Nobody awaits this task, so a failure has to be caught and logged here. The state is a
    // by-value parameter, which gives the coroutine its own copy while the notifier moves on.
    try {
        auto writing = cacheHomeFeedState(*storage, std::move(state), nowMs);
        co_await writing;
    } catch (const std::exception& e) {
        qWarning().noquote() << "[home] feed snapshot not written:" << e.what();
    }
}

// The id alone does not identify an item: two items with id 5 but different media types are
// different.
bool sameItem(const MediaItem& a, const MediaItem& b) { return a.id == b.id && a.mediaType == b.mediaType; }

}  // namespace

HomeFeedNotifier::HomeFeedNotifier(std::unique_ptr<HomeSectionProviders> providers, HiveStorageService* storage,
                                   std::function<std::int64_t()> wallMs, QObject* parent)
    : QObject(parent), m_providers(std::move(providers)), m_storage(storage), m_wallMs(std::move(wallMs)) {
    if (storage) m_state = readCachedHomeFeedState(*storage);
    // Runs up to its first wait, so the first state seen has every section pending.
    loadHomeData();
    // The callback captures this, so the listeners must not outlive the notifier; the destructor
    // drops the providers itself for that reason.
    for (HomeFeedSection section : kHomeFeedSections)
        (*m_providers)[section].listen([this, section](const HomeSectionValue& value) { mergeSection(section, value); });
}

HomeFeedNotifier::~HomeFeedNotifier() {
    // The flag goes first, so a value delivered while the providers are torn down is ignored by
    // mergeSection. The providers then go while the other members still exist.
    dispose();
    m_providers.reset();
}

void HomeFeedNotifier::dispose() { *m_mounted = false; }

void HomeFeedNotifier::publish(HomeFeedState next) {
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

QCoro::Task<> HomeFeedNotifier::loadHomeData() {
    if (!*m_mounted) co_return;
    // Only flags and errors are reset. Lists from the snapshot or an earlier load stay on view
    // until new data replaces them.
    HomeFeedState::Changes changes;
    changes.isLoading = true;
    changes.pendingSections = std::vector<HomeFeedSection>(kHomeFeedSections.begin(), kHomeFeedSections.end());
    changes.sectionErrors = HomeSectionErrors{};
    changes.clearError = true;
    publish(m_state.copyWith(std::move(changes)));
    // Invalidated only after the pending state is published, so that an answer arriving at once
    // removes its section from that list instead of being overwritten by it.
    for (HomeFeedSection section : kHomeFeedSections) (*m_providers)[section].invalidate();
    // All waits are collected before the first is awaited. Fetching one later would use the
    // providers after a suspension, when the notifier may already be destroyed.
    std::vector<QCoro::Task<>> waits;
    waits.reserve(kHomeFeedSectionCount);
    for (HomeFeedSection section : kHomeFeedSections) waits.push_back(awaitSection(section));
    // Only the local tasks are touched from here on: the holder may be gone when they end.
    for (auto& wait : waits) co_await wait;
}

QCoro::Task<> HomeFeedNotifier::retrySection(HomeFeedSection section) {
    // A section that is already pending is not restarted, so repeated retries cost nothing.
    if (!*m_mounted || m_state.isPending(section)) co_return;
    HomeSectionErrors errors = withoutError(m_state.sectionErrors, section);
    HomeFeedState::Changes changes;
    changes.isLoading = true;
    changes.pendingSections = withSection(m_state.pendingSections, section);
    // Read before errors is moved below. If another section still has an error, the general error
    // stays.
    changes.clearError = errors.empty();
    changes.sectionErrors = std::move(errors);
    publish(m_state.copyWith(std::move(changes)));
    (*m_providers)[section].invalidate();
    auto waiting = awaitSection(section);
    co_await waiting;
}

// A plain function, not a coroutine: it passes on the provider's own task, so the wait does not
// depend on this object.
QCoro::Task<> HomeFeedNotifier::awaitSection(HomeFeedSection section) {
    // The provider's wait holds what it needs; it never fails.
    return (*m_providers)[section].pending();
}

HomeFeedState HomeFeedNotifier::applyItems(const HomeFeedState& state, HomeFeedSection section, HomeItems items) {
    // An unchanged list keeps its identity, so that its watchers see no change.
    if (*items == state.items(section)) return state;
    HomeFeedState::Changes changes;
    changes.sections[sectionIndex(section)] = std::move(items);
    return state.copyWith(std::move(changes));
}

void HomeFeedNotifier::setBillboardItem(const MediaItem& item) {
    if (!*m_mounted) return;
    // Compared by id and media type only, so the same title with other details is not published
    // again.
    if (m_state.billboardItem && sameItem(*m_state.billboardItem, item)) return;
    HomeFeedState::Changes changes;
    changes.billboardItem = item;
    publish(m_state.copyWith(std::move(changes)));
}

void HomeFeedNotifier::mergeSection(HomeFeedSection section, const HomeSectionValue& value) {
    if (!*m_mounted) return;
    switch (value.status) {
    case HomeSectionValue::Status::loading: {
        HomeFeedState::Changes changes;
        changes.isLoading = true;
        changes.pendingSections = withSection(m_state.pendingSections, section);
        publish(m_state.copyWith(std::move(changes)));
        return;
    }
    case HomeSectionValue::Status::error: {
        std::vector<HomeFeedSection> pending = withoutSection(m_state.pendingSections, section);
        HomeSectionErrors errors = m_state.sectionErrors;
        // A repeated failure replaces the message in place and keeps the order. With errors x for
        // one section and y for another, a new z for the first gives z, y, and z becomes the
        // general error.
        auto it = std::find_if(errors.begin(), errors.end(), [section](const auto& e) { return e.first == section; });
        if (it != errors.end()) it->second = value.error;
        else errors.emplace_back(section, value.error);
        HomeFeedState::Changes changes;
        // Read before pending is moved on the next line.
        changes.isLoading = !pending.empty();
        changes.pendingSections = std::move(pending);
        // The list cannot be empty here, since this section's error was just set or added.
        changes.error = errors.front().second;
        changes.sectionErrors = std::move(errors);
        publish(m_state.copyWith(std::move(changes)));
        return;
    }
    case HomeSectionValue::Status::data:
        break;
    }
    // All consequences of the new data are gathered in this copy and published once, so watchers
    // see no half-merged state.
    HomeFeedState next = applyItems(m_state, section, makeHomeItems(value.items));
    next.pendingSections = withoutSection(std::move(next.pendingSections), section);
    next.sectionErrors = withoutError(std::move(next.sectionErrors), section);
    const std::vector<MediaItem>& trending = next.trending();
    const std::vector<MediaItem>& popular = next.items(HomeFeedSection::popularMovies);
    // Trending data always picks the billboard anew, even over one set by setBillboardItem.
    // Popular movies do so only while trending is empty, and any section may when there is no
    // billboard yet. So a popular title shown first gives way once trending titles arrive, while
    // later popular data leaves it alone.
    const bool chooseBillboard = section == HomeFeedSection::trending ||
                                 (section == HomeFeedSection::popularMovies && trending.empty()) ||
                                 !next.billboardItem;
    if (chooseBillboard) {
        if (!trending.empty()) next.billboardItem = trending.front();
        else if (!popular.empty()) next.billboardItem = popular.front();
        else next.billboardItem.reset();
    }
    // The top ten derives from trending alone, so data for other sections leaves it as it is.
    if (section == HomeFeedSection::trending) next.top10 = firstTen(next.sections[sectionIndex(section)]);
    // Loading ends with the last pending section, whichever that is.
    next.isLoading = !next.pendingSections.empty();
    if (next.sectionErrors.empty()) next.error.reset();
    else next.error = next.sectionErrors.front().second;
    publish(std::move(next));
    // Uses m_state because next was moved into it. Each data merge writes, even with other
    // sections pending; loading and error values do not. Without an injected clock the storage's
    // time is used.
    if (m_storage) writeSnapshot(m_storage.data(), m_state, m_wallMs ? m_wallMs() : m_storage->now());
}

}  // namespace zelvik::app

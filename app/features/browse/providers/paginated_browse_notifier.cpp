/*
 * Keeps answers that arrive late out of a paged list. A load calls beginRequest, notes
 * generation() and its filter, and asks isCurrentRequest or isCurrentPageRequest before applying
 * what came back; mergePage then joins a further page to the items already held. beginRequest and
 * dispose both move the generation on, so loads begun earlier fail the check even if cancelling
 * did not stop them.
 */
#include "features/browse/providers/paginated_browse_notifier.hpp"

#include "core/api/api_client.hpp"

#include <unordered_set>

namespace zelvik::app {

PaginatedBrowseNotifier::PaginatedBrowseNotifier(QObject* parent) : QObject(parent) {}

PaginatedBrowseNotifier::~PaginatedBrowseNotifier() { dispose(); }

std::shared_ptr<CancelToken> PaginatedBrowseNotifier::beginRequest() {
    if (m_token) m_token->cancel();
    m_token = CancelToken::create();
    ++m_generation;
    return m_token;
}

bool PaginatedBrowseNotifier::isCurrentRequest(int generation, const FilterState& atStart,
                                               const FilterState& present) const {
    return *m_alive && generation == m_generation && atStart == present;
}

bool PaginatedBrowseNotifier::isCurrentPageRequest(int generation, const FilterState& atStart,
                                                   const FilterState& present, int page, int presentPage) const {
    return isCurrentRequest(generation, atStart, present) && page == presentPage + 1;
}

void PaginatedBrowseNotifier::clearCancelToken(const std::shared_ptr<CancelToken>& token) {
    // An older load that ends late passes its own token, which no longer matches, so it cannot
    // drop the newer load's token.
    if (m_token == token) m_token.reset();
}

std::vector<MediaItem> PaginatedBrowseNotifier::mergePage(const std::vector<MediaItem>& existing,
                                                          const std::vector<MediaItem>& page) {
    std::unordered_set<std::int64_t> ids;
    ids.reserve(existing.size());
    for (const MediaItem& item : existing) ids.insert(item.id);
    std::vector<MediaItem> merged;
    merged.reserve(existing.size() + page.size());
    merged.insert(merged.end(), existing.begin(), existing.end());
    // The id set is not extended here: ids 1, 2 joined with a page of 2, 3, 3 give 1, 2, 3, 3.
    for (const MediaItem& item : page)
        if (!ids.contains(item.id)) merged.push_back(item);
    return merged;
}

void PaginatedBrowseNotifier::dispose() {
    if (!*m_alive) return;
    if (m_token) m_token->cancel();
    m_token.reset();
    ++m_generation;
    *m_alive = false;
}

}  // namespace zelvik::app

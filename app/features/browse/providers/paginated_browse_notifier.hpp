// The paging base of browse holders: at most one request counts at a time. Each request gets a
// new generation and cancellation token (the previous token is cancelled), and a result is
// applied only while its generation and filter (and, for a further page, its page number) are
// still the present ones.
#pragma once

#include "features/browse/providers/browse_state.hpp"

#include <QObject>

#include <memory>
#include <vector>

namespace zelvik::app {

class CancelToken;

class PaginatedBrowseNotifier : public QObject {
    Q_OBJECT
public:
    explicit PaginatedBrowseNotifier(QObject* parent = nullptr);
    ~PaginatedBrowseNotifier() override;

    // Cancels the token in flight and starts a new generation with a new token.
    std::shared_ptr<CancelToken> beginRequest();
    // Alive, same generation, equal filters.
    bool isCurrentRequest(int generation, const FilterState& atStart, const FilterState& present) const;
    // isCurrentRequest, and `page` follows `presentPage`.
    bool isCurrentPageRequest(int generation, const FilterState& atStart, const FilterState& present, int page,
                              int presentPage) const;
    // Forgets the token in flight when it is `token`.
    void clearCancelToken(const std::shared_ptr<CancelToken>& token);
    // `existing` in its order, then the items of `page` whose id is not among `existing`'s;
    // repeats within `page` stay.
    static std::vector<MediaItem> mergePage(const std::vector<MediaItem>& existing,
                                            const std::vector<MediaItem>& page);

    // Cancels the request in flight and drops every result still to come; idempotent.
    void dispose();
    bool isAlive() const { return *m_alive; }
    int generation() const { return m_generation; }

protected:
    // Shared with running loads, which must not touch the holder once it reads false.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

private:
    std::shared_ptr<CancelToken> m_token;
    int m_generation = 0;
};

}  // namespace zelvik::app

// The linked AniList user's anime list (anilistListProvider): the whole collection loaded in one
// request, optimistic edits rolled back on hard failures, scrobbles that move an entry forward,
// and a stored queue of scrobbles that failed transiently, sent again after each refresh. It
// follows the link: emptied when the link goes, reloaded for a new link or user.
//
// Saves of one anime go out one at a time in the order made, so an earlier answer cannot land
// after a later one. The queue's drain works for the link it started with: it stops without
// writing when the link goes or changes user, and it merges its outcome into the queue as it is
// stored then, so scrobbles queued meanwhile stay.
#pragma once

#include "core/anilist/anilist_models.hpp"

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace zelvik::app {

class AniListService;
class HiveStorageService;

// The update a watched episode asks for; none when the entry is already at or past it.
struct AniListAdvance {
    std::int64_t progress = 0;
    AniListListStatus status = AniListListStatus::current;
    std::optional<std::int64_t> total;  // the caller's, else the entry's episode count
};
std::optional<AniListAdvance> anilistAdvance(std::int64_t episode, std::optional<std::int64_t> total,
                                             const AniListMediaEntry* entry);
// 429, 5xx, time-outs and connection errors of the HTTP client.
bool isTransientAniListFailure(const std::exception_ptr& failure);

class AnilistListNotifier : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(int entryCount READ entryCount NOTIFY changed)

public:
    static constexpr std::int64_t kFreshForMs = 300'000;
    static constexpr const char* kLoadFailed = "Failed to load your AniList list.";

    // The AniList link's current state (anilistAuthProvider).
    using AuthReader = std::function<AniListAuthState()>;

    // Refreshes soon when the link already exists. The caller routes the link's changes to
    // handleAuthChange.
    AnilistListNotifier(AniListService& service, HiveStorageService& storage, AuthReader auth,
                        QObject* parent = nullptr);
    ~AnilistListNotifier() override;

    const AniListListState& state() const { return m_state; }
    bool isLoading() const { return m_state.isLoading; }
    QString error() const { return m_state.error ? QString::fromStdString(*m_state.error) : QString(); }
    int entryCount() const { return static_cast<int>(m_state.entries.size()); }

    // anilistEntryForMediaProvider and anilistEntriesByStatusProvider.
    std::optional<AniListMediaEntry> entryFor(std::int64_t mediaId) const;
    std::vector<AniListMediaEntry> entriesByStatus(AniListListStatus status) const;

    QCoro::Task<> refresh(bool force = false);
    QCoro::Task<> scrobbleEpisode(std::int64_t episodeNumber, std::int64_t mediaId,
                                  std::optional<std::int64_t> totalEpisodes = std::nullopt);
    // True when AniList saved it.
    QCoro::Task<bool> updateEntry(MediaItem item, std::int64_t mediaId, std::int64_t progress, AniListListStatus status,
                                  std::optional<double> score);
    // True when AniList deleted it.
    QCoro::Task<bool> removeEntry(std::int64_t mediaId);
    QCoro::Task<> drainScrobbleQueue();
    void handleAuthChange(const AniListAuthState* previous, const AniListAuthState& next);

    // The stored queue, items that cannot be read dropped.
    std::vector<PendingScrobble> storedQueue() const;

Q_SIGNALS:
    void stateChanged(const zelvik::app::AniListListState& previous, const zelvik::app::AniListListState& next);
    void changed();
    // The entry of the anime differs (by the entry's equality) from the one published before.
    void entryChanged(qint64 mediaId);

public:
    struct Lane;  // one anime's saves in order

private:
    struct Link {
        std::string token;
        std::int64_t viewerId = 0;
        bool operator==(const Link&) const = default;
    };
    std::optional<Link> currentLink() const;
    void setState(AniListListState next);
    void putEntry(AniListMediaEntry entry);
    void removeLocal(std::int64_t mediaId);
    void scheduleRefresh();
    void enqueue(PendingScrobble item);
    std::shared_ptr<Lane> laneFor(std::int64_t mediaId);
    QCoro::Task<AniListMediaEntry> saveInTurn(Link link, std::int64_t mediaId, std::int64_t progress,
                                              AniListListStatus status, std::optional<double> score,
                                              std::string scoreFormat);

    AniListService& m_service;
    HiveStorageService& m_storage;
    AuthReader m_auth;
    AniListListState m_state;
    bool m_refreshing = false;
    std::map<std::int64_t, std::shared_ptr<Lane>> m_lanes;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zelvik::app

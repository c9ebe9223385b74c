// The synchronisation state that the settings screen shows.
#pragma once

#include <QDateTime>

#include <functional>
#include <optional>
#include <string>

namespace zelvik::app {

enum class SyncStatus { idle, syncing, success, error };

struct SyncState {
    SyncStatus status = SyncStatus::idle;
    std::optional<QDateTime> lastSyncedAt;  // local time of the last success
    std::optional<std::string> errorMessage;

    // A field changes only when its callback is given.
    SyncState copyWith(std::optional<SyncStatus> nextStatus,
                       const std::function<std::optional<QDateTime>()>& nextLastSyncedAt = {},
                       const std::function<std::optional<std::string>()>& nextErrorMessage = {}) const {
        SyncState next = *this;
        if (nextStatus) next.status = *nextStatus;
        if (nextLastSyncedAt) next.lastSyncedAt = nextLastSyncedAt();
        if (nextErrorMessage) next.errorMessage = nextErrorMessage();
        return next;
    }
};

}  // namespace zelvik::app

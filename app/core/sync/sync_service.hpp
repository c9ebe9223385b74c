// One synchronisation with the account server: a push of the whole local state (favourites,
// history, positions, series progress, thirteen settings, the history-cleared time, the AniList
// link), then a pull of the server's changes since the last pull, merged by fixed rules.
#pragma once

#include "core/api/api_client.hpp"
#include "core/storage/hive_storage/app_settings.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <string>

namespace zelvik::app {

class AuthService;
class Box;
class HiveStorageService;

class SyncService {
public:
    // Makes the AniList link's holder reload its link from storage.
    using ReloadAnilistLink = std::function<QCoro::Task<>()>;

    // `client`: from ApiClientFactory::create() with no options.
    SyncService(HiveStorageService& storage, AuthService& auth, ReloadAnilistLink reloadAnilistLink, ApiClient client);

    // True on success and without an account token (nothing is sent); false on any failure.
    QCoro::Task<bool> sync(bool force);

    // The push body at `now`; throws std::invalid_argument when a stored value has the wrong type.
    QCoro::Task<boost::json::object> buildPushPayload(std::int64_t now);
    // The thirteen synchronised settings under their storage keys, as JSON text.
    static std::string syncableSettingsJson(const AppSettings& settings);
    // The settings with the synchronised values of `remote` applied; throws
    // std::invalid_argument when one has the wrong type.
    static AppSettings applySyncableSettings(const AppSettings& current, const boost::json::object& remote);

private:
    QCoro::Task<> merge(const boost::json::object& reply, std::int64_t now);
    QCoro::Task<bool> applyRemoteAnilistLink(const boost::json::object& link);
    // Favourite or history rows: a deleted row removes its key, another stores its item when
    // `take` (if any) accepts the row; each key written loses its tombstone.
    QCoro::Task<> mergeLibraryRows(Box* box, const boost::json::array& rows,
                                   std::function<bool(const boost::json::object&)> take, bool favorites);

    HiveStorageService& m_storage;
    AuthService& m_auth;
    ReloadAnilistLink m_reloadAnilistLink;
    ApiClient m_client;
};

void syncLog(const std::string& line);

}  // namespace zelvik::app

// The app's storage as the QML tests and the window benchmarks start it: opened in a folder, with
// credentials in memory and settings that send the app's TMDB and AniList calls to the stand-ins.
#pragma once

#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "zelvik/testkit/anilist_stand_in.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <QString>

#include <memory>
#include <string>

namespace zelvik::testkit {

std::unique_ptr<app::HiveStorageService> openStorageOverStandIns(const QString& folder, const TmdbStandIn& tmdb,
                                                                 const AniListStandIn& anilist,
                                                                 const std::string& accountUrl = "https://account.example");

}  // namespace zelvik::testkit

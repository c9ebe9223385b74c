#include "zelvik/testkit/stand_in_storage.hpp"

#include "core/constants/service_config.hpp"
#include "zelvik/testkit/memory_credentials.hpp"
#include "zelvik/testkit/run_task.hpp"

#include <boost/json.hpp>

namespace zelvik::testkit {

std::unique_ptr<app::HiveStorageService> openStorageOverStandIns(const QString& folder, const TmdbStandIn& tmdb,
                                                                 const AniListStandIn& anilist,
                                                                 const std::string& accountUrl) {
    using app::ServiceConfig;
    auto storage = std::make_unique<app::HiveStorageService>(app::StorageOptions{folder, accountUrl},
                                                             std::make_shared<FakeCredentialStore>());
    // Must finish before the settings box is fetched and written to.
    run(storage->init());
    app::Box& box = *storage->settingsListenable();
    run(box.put(std::string(ServiceConfig::kTmdbApiUrlKey), boost::json::string(tmdb.api_url())));
    run(box.put(std::string(ServiceConfig::kTmdbImageBaseUrlKey), boost::json::string(tmdb.image_base_url())));
    run(box.put(std::string(ServiceConfig::kPlaceholderImageUrlKey), boost::json::string(tmdb.placeholder_url())));
    run(box.put(std::string(ServiceConfig::kAnilistApiUrlKey), boost::json::string(anilist.endpoint())));
    run(box.put(std::string(ServiceConfig::kTmdbReadTokenKey), boost::json::string(TmdbStandIn::kReadToken)));
    return storage;
}

}  // namespace zelvik::testkit

// The container's TMDB client per language and its genre cache, configured from the settings box.
#include "core/api/tmdb_providers.hpp"
#include "core/api/tmdb_service.hpp"
#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "main/app_container.hpp"

#include "storage_fixture.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <gtest/gtest.h>

using namespace zelvik::app;
using namespace zelvik::app::testing;
using zelvik::testkit::TmdbStandIn;

namespace {

class TmdbProviders : public StorageTest {
protected:
    TmdbStandIn tmdb;
    std::unique_ptr<AppContainer> container;

    void SetUp() override {
        HiveStorageService& s = open();
        Box& box = *s.settingsListenable();
        run(box.put(std::string(ServiceConfig::kTmdbApiUrlKey), boost::json::string(tmdb.api_url())));
        run(box.put(std::string(ServiceConfig::kTmdbImageBaseUrlKey), boost::json::string(tmdb.image_base_url())));
        run(box.put(std::string(ServiceConfig::kTmdbReadTokenKey), boost::json::string(TmdbStandIn::kReadToken)));
        container = std::make_unique<AppContainer>(std::move(storage), nullptr);
    }
    void TearDown() override {
        container.reset();
        TmdbConfig::configure(ServiceConfig::buildDefaults());
    }
};

}  // namespace

TEST_F(TmdbProviders, ANewServicePerLanguageConfiguredFromSettings) {
    MediaItem item;
    item.posterPath = "/p.png";
    EXPECT_EQ(item.posterUrl(), tmdb.image_base_url() + "/t/p/w500/p.png");

    TmdbServiceProvider& provider = container->tmdb();
    std::shared_ptr<TmdbService> english = provider.service();
    EXPECT_EQ(english->language(), "en-US");
    EXPECT_EQ(run(english->getPopularTv()).size(), 2u);

    int changed = 0;
    QObject::connect(&provider, &TmdbServiceProvider::serviceChanged, [&] { ++changed; });
    run(container->settings().setDarkMode(true));
    EXPECT_EQ(changed, 0) << "only the language makes a new service";
    run(container->settings().setLocaleCode("zh"));
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(provider.service()->language(), "zh-CN");
    EXPECT_EQ(english->language(), "en-US") << "a caller's service stays as it was";
    EXPECT_EQ(run(english->getPopularTv()).size(), 2u);
}

TEST_F(TmdbProviders, GenresLoadOncePerService) {
    GenresProvider& genres = container->genres();
    auto first = genres.genres("movie");
    auto second = genres.genres("movie");
    EXPECT_EQ(run(std::move(first)).at(28), "Action");
    EXPECT_EQ(run(std::move(second)).size(), 11u);
    EXPECT_EQ(run(genres.genres("movie")).size(), 11u);
    EXPECT_EQ(tmdb.requests("/genre/movie/list").size(), 1u) << "callers share one load";
    EXPECT_EQ(run(genres.genres("tv")).at(9648), "Mystery");
    ASSERT_TRUE(genres.cached("tv"));

    int invalidated = 0;
    QObject::connect(&genres, &GenresProvider::invalidated, [&] { ++invalidated; });
    run(container->settings().setLocaleCode("vi"));
    EXPECT_EQ(invalidated, 1);
    EXPECT_FALSE(genres.cached("movie"));
    run(genres.genres("movie"));
    auto log = tmdb.requests("/genre/movie/list");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].target.find("language=vi-VN"), std::string::npos);
}

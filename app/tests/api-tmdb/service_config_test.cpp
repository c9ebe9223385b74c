// The service addresses and read token: build defaults under the settings box's values.
#include "core/constants/service_config.hpp"

#include "storage_fixture.hpp"

#include <gtest/gtest.h>

using namespace zelvik::app;
using namespace zelvik::app::testing;

namespace {
const std::string kToken = "eyJhbGciOiJIUzI1NiJ9.eyJhdWQiOiJ4In0.c2lnbmF0dXJlLXBhcnQ";
}

TEST(ReadToken, OnlyThreeBase64UrlPartsPass) {
    EXPECT_TRUE(isReadTokenShaped(kToken));
    EXPECT_TRUE(isReadTokenShaped("a.b.c"));
    for (const char* bad : {"", "a.b", "a.b.c.d", ".b.c", "a..c", "a.b.", "a.b.c\n", "a.b+/.c", "a.b.c=",
                            "Bearer a.b.c"}) {
        EXPECT_FALSE(isReadTokenShaped(bad)) << bad;
    }
}

TEST_F(StorageTest, ServiceConfigTakesNonEmptySettingsOverTheBuild) {
    const ServiceConfig defaults = ServiceConfig::buildDefaults();
    EXPECT_FALSE(defaults.tmdbApiUrl.empty());
    HiveStorageService& s = open();
    const ServiceConfig unchanged = ServiceConfig::read(s);
    EXPECT_EQ(unchanged.tmdbApiUrl, defaults.tmdbApiUrl);
    EXPECT_EQ(unchanged.tmdbReadToken, defaults.tmdbReadToken);

    Box& box = *s.settingsListenable();
    run(box.put(std::string(ServiceConfig::kTmdbApiUrlKey), "http://127.0.0.1:9/3"));
    run(box.put(std::string(ServiceConfig::kTmdbImageBaseUrlKey), ""));
    run(box.put(std::string(ServiceConfig::kPlaceholderImageUrlKey), 7));
    run(box.put(std::string(ServiceConfig::kTmdbReadTokenKey), boost::json::string(kToken)));
    run(box.put(std::string(ServiceConfig::kEdgeBaseUrlKey), "https://edge.example.test"));
    ServiceConfig read = ServiceConfig::read(s);
    EXPECT_EQ(read.edgeBaseUrl, "https://edge.example.test");
    EXPECT_EQ(unchanged.edgeBaseUrl, defaults.edgeBaseUrl);
    EXPECT_FALSE(defaults.edgeBaseUrl.empty());
    EXPECT_EQ(read.tmdbApiUrl, "http://127.0.0.1:9/3");
    EXPECT_EQ(read.tmdbImageBaseUrl, defaults.tmdbImageBaseUrl);
    EXPECT_EQ(read.placeholderImageUrl, defaults.placeholderImageUrl);
    EXPECT_EQ(read.tmdbReadToken, kToken);

    run(box.put(std::string(ServiceConfig::kTmdbReadTokenKey), "not a token"));
    EXPECT_EQ(ServiceConfig::read(s).tmdbReadToken, defaults.tmdbReadToken);
}

// The TMDB client against the TMDB stand-in: what it asks, what it makes of the answers, and
// how it fails.
#include "core/api/tmdb_service.hpp"
#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"

#include "storage_fixture.hpp"
#include "zelvik/testkit/tmdb_stand_in.hpp"

#include <QImage>
#include <gtest/gtest.h>

using namespace zelvik::app;
using zelvik::app::testing::run;
using zelvik::testkit::Reply;
using zelvik::testkit::TmdbStandIn;

namespace {

QCoro::Task<> noWait(std::chrono::milliseconds) { co_return; }

std::vector<std::int64_t> ids(const std::vector<MediaItem>& items) {
    std::vector<std::int64_t> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = first; i <= last; ++i) out.push_back(i);
    return out;
}

class Tmdb : public ::testing::Test {
protected:
    TmdbStandIn tmdb;

    ServiceConfig config(std::string token = TmdbStandIn::kReadToken) const {
        ServiceConfig c = ServiceConfig::buildDefaults();
        c.tmdbApiUrl = tmdb.api_url();
        c.tmdbImageBaseUrl = tmdb.image_base_url();
        c.placeholderImageUrl = tmdb.placeholder_url();
        c.tmdbReadToken = std::move(token);
        return c;
    }
    TmdbService service(std::string language = "en-US", std::string token = TmdbStandIn::kReadToken) const {
        return TmdbService(config(std::move(token)), std::move(language), RetryHooks{noWait, {}});
    }
    // The one request made to `path`, as sent (path and query).
    std::string onlyTarget(const std::string& path) const {
        auto log = tmdb.requests(path);
        EXPECT_EQ(log.size(), 1u) << path;
        return log.empty() ? std::string() : log.back().target;
    }
};

}  // namespace

TEST_F(Tmdb, HomeListsAskTheirPathsAndKeepArtworkWhereTheyShould) {
    TmdbService s = service();
    std::vector<MediaItem> trending = run(s.getTrending());
    EXPECT_EQ(ids(trending), (std::vector<std::int64_t>{1001, 3001, 3002, 1003}));
    EXPECT_EQ(trending[1].mediaType, "tv");
    EXPECT_EQ(onlyTarget("/trending/all/day"), "/3/trending/all/day?language=en-US");

    std::vector<MediaItem> popular = run(s.getPopularMovies());
    const std::vector<std::int64_t> popularIds = ids(popular);
    EXPECT_EQ(std::vector<std::int64_t>(popularIds.begin(), popularIds.begin() + 4),
              (std::vector<std::int64_t>{1001, 1002, 1003, 1005}));
    EXPECT_FALSE(popular[3].posterPath) << "all results, artwork or not";
    EXPECT_EQ(popular.size(), 20u);
    EXPECT_EQ(onlyTarget("/movie/popular"), "/3/movie/popular?language=en-US&page=1");

    EXPECT_EQ(ids(run(s.getTopRatedMovies())), (std::vector<std::int64_t>{1001, 1002, 1004}));
    EXPECT_EQ(ids(run(s.getNowPlayingMovies())), (std::vector<std::int64_t>{1002, 1003}));
    std::vector<MediaItem> tv = run(s.getPopularTv());
    EXPECT_EQ(ids(tv), (std::vector<std::int64_t>{3001, 3002}));
    EXPECT_EQ(tv[0].mediaType, "tv") << "the default type of series lists";
    EXPECT_EQ(tv[0].title, "The Tidewater Files");

    for (const auto& r : tmdb.requests()) {
        EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + TmdbStandIn::kReadToken);
        EXPECT_EQ(r.header("Accept"), "application/json");
        EXPECT_EQ(r.header("User-Agent"), "ZelvikTV/1.0");
    }
}

TEST_F(Tmdb, DiscoverSendsItsFiltersInOrder) {
    struct Case {
        const char* name;
        DiscoverQuery query;
        std::string target;
    };
    auto q = [](std::vector<std::int64_t> genres, std::string type, std::string sort, std::optional<int> year = {},
                std::optional<std::string> country = {}, std::optional<std::string> language = {}) {
        DiscoverQuery d;
        d.genreIds = std::move(genres);
        d.mediaType = std::move(type);
        d.sortBy = std::move(sort);
        d.year = year;
        d.originCountry = std::move(country);
        d.originalLanguage = std::move(language);
        return d;
    };
    const std::string head = "?language=en-US&page=1&include_adult=false&include_video=true&sort_by=";
    std::vector<Case> cases{
        {"empty sort", q({}, "movie", ""), "/3/discover/movie" + head + "popularity.desc"},
        {"rating sort asks for votes", q({}, "movie", "vote_average.desc"),
         "/3/discover/movie" + head + "vote_average.desc&vote_count.gte=100"},
        {"year 1900 is no year", q({}, "movie", "", 1900), "/3/discover/movie" + head + "popularity.desc"},
        {"series year", q({}, "tv", "", 2020), "/3/discover/tv" + head + "popularity.desc&first_air_date_year=2020"},
        {"film year and genres", q({16, 10765}, "movie", "", 2021),
         "/3/discover/movie" + head + "popularity.desc&with_genres=16%2C10765&primary_release_year=2021"},
        {"ALL and empty filter nothing", q({}, "movie", "", {}, "ALL", ""), "/3/discover/movie" + head + "popularity.desc"},
        {"country and language", q({16}, "tv", "first_air_date.desc", {}, "JP", "ja"),
         "/3/discover/tv" + head + "first_air_date.desc&with_genres=16&with_origin_country=JP&with_original_language=ja"},
    };
    TmdbService s = service();
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        tmdb.origin().clear_log();
        run(s.discover(c.query));
        ASSERT_EQ(tmdb.requests().size(), 1u);
        EXPECT_EQ(tmdb.requests()[0].target, c.target);
    }
    std::vector<MediaItem> anime = run(s.discover(q({16}, "tv", "", {}, "JP", "ja")));
    EXPECT_EQ(ids(anime), std::vector<std::int64_t>{3002});
    EXPECT_EQ(anime[0].mediaType, "tv");

    tmdb.origin().clear_log();
    std::vector<MediaItem> thrillers = run(s.getByGenre(53));
    EXPECT_EQ(ids(thrillers), std::vector<std::int64_t>{1002});
    EXPECT_EQ(tmdb.requests()[0].target,
              "/3/discover/movie" + head + "popularity.desc&with_genres=53");
    // Discover keeps only titles with artwork.
    const std::vector<std::int64_t> action = ids(run(s.discover(q({28}, "movie", ""))));
    EXPECT_EQ(std::count(action.begin(), action.end(), 1005), 0);
}

TEST_F(Tmdb, SearchFindsFilmsAndSeriesNeverPeople) {
    TmdbService s = service();
    EXPECT_TRUE(run(s.searchMulti("   ")).empty());
    EXPECT_TRUE(tmdb.requests().empty());
    std::vector<MediaItem> found = run(s.searchMulti(" Tide"));
    EXPECT_EQ(ids(found), std::vector<std::int64_t>{3001});
    EXPECT_EQ(found[0].mediaType, "tv");
    EXPECT_EQ(onlyTarget("/search/multi"), "/3/search/multi?language=en-US&query=%20Tide&page=1&include_adult=false");
    EXPECT_TRUE(run(s.searchMulti("Mara")).empty()) << "a person is never returned";
    std::vector<MediaItem> cinder = run(s.searchMulti("cinder"));
    EXPECT_TRUE(cinder.empty()) << "a film without artwork is left out";
}

TEST_F(Tmdb, FilmDetailsWithRecommendationsOverTwoPages) {
    TmdbService s = service();
    MediaDetails d = run(s.getDetails(1001, "movie"));
    EXPECT_EQ(d.item.title, "The Lantern Keeper");
    EXPECT_EQ(d.item.genreNames, (std::vector<std::string>{"Drama", "Fantasy"}));
    EXPECT_EQ(d.item.runtime, 128);
    EXPECT_EQ(d.videos.size(), 2u);
    EXPECT_EQ(d.primaryTrailer()->key, "lk-trailer-02");
    ASSERT_EQ(d.cast.size(), 2u);
    EXPECT_EQ(d.cast[0].name, "Mara Quell");
    EXPECT_EQ(d.cast[0].character, "Eda Marr");
    EXPECT_EQ(d.imdbId, "tt1000001");
    EXPECT_EQ(d.status, "Released");
    EXPECT_TRUE(d.isReleased());
    EXPECT_EQ(d.numberOfSeasons, 0);
    EXPECT_TRUE(d.seasons.empty());
    // 25 recommendations over two pages, then the similar titles that are not the film itself,
    // not already listed and not without a poster.
    std::vector<std::int64_t> expected = range(2001, 2025);
    expected.push_back(1002);
    expected.push_back(3001);
    EXPECT_EQ(ids(d.recommendations), expected);
    EXPECT_EQ(d.recommendations.back().mediaType, "tv");
    EXPECT_EQ(onlyTarget("/movie/1001"),
              "/3/movie/1001?language=en-US&append_to_response=videos%2Ccredits%2Crecommendations%2Csimilar%2Cexternal_ids");
    EXPECT_EQ(onlyTarget("/movie/1001/recommendations"), "/3/movie/1001/recommendations?language=en-US&page=2");

    // 19 recommendations: no second page.
    MediaDetails nineteen = run(s.getDetails(1002, "movie"));
    EXPECT_EQ(ids(nineteen.recommendations), range(2001, 2019));
    EXPECT_TRUE(tmdb.requests("/movie/1002/recommendations").empty());
}

TEST_F(Tmdb, ASecondRecommendationsPageThatFailsStillGivesTheDetails) {
    tmdb.fail("/movie/1001/recommendations", 503, 3);
    MediaDetails d = run(service().getDetails(1001, "movie"));
    std::vector<std::int64_t> expected = range(2001, 2020);
    expected.push_back(1002);
    expected.push_back(3001);
    EXPECT_EQ(ids(d.recommendations), expected);
    EXPECT_EQ(tmdb.requests("/movie/1001/recommendations").size(), 3u) << "retried as any GET";
}

TEST_F(Tmdb, RecommendationsStopAtForty) {
    auto page = [](std::int64_t first, int count) {
        std::string results;
        for (int i = 0; i < count; ++i)
            results += (i ? "," : "") + std::string(R"({"id": )") + std::to_string(first + i) +
                       R"(, "title": "R", "poster_path": "/r.png"})";
        return "{\"page\": 1, \"results\": [" + results + "]}";
    };
    tmdb.origin().route("/3/movie/7", Reply::text(R"({"id": 7, "title": "Seven", "recommendations": )" + page(100, 20) +
                                                      R"(, "similar": )" + page(500, 20) + "}"));
    tmdb.origin().route("/3/movie/7/recommendations", Reply::text(page(200, 30)));
    MediaDetails d = run(service().getDetails(7, "movie"));
    std::vector<std::int64_t> expected = range(100, 119);
    for (auto id : range(200, 219)) expected.push_back(id);
    EXPECT_EQ(ids(d.recommendations), expected);
    EXPECT_TRUE(d.videos.empty());
    EXPECT_FALSE(d.imdbId);
    EXPECT_FALSE(d.status);
}

TEST_F(Tmdb, SeriesDetailsSeasonsAndEpisodes) {
    TmdbService s = service();
    MediaDetails d = run(s.getDetails(3001, "tv"));
    EXPECT_EQ(d.item.mediaType, "tv");
    EXPECT_EQ(d.item.releaseDate, "2018-03-04");
    EXPECT_EQ(d.numberOfSeasons, 2);
    ASSERT_EQ(d.seasons.size(), 2u) << "season 0, the specials, is dropped";
    EXPECT_EQ(d.seasons[0], (TvSeasonInfo{1, "Season 1", 3}));
    EXPECT_EQ(d.seasons[1].seasonNumber, 2);
    EXPECT_EQ(d.imdbId, "tt3000001") << "from the external ids";
    EXPECT_TRUE(d.isReleased());

    std::vector<TvEpisode> episodes = run(s.getTvSeasonEpisodes(3001, 1));
    ASSERT_EQ(episodes.size(), 3u);
    EXPECT_EQ(episodes[0].name, "Low Water");
    EXPECT_EQ(episodes[2].episodeNumber, 3);
    EXPECT_EQ(episodes[2].seasonNumber, 1);
    EXPECT_EQ(episodes[0].formattedRuntime(), "52m");
    EXPECT_EQ(onlyTarget("/tv/3001/season/1"), "/3/tv/3001/season/1?language=en-US");
    ApiException missing = [&] {
        try {
            run(s.getTvSeasonEpisodes(3001, 9));
        } catch (const ApiException& e) {
            return e;
        }
        return ApiException(ApiErrorKind::unknown, "none", {});
    }();
    ASSERT_TRUE(missing.response());
    EXPECT_EQ(missing.response()->statusCode, 404);
}

TEST_F(Tmdb, LanguageTravelsWithEveryRequest) {
    TmdbService vi = service(TmdbService::languageFor("vi"));
    EXPECT_EQ(vi.language(), "vi-VN");
    EXPECT_EQ(TmdbService::languageFor("zh"), "zh-CN");
    EXPECT_EQ(TmdbService::languageFor("en"), "en-US");
    EXPECT_EQ(TmdbService::languageFor("fr"), "en-US");
    EXPECT_EQ(run(vi.getDetails(1001, "movie")).item.title, "Người Giữ Đèn");
    EXPECT_EQ(run(vi.getPopularTv())[1].title, "Học Viện Sao Rơi");
    for (const auto& r : tmdb.requests()) EXPECT_NE(r.target.find("language=vi-VN"), std::string::npos) << r.target;
}

TEST_F(Tmdb, PeopleAndGenres) {
    TmdbService s = service();
    std::optional<PersonDetails> mara = run(s.getPersonDetails(4001));
    ASSERT_TRUE(mara);
    EXPECT_EQ(mara->placeOfBirth, "Lyon, France");
    EXPECT_EQ(ids(mara->credits), (std::vector<std::int64_t>{1001, 3001, 1003}));
    EXPECT_EQ(onlyTarget("/person/4001"), "/3/person/4001?language=en-US&append_to_response=combined_credits");
    EXPECT_FALSE(run(s.getPersonDetails(9999)));

    std::map<std::int64_t, std::string> movie = run(s.getGenres("movie"));
    EXPECT_EQ(movie.size(), 11u);
    EXPECT_EQ(movie.at(878), "Science Fiction");
    EXPECT_EQ(run(s.getGenres("tv")).at(10765), "Sci-Fi & Fantasy");
    tmdb.fail("/genre/movie/list", 500, 3);
    EXPECT_TRUE(run(s.getGenres("movie")).empty());
    tmdb.origin().clear_log();
    EXPECT_TRUE(run(s.getGenres("../movie")).empty());
    EXPECT_TRUE(tmdb.requests().empty());
}

TEST_F(Tmdb, FailuresReachTheCaller) {
    TmdbService s = service();
    // Media types outside "movie" and "tv" never reach the network.
    EXPECT_THROW(run(s.getDetails(1001, "person")), std::invalid_argument);
    EXPECT_THROW(run(s.getDetails(1001, "movie/1001/../../x")), std::invalid_argument);
    EXPECT_TRUE(tmdb.requests().empty());

    for (const char* body : {R"({"results": [{"title": "no id"}]})", R"({"results": {"id": 1}})",
                             R"({"results": [{"id": 1}, 7]})", R"([{"id": 1}])", "not json"}) {
        tmdb.origin().route("/3/movie/popular", Reply::text(body));
        EXPECT_ANY_THROW(run(s.getPopularMovies())) << body;
    }
    tmdb.origin().route("/3/movie/popular", Reply::text(R"({"page": 1})"));
    EXPECT_TRUE(run(s.getPopularMovies()).empty()) << "no results list gives no items";

    tmdb.origin().clear_log();
    try {
        run(s.getDetails(42, "movie"));
        ADD_FAILURE() << "an unknown id succeeded";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.kind(), ApiErrorKind::badResponse);
        EXPECT_EQ(e.response()->statusCode, 404);
        EXPECT_NE(e.response()->body.indexOf("\"status_code\":34"), -1);
    }
    EXPECT_EQ(tmdb.requests("/movie/42").size(), 1u) << "404 is not repeated";

    TmdbService wrongKey = service("en-US", "eyJx.eyJy.c2ln");
    try {
        run(wrongKey.getTrending());
        ADD_FAILURE() << "a wrong key succeeded";
    } catch (const ApiException& e) {
        EXPECT_EQ(e.response()->statusCode, 401);
        EXPECT_NE(e.response()->body.indexOf("\"status_code\":7"), -1);
    }
}

TEST_F(Tmdb, WithoutAReadTokenNothingIsSent) {
    TmdbService s = service("en-US", "");
    std::vector<std::function<QCoro::Task<std::vector<MediaItem>>()>> lists{
        [&] { return s.getTrending(); }, [&] { return s.getPopularMovies(); }, [&] { return s.getByGenre(28); },
        [&] { return s.searchMulti("tide"); }};
    for (const auto& list : lists) {
        try {
            run(list());
            ADD_FAILURE() << "succeeded without a token";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), TmdbService::kTokenMissing);
        }
    }
    EXPECT_THROW(run(s.getDetails(1001, "movie")), std::runtime_error);
    EXPECT_FALSE(run(s.getPersonDetails(4001)));
    EXPECT_TRUE(run(s.getGenres("movie")).empty());
    EXPECT_TRUE(tmdb.origin().requests().empty());
}

TEST_F(Tmdb, StandInServesArtworkAndPlaceholders) {
    ApiClient images{ClientOptions{}};
    MediaItem film = run(service().getDetails(1001, "movie")).item;
    ServiceConfig c = config();
    TmdbConfig::configure(c);
    const std::string poster = film.posterUrl();
    const std::string backdrop = film.backdropUrl();
    film.posterPath.reset();
    const std::string placeholder = film.posterUrl();
    TmdbConfig::configure(ServiceConfig::buildDefaults());

    QImage posterImage = QImage::fromData(run(images.get(QString::fromStdString(poster))).body);
    EXPECT_EQ(posterImage.size(), QSize(500, 750));
    QImage backdropImage = QImage::fromData(run(images.get(QString::fromStdString(backdrop))).body);
    EXPECT_EQ(backdropImage.size(), QSize(1280, 720));
    EXPECT_NE(posterImage.pixel(0, 0), backdropImage.pixel(0, 0)) << "colours follow the file";
    QImage none = QImage::fromData(run(images.get(QString::fromStdString(placeholder))).body);
    EXPECT_EQ(none.size(), QSize(500, 750));
    EXPECT_EQ(none.pixel(250, 375) & 0xFFFFFF, 0x141414u);
}

// The catalogue records: readers, map form, getters and image addresses.
#include "core/constants/service_config.hpp"
#include "core/constants/tmdb_config.hpp"
#include "core/models/media_details.hpp"
#include "core/models/person_details.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

using namespace zelvik::app;
namespace json = boost::json;

namespace {

json::object obj(std::string_view text) { return json::parse(text).as_object(); }

class Records : public ::testing::Test {
protected:
    void SetUp() override {
        ServiceConfig config = ServiceConfig::buildDefaults();
        config.tmdbImageBaseUrl = "https://img.test";
        config.placeholderImageUrl = "https://ph.test";
        TmdbConfig::configure(config);
    }
    void TearDown() override { TmdbConfig::configure(ServiceConfig::buildDefaults()); }
};

}  // namespace

TEST_F(Records, MediaItemFromTmdbJson) {
    MediaItem film = MediaItem::fromJson(obj(R"({"id": 550, "title": "Fight", "vote_average": 8,
        "release_date": "1999-10-15", "genre_ids": [18, 53], "genres": [{"id": 18, "name": "Drama"}],
        "poster_path": "/p.jpg", "backdrop_path": null, "runtime": 139, "tagline": "Mischief",
        "original_language": "en"})"));
    EXPECT_EQ(film.id, 550);
    EXPECT_EQ(film.title, "Fight");
    EXPECT_EQ(film.mediaType, "movie");
    EXPECT_EQ(film.voteAverage, 8.0);
    EXPECT_EQ(film.genreIds, (std::vector<std::int64_t>{18, 53}));
    EXPECT_EQ(film.genreNames, std::vector<std::string>{"Drama"});
    EXPECT_EQ(film.posterPath, "/p.jpg");
    EXPECT_FALSE(film.backdropPath);
    EXPECT_EQ(film.runtime, 139);
    EXPECT_EQ(film.overview, "");

    MediaItem series = MediaItem::fromJson(obj(R"({"id": 1, "name": "Show", "first_air_date": "2011-04-17"})"), "tv");
    EXPECT_EQ(series.title, "Show");
    EXPECT_EQ(series.releaseDate, "2011-04-17");
    EXPECT_EQ(series.mediaType, "tv");
    EXPECT_EQ(MediaItem::fromJson(obj(R"({"id": 2, "media_type": "tv"})"), "movie").mediaType, "tv");
    EXPECT_EQ(MediaItem::fromJson(obj(R"({"id": 3})")).title, "Untitled");

    for (const char* bad : {R"({"title": "no id"})", R"({"id": "7"})", R"({"id": 7.5})", R"({"id": 7, "title": 5})",
                            R"({"id": 7, "genre_ids": [1, "2"]})", R"({"id": 7, "genres": [{"id": 1}]})",
                            R"({"id": 7, "genres": ["Drama"]})", R"({"id": 7, "vote_average": "8"})",
                            R"({"id": 7, "runtime": 1.5})"}) {
        EXPECT_THROW(MediaItem::fromJson(obj(bad)), std::invalid_argument) << bad;
    }
}

TEST_F(Records, MediaItemMapFormRoundTrips) {
    MediaItem item = MediaItem::fromJson(obj(R"({"id": 9, "title": "T", "release_date": "2024-05-01"})"));
    json::object map = item.toMap();
    ASSERT_EQ(map.size(), 14u);
    EXPECT_TRUE(map.at("poster_path").is_null());
    EXPECT_TRUE(map.at("vote_average").is_double());
    EXPECT_EQ(MediaItem::fromMap(map), item);
    map.erase("media_type");
    map["watched_at"] = 5;
    EXPECT_EQ(MediaItem::fromMap(map).mediaType, "movie");
    EXPECT_THROW(MediaItem::fromMap(obj(R"({"id": 1})")), std::invalid_argument);
}

TEST_F(Records, MediaItemGetters) {
    struct Case {
        std::optional<std::string> date;
        double vote;
        std::optional<std::int64_t> runtime;
        std::string year, rating, duration;
    };
    for (const Case& c : std::initializer_list<Case>{
             {"2024-05-01", 0, std::nullopt, "2024", "N/A", ""},
             {"", 8, 0, "", "8.0", ""},
             {std::nullopt, 7.5, 45, "", "7.5", "45m"},
             {"1999", 10, 60, "1999", "10.0", "1h 0m"},
             {"2001-01-01", 7.25, 125, "2001", "7.3", "2h 5m"},
             {"2001-01-01", 6.85, 59, "2001", "6.8", "59m"},
             {"2001-01-01", -1, 600, "2001", "N/A", "10h 0m"},
         }) {
        MediaItem m;
        m.releaseDate = c.date;
        m.voteAverage = c.vote;
        m.runtime = c.runtime;
        EXPECT_EQ(m.year(), c.year);
        EXPECT_EQ(m.formattedRating(), c.rating) << c.vote;
        EXPECT_EQ(m.formattedDuration(), c.duration);
    }
}

TEST_F(Records, ImageAddresses) {
    MediaItem m;
    EXPECT_EQ(m.posterUrl(), "https://ph.test/500x750/141414/808080?text=No+Poster");
    EXPECT_EQ(m.backdropUrl(), "https://ph.test/1280x720/141414/808080?text=No+Backdrop");
    m.posterPath = "/y.jpg";
    m.backdropPath = "";
    EXPECT_EQ(m.posterUrl(), "https://img.test/t/p/w500/y.jpg");
    EXPECT_EQ(m.backdropUrl(), "https://ph.test/1280x720/141414/808080?text=No+Backdrop");
    m.posterPath = "https://anilist.test/cover.png";
    m.backdropPath = "http://edge.test/b.jpg";
    EXPECT_EQ(m.posterUrl(), "https://anilist.test/cover.png");
    EXPECT_EQ(m.backdropUrl(), "http://edge.test/b.jpg");
    m.backdropPath = "/b.jpg";
    EXPECT_EQ(m.backdropUrl(), "https://img.test/t/p/original/b.jpg");

    TvEpisode e = TvEpisode::fromJson(obj(R"({"id": 1})"));
    EXPECT_EQ(e.stillUrl(), "https://ph.test/500x280/1E1E1E/808080?text=No+Preview");
    e.stillPath = "/s.jpg";
    EXPECT_EQ(e.stillUrl(), "https://img.test/t/p/w500/s.jpg");
    CastItem cast = CastItem::fromJson(obj(R"({"id": 1, "profile_path": "https://x.test/a.jpg"})"));
    EXPECT_EQ(cast.profileUrl(), "https://img.test/t/p/w500https://x.test/a.jpg");
    cast.profilePath.reset();
    EXPECT_EQ(cast.profileUrl(), "https://ph.test/300x450/1E1E1E/808080?text=No+Photo");
}

TEST_F(Records, SmallRecordsAndTheirDefaults) {
    TvEpisode e = TvEpisode::fromJson(obj(R"({"id": 4, "runtime": 42})"));
    EXPECT_EQ(e.episodeNumber, 1);
    EXPECT_EQ(e.seasonNumber, 1);
    EXPECT_EQ(e.name, "Episode");
    EXPECT_EQ(e.formattedRuntime(), "42m");
    EXPECT_THROW(TvEpisode::fromJson(obj(R"({"episode_number": 1})")), std::invalid_argument);
    EXPECT_EQ(TvSeasonInfo::fromJson(obj("{}")), (TvSeasonInfo{1, "Season", 0}));
    EXPECT_EQ(CastItem::fromJson(obj(R"({"id": 3})")), (CastItem{3, "Unknown", "", std::nullopt}));
    EXPECT_EQ(VideoItem::fromJson(obj("{}")), (VideoItem{"", "YouTube", "Trailer"}));
    EXPECT_THROW(VideoItem::fromJson(obj(R"({"key": 5})")), std::invalid_argument);
    EXPECT_TRUE((VideoItem{"k", "youtube", "TRAILER"}).isYouTube());
    EXPECT_TRUE((VideoItem{"k", "youtube", "TRAILER"}).isTrailer());
}

TEST_F(Records, DetailsTrailerAndReleaseRules) {
    const VideoItem ytTeaser{"a", "YouTube", "Teaser"}, vimeoTrailer{"b", "Vimeo", "Trailer"},
        ytTrailer{"c", "YouTube", "Trailer"};
    struct Trailer {
        std::vector<VideoItem> videos;
        std::optional<VideoItem> expected;
    };
    for (const Trailer& t : std::initializer_list<Trailer>{{{ytTeaser, vimeoTrailer}, ytTeaser},
                                                            {{vimeoTrailer}, vimeoTrailer},
                                                            {{ytTeaser, ytTrailer}, ytTrailer},
                                                            {{}, std::nullopt}}) {
        MediaDetails d;
        d.videos = t.videos;
        EXPECT_EQ(d.primaryTrailer(), t.expected);
    }
    struct Release {
        const char* type;
        std::optional<std::string> status;
        bool released;
    };
    for (const Release& r : std::initializer_list<Release>{{"movie", "Released", true},
                                                            {"movie", "released", false},
                                                            {"movie", std::nullopt, false},
                                                            {"tv", "In Production", false},
                                                            {"tv", "Ended", true},
                                                            {"tv", "Canceled", true},
                                                            {"anilist", "HIATUS", true},
                                                            {"anilist", "NOT_YET_RELEASED", false},
                                                            {"drama", "Released", false}}) {
        MediaDetails d;
        d.item.mediaType = r.type;
        d.status = r.status;
        EXPECT_EQ(d.isReleased(), r.released) << r.type << " " << r.status.value_or("-");
    }
}

TEST_F(Records, PersonCreditsMostPopularFirstEachIdOnce) {
    PersonDetails p = PersonDetails::fromJson(obj(R"J({"id": 287, "name": "Actor", "combined_credits": {
        "cast": [
          {"id": 1, "title": "Low", "poster_path": "/1.jpg", "popularity": 1},
          {"id": 2, "title": "Twice (cast)", "poster_path": "/2.jpg", "popularity": 5},
          {"id": 3, "title": "No art", "popularity": 90},
          {"id": 4, "name": "A show", "media_type": "tv", "backdrop_path": "/4.jpg", "popularity": 7},
          {"title": "No id", "poster_path": "/x.jpg", "popularity": 99},
          {"id": "bad", "title": "Unreadable", "poster_path": "/b.jpg", "popularity": 50},
          "not an object"],
        "crew": [
          {"id": 2, "title": "Twice (crew)", "poster_path": "/2c.jpg", "popularity": 20},
          {"id": 3, "title": "Art at last", "poster_path": "/3.jpg", "popularity": 10},
          {"id": 5, "title": "Unranked", "poster_path": "/5.jpg"}]}})J"));
    EXPECT_EQ(p.name, "Actor");
    EXPECT_EQ(p.biography, "");
    std::vector<std::string> titles;
    for (const auto& c : p.credits) titles.push_back(c.title + "/" + c.mediaType);
    EXPECT_EQ(titles, (std::vector<std::string>{"Twice (crew)/movie", "A show/tv", "Low/movie", "Unranked/movie"}));

    EXPECT_TRUE(PersonDetails::fromJson(obj(R"({"id": 1})")).credits.empty());
    EXPECT_EQ(PersonDetails::fromJson(obj(R"({"id": 1})")).name, "Unknown");
    EXPECT_THROW(PersonDetails::fromJson(obj(R"({"name": "x"})")), std::invalid_argument);
}

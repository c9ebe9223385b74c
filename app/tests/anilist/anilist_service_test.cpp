// The AniList client against the GraphQL stand-in: what it sends, what it reads, the 429 rule
// and rejected tokens.
#include "anilist_fixture.hpp"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <set>

using namespace zelvik::app;
using namespace zelvik::app::testing;
using zelvik::testkit::AniListStandIn;
using zelvik::testkit::Reply;
namespace json = boost::json;
using std::chrono::milliseconds;

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class AniListClient : public AniListTest {};

Reply jsonReply(const std::string& body, unsigned status = 200) { return Reply::text(body, status, "application/json"); }

}  // namespace

TEST_F(AniListClient, RateLimitedRepliesAreRetriedWithinFiveSecondsOfWaiting) {
    struct Case {
        const char* name;
        // An entry without a number is a 429 that carries no Retry-After header.
        std::vector<std::optional<int>> retryAfter;  // one 429 per entry, then the real answer
        bool succeeds;
        std::vector<milliseconds> waits;
        std::size_t attempts;
    };
    // Waits share a budget of 5 s. After 3 s another 3 s would make 6 s, so the second reply is
    // final. A wait of 60 s is cut to 5 s and uses up the budget: a following 429 without a wait
    // is still retried, one asking for 1 s is not.
    const Case cases[] = {
        {"3 s then 3 s would wait 6 s", {3, 3}, false, {milliseconds(3000)}, 2},
        {"60 s waits 5 s, then none is retried at once", {60, std::nullopt}, true, {milliseconds(5000)}, 3},
        {"60 s waits 5 s, then any wait is too long", {60, 1}, false, {milliseconds(5000)}, 2},
        {"a third 429 always fails", {std::nullopt, std::nullopt, std::nullopt}, false, {}, 3},
    };
    anilist.add_media(anilistMedia(1, "One"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log and the waits are shared between cases and would add up otherwise. Each case
        // uses up its scripted replies, so none is left for the next.
        anilist.clear_log();
        waits->clear();
        for (const auto& seconds : c.retryAfter) anilist.script_next("browse", AniListStandIn::rate_limited(seconds));
        // A new client for each case, so nothing that a client may remember of earlier limits
        // counts here.
        AniListService service = makeService();
        if (c.succeeds) {
            EXPECT_EQ(run(service.browseAnime({})).size(), 1u);
        } else {
            try {
                run(service.browseAnime({}));
                ADD_FAILURE() << "no failure";
            } catch (const ApiException& e) {
                // Once retries are given up, the caller gets the last reply itself, status
                // included.
                ASSERT_TRUE(e.response());
                EXPECT_EQ(e.response()->statusCode, 429);
            }
        }
        EXPECT_EQ(*waits, c.waits);
        EXPECT_EQ(anilist.requests("browse").size(), c.attempts);
    }
    // A garbled header reads as no wait.
    Reply garbled = AniListStandIn::rate_limited(std::nullopt);
    garbled.headers.emplace_back("Retry-After", " soon ");
    anilist.clear_log();
    waits->clear();
    anilist.script_next("browse", garbled);
    AniListService service = makeService();
    EXPECT_EQ(run(service.browseAnime({})).size(), 1u);
    // The retry still happens, as the two requests show, but without a wait being asked for.
    EXPECT_TRUE(waits->empty());
    EXPECT_EQ(anilist.requests("browse").size(), 2u);
}

TEST_F(AniListClient, RejectedTokensRaiseUnauthorized) {
    anilist.add_user("good", 7);
    AniListService service = makeService();
    // The spaces around the message are deliberate: the text is trimmed both for recognising it
    // and for the exception.
    const std::string invalidTokenBody = R"({"errors":[{"message":" Invalid token ","status":400}],"data":null})";

    // A status-200 save whose errors name the token.
    anilist.script_next("save", jsonReply(invalidTokenBody));
    try {
        run(service.saveMediaListEntry("good", 5, 1, AniListListStatus::current));
        ADD_FAILURE() << "no failure";
    } catch (const AniListUnauthorizedException& e) {
        EXPECT_EQ(e.message(), "Invalid token");
        EXPECT_STREQ(e.what(), "AniListUnauthorizedException: Invalid token");
    }
    // The same reply to an anonymous read is only an invalid answer.
    anilist.script_next("browse", jsonReply(invalidTokenBody));
    // The unauthorized case is caught ahead of runtime_error, so that it is reported as what it is
    // and not as a wrong message.
    try {
        run(service.browseAnime({}));
        ADD_FAILURE() << "no failure";
    } catch (const AniListUnauthorizedException&) {
        ADD_FAILURE() << "browse sends no token";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "AniList returned an invalid browse response");
    }
    // The stand-in's own answers: an unknown token (400 with the entry), no token (401).
    EXPECT_THROW(run(service.fetchUserAnimeListCollection("stolen", 7)), AniListUnauthorizedException);
    try {
        run(service.deleteMediaListEntry("", 1));
        ADD_FAILURE() << "no failure";
    } catch (const AniListUnauthorizedException& e) {
        // The message of a 401 is passed on when there is one; the client's own wording further
        // down is for a reply without one.
        EXPECT_EQ(e.message(), "Unauthorized.");
    }
    EXPECT_FALSE(anilist.requests("delete").back().authorization) << "an empty token sends no header";
    // A 401 without a message.
    anilist.script_next("collection", jsonReply("", 401));
    try {
        run(service.fetchUserAnimeListCollection("good", 7));
        ADD_FAILURE() << "no failure";
    } catch (const AniListUnauthorizedException& e) {
        EXPECT_EQ(e.message(), "AniList token is invalid or expired");
    }
    // Other errors of a user operation are joined; an empty list of them is no error.
    anilist.script_next("save", jsonReply(R"({"errors":[{"message":"validation"},"plain",null,{"message":" "}]})"));
    try {
        run(service.saveMediaListEntry("good", 5, 1, AniListListStatus::current));
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        // Errors may be objects with a message or bare strings. Both are kept and joined with ";
        // ", while the null and the blank message drop out.
        EXPECT_STREQ(e.what(), "validation; plain");
    }
    // An `errors` member alone does not make a failure: with an empty array the data beside it is
    // read as usual.
    anilist.script_next("collection", jsonReply(R"({"errors":[],"data":{"MediaListCollection":{"lists":[]}}})"));
    EXPECT_TRUE(run(service.fetchUserAnimeListCollection("good", 7)).entries.empty());
    anilist.script_next("delete", jsonReply(""));
    EXPECT_THROW(run(service.deleteMediaListEntry("good", 1)), std::runtime_error) << "no body";
}

TEST_F(AniListClient, BrowseSendsOnlyTheFiltersThatApply) {
    struct Case {
        AniListBrowseQuery query;
        // The four common variables are added in the loop, so {} means that no filter at all may
        // be sent.
        json::object expected;  // besides page, perPage, sort and isAdult
    };
    // Sort and page are set to values that the loop expects to come back; perPage is left alone to
    // show its default.
    auto q = [](std::optional<std::string> genre, std::optional<std::string> season, std::optional<std::string> format,
                std::optional<int> year) {
        AniListBrowseQuery query;
        query.sort = "POPULARITY_DESC";
        query.page = 3;
        query.genre = std::move(genre);
        query.season = std::move(season);
        query.format = std::move(format);
        query.seasonYear = year;
        return query;
    };
    // "All" and an empty string both mean no filter. A season is put in upper case and sent if
    // AniList has it, so "fall" becomes FALL and "monsoon" is left out.
    const Case cases[] = {
        {q("All", "All", std::nullopt, std::nullopt), {}},
        {q("", "", "", std::nullopt), {}},
        {q("Drama", "Spring", "TV", 2021), {{"genre", "Drama"}, {"season", "SPRING"}, {"format", "TV"}, {"seasonYear", 2021}}},
        {q(std::nullopt, "monsoon", std::nullopt, std::nullopt), {}},
        {q(std::nullopt, "fall", std::nullopt, std::nullopt), {{"season", "FALL"}}},
    };
    AniListService service = makeService();
    for (const Case& c : cases) {
        anilist.clear_log();
        run(service.browseAnime(c.query));
        json::object sent = variablesOf(anilist.requests("browse").at(0));
        json::object expected = c.expected;
        expected["page"] = 3;
        expected["perPage"] = 24;
        expected["sort"] = json::array{"POPULARITY_DESC"};
        expected["isAdult"] = false;
        // Compares the whole object, so a filter that should have been left out fails the case
        // just as a missing one does.
        EXPECT_EQ(json::value(sent), json::value(expected)) << json::serialize(sent);
    }
    anilist.clear_log();
    run(service.searchAnime("  Frieren "));
    // Unlike the id lookup by title, which trims.
    EXPECT_EQ(variablesOf(anilist.requests("search").at(0)).at("search"), "  Frieren ") << "search text unchanged";
}

TEST_F(AniListClient, MediaBecomeCatalogueItems) {
    // Traced: the tags go first, giving "Lineone", the line breaks, "and two" and trailing spaces;
    // then runs of whitespace shrink to one space and the ends are trimmed.
    anilist.add_media(anilistMedia(1, "Full", {{"bannerImage", "https://img.example/banner.jpg"},
                                               {"description", "<p>Line<br>one</p>\n\n  and <b>two</b>  "},
                                               {"genres", json::array{"Action", "Drama"}}}));
    // The title and coverImage given here replace the default objects whole, so no english, romaji
    // or extraLarge is left and the fallbacks come into play.
    anilist.add_media(anilistMedia(2, "x", {{"title", json::object{{"native", "ネイティブ"}}},
                                            {"coverImage", json::object{{"large", "https://img.example/l.jpg"}}},
                                            {"seasonYear", nullptr}, {"averageScore", nullptr}, {"duration", nullptr},
                                            {"description", nullptr}}));
    anilist.add_media(anilistMedia(3, "y", {{"title", json::object{}}, {"coverImage", nullptr}}));
    AniListService service = makeService();
    const std::vector<MediaItem> items = run(service.browseAnime({}));
    ASSERT_EQ(items.size(), 3u);
    const MediaItem& full = items[0];
    EXPECT_EQ(full.title, "Full");
    EXPECT_EQ(full.overview, "Lineone and two") << "tags removed, not replaced by spaces";
    EXPECT_EQ(full.posterPath, "https://img.example/xl/1.jpg");
    EXPECT_EQ(full.backdropPath, "https://img.example/banner.jpg");
    // AniList's average of 80 out of 100 becomes 8.0 out of 10.
    EXPECT_DOUBLE_EQ(full.voteAverage, 8.0);
    // Built from the year alone: the season SPRING does not move the date from 1 January.
    EXPECT_EQ(full.releaseDate, "2020-01-01");
    EXPECT_EQ(full.mediaType, "anilist");
    EXPECT_EQ(full.genreNames, (std::vector<std::string>{"Action", "Drama"}));
    EXPECT_EQ(full.runtime, 24);
    EXPECT_EQ(full.romajiTitle, "Full (romaji)");
    EXPECT_EQ(full.tagline, "Full (romaji)");

    EXPECT_EQ(items[1].title, "ネイティブ");
    EXPECT_EQ(items[1].posterPath, "https://img.example/l.jpg");
    EXPECT_EQ(items[1].backdropPath, "https://img.example/l.jpg") << "the poster stands in for a banner";
    // A missing average reads as 0, whereas a missing year or duration stays unset.
    EXPECT_EQ(items[1].voteAverage, 0);
    EXPECT_FALSE(items[1].releaseDate);
    EXPECT_FALSE(items[1].runtime);
    EXPECT_EQ(items[1].overview, "");
    // The last fallback, when the title object has none of the three names.
    EXPECT_EQ(items[2].title, "Unknown");
    EXPECT_FALSE(items[2].posterPath);
    // The poster would stand in for the banner, but this item has neither.
    EXPECT_FALSE(items[2].backdropPath);

    EXPECT_EQ(cleanAniListHtml(std::nullopt), "");
    // The no-break space counts as whitespace too: together with the space after it, it becomes a
    // single space.
    EXPECT_EQ(cleanAniListHtml(" \t<i>a</i>\u00a0 b\r\n"), "a b");
}

TEST_F(AniListClient, ScoresAreSentInTheUsersFormat) {
    struct Case {
        // On the app's scale of 0 to 10, whatever the user's format is.
        double score;
        const char* format;
        double sent;
    };
    // Scores are held within the scale first: 12 counts as 10 and -3 as 0. For POINT_5, 7.5 / 2 =
    // 3.75 rounds to 4. 0.2 would round to 0 there but is sent as 1, so a small score does not
    // turn into none. POINT_10_DECIMAL has no such floor: 0.04 becomes 0. The format's name is
    // read in any case.
    const Case cases[] = {
        {7.5, "POINT_100", 75}, {7.5, "POINT_10", 8},   {7.5, "POINT_5", 4},  {7.5, "POINT_3", 2},
        {7.5, "POINT_10_DECIMAL", 7.5}, {7.5, "point_100", 75}, {0, "POINT_100", 0}, {0, "POINT_3", 0},
        {0.2, "POINT_5", 1}, {0.2, "POINT_100", 2}, {12, "POINT_10", 10}, {7.46, "POINT_10_DECIMAL", 7.5},
        {-3, "POINT_5", 0}, {0.04, "POINT_10_DECIMAL", 0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(scaleScoreForAnilistFormat(c.score, c.format), c.sent) << c.score << " " << c.format;

    // What goes over the wire, and what the list keeps.
    anilist.add_user("tok", 7, "POINT_100");
    anilist.add_media(anilistMedia(21, "Saved"));
    AniListService service = makeService();
    const AniListMediaEntry saved = run(service.saveMediaListEntry("tok", 21, 3, AniListListStatus::paused, 7.5, "POINT_100"));
    const json::object sent = variablesOf(anilist.requests("save").at(0));
    // Compared as a double, because Boost.JSON does not hold the integer 75 equal to 75.0.
    EXPECT_EQ(sent.at("score"), json::value(75.0));
    EXPECT_EQ(sent.at("status"), "PAUSED");
    EXPECT_EQ(anilist.requests("save").at(0).authorization, "Bearer tok");
    EXPECT_EQ(saved.status, AniListListStatus::paused);
    EXPECT_EQ(saved.progress, 3);
    // The 75 that was sent does not leak back: the returned entry is on the scale of 0 to 10
    // again.
    EXPECT_EQ(saved.score, 7.5);
    EXPECT_EQ(saved.media.title, "Saved");
    run(service.saveMediaListEntry("tok", 21, 4, AniListListStatus::current));
    // The variable is left out altogether and not sent as null, so the call says nothing about the
    // score.
    EXPECT_FALSE(variablesOf(anilist.requests("save").at(1)).contains("score")) << "no score, none sent";
}

TEST_F(AniListClient, TheListCollectionSaveAndDeleteActForTheUser) {
    anilist.add_user("tok", 7, "POINT_5");
    anilist.add_user("other", 8);
    // No total but a next episode, as for a show still running: `episodes` has to stay unset and
    // must not be filled from the 5.
    anilist.add_media(anilistMedia(1, "Airing", {{"episodes", nullptr}, {"nextAiringEpisode", json::object{{"episode", 5}, {"airingAt", 1}, {"timeUntilAiring", 1}}}}));
    anilist.add_media(anilistMedia(2, "Done"));
    anilist.set_entry(7, R"({"mediaId":1,"status":"CURRENT","progress":4,"score":8.5,"repeat":0,"updatedAt":100})");
    anilist.set_entry(7, R"({"mediaId":2,"status":"rewatching","progress":12,"updatedAt":90})");
    // The same anime on another user's list, there to show that the deletion below touches one
    // list only.
    anilist.set_entry(8, R"({"mediaId":2,"status":"PLANNING"})");
    AniListService service = makeService();

    const AniListListCollection collection = run(service.fetchUserAnimeListCollection("tok", 7));
    EXPECT_EQ(collection.scoreFormat, "POINT_5");
    ASSERT_EQ(collection.entries.size(), 2u);
    const AniListMediaEntry& airing = collection.entries[0];
    EXPECT_EQ(airing.mediaId, 1);
    EXPECT_EQ(airing.status, AniListListStatus::current);
    EXPECT_EQ(airing.progress, 4);
    EXPECT_EQ(airing.score, 8.5);
    EXPECT_EQ(airing.updatedAt, 100);
    EXPECT_FALSE(airing.episodes);
    EXPECT_EQ(airing.nextAiringEpisode, 5);
    EXPECT_EQ(airing.media.title, "Airing");
    EXPECT_EQ(collection.entries[1].status, std::nullopt) << "an unknown status text";
    EXPECT_EQ(anilistStatusFromGraphql("completed"), AniListListStatus::completed) << "read in any case";
    EXPECT_EQ(variablesOf(anilist.requests("collection").at(0)).at("userId"), 7);

    // Entries without media are skipped; a missing "lists" reads as empty.
    anilist.script_next("collection", jsonReply(R"({"data":{"MediaListCollection":{"user":null,"lists":[{"entries":[{"id":1,"mediaId":3},{"id":2,"media":{"id":4}},7]},{}]}}})"));
    // Of the reply's entries one has no media, one is a bare number and the second list has no
    // entries at all. What is left is the entry whose media has the id 4.
    const AniListListCollection odd = run(service.fetchUserAnimeListCollection("tok", 7));
    ASSERT_EQ(odd.entries.size(), 1u);
    EXPECT_EQ(odd.entries[0].mediaId, 4) << "the media's id when the entry names none";
    EXPECT_FALSE(odd.scoreFormat);

    // The id comes from the collection read earlier, since deletion goes by the list entry and not
    // by the anime.
    const std::int64_t entryId = collection.entries[1].id;
    EXPECT_TRUE(run(service.deleteMediaListEntry("tok", entryId)));
    EXPECT_EQ(variablesOf(anilist.requests("delete").at(0)).at("id"), entryId) << "the list entry's id, not the media's";
    EXPECT_FALSE(anilist.entry(7, 2));
    EXPECT_TRUE(anilist.entry(8, 2)) << "another user's list is untouched";
    anilist.script_next("delete", jsonReply(R"({"data":{"DeleteMediaListEntry":{"deleted":false}}})"));
    // The reply is well formed and says that nothing was deleted, so the answer is false and not
    // an exception.
    EXPECT_FALSE(run(service.deleteMediaListEntry("tok", entryId)));

    // An id without media is not enough to build an entry from, so it is refused; a null payload
    // below fails with a message of its own.
    anilist.script_next("save", jsonReply(R"({"data":{"SaveMediaListEntry":{"id":5}}})"));
    try {
        run(service.saveMediaListEntry("tok", 2, 1, AniListListStatus::current));
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "AniList returned an invalid saved entry");
    }
    anilist.script_next("save", jsonReply(R"({"data":{"SaveMediaListEntry":null}})"));
    try {
        run(service.saveMediaListEntry("tok", 2, 1, AniListListStatus::current));
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "AniList failed to save the list entry");
    }
}

TEST_F(AniListClient, DetailsFollowTheEpisodeRules) {
    // Malformed members sit beside good ones on purpose: a studio without a name, a bare number, a
    // relation without a type, a null node. They are to be skipped or given a default without
    // costing the rest of the details.
    anilist.add_media(anilistMedia(
        10, "Running",
        {{"idMal", 510}, {"status", "RELEASING"}, {"episodes", nullptr}, {"season", "winter"},
         {"nextAiringEpisode", json::object{{"episode", 8}, {"airingAt", 1700000000}}},
         {"trailer", json::object{{"id", "yt123"}, {"site", nullptr}}},
         {"studios", json::object{{"nodes", json::array{json::object{{"name", "Studio A"}}, json::object{}, 3}}}},
         {"relations", json::object{{"edges", json::array{
              json::object{{"relationType", "SEQUEL"}, {"node", json::parse(anilistMedia(11, "Sequel"))}},
              json::object{{"relationType", "ADAPTATION"}, {"node", json::parse(anilistMedia(12, "Manga", {{"type", "MANGA"}}))}},
              json::object{{"node", json::parse(anilistMedia(13, "Side"))}}}}}},
         {"characters", json::object{{"edges", json::array{
              json::object{{"node", json::object{{"name", json::object{{"full", "Hero"}}}, {"image", json::object{{"medium", "m.jpg"}}}}},
                           {"voiceActors", json::array{json::object{{"name", json::object{{"full", "Actor"}}}}}}},
              json::object{{"node", json::object{}}, {"voiceActors", json::array{}}},
              json::object{{"node", nullptr}}}}}},
         {"recommendations", json::object{{"nodes", json::array{json::object{{"mediaRecommendation", json::parse(anilistMedia(14, "Rec"))}},
                                                              json::object{{"mediaRecommendation", nullptr}}}}}}}));
    anilist.add_media(anilistMedia(20, "Film", {{"format", "MOVIE"}, {"episodes", nullptr}, {"status", "FINISHED"}}));
    anilist.add_media(anilistMedia(
        30, "Streamed",
        {{"episodes", nullptr}, {"status", "FINISHED"},
         {"streamingEpisodes", json::array{json::object{{"title", "Episode 2 - Second"}, {"thumbnail", " https://t/2.jpg "}},
                                           json::object{{"title", "Episode 1 - First"}, {"thumbnail", ""}},
                                           json::object{{"title", "Special"}}}}}));
    AniListService service = makeService();

    const auto running = run(service.getAnimeDetails(10));
    ASSERT_TRUE(running);
    // AniList names no total, but episode 8 airs next, so 7 are out: 8 - 1 = 7.
    EXPECT_EQ(running->animeEpisodes.size(), 7u);
    ASSERT_EQ(running->seasons.size(), 1u);
    EXPECT_EQ(running->seasons[0], (TvSeasonInfo{1, "Season 1", 7}));
    EXPECT_EQ(running->numberOfSeasons, 1);
    EXPECT_EQ(running->animeEpisodes[6].name, "Episode 7");
    // Without a streaming item the episode gets a numbered name and the cover as its still.
    EXPECT_EQ(running->animeEpisodes[6].stillPath, "https://img.example/xl/10.jpg");
    EXPECT_EQ(running->malId, 510);
    EXPECT_EQ(running->season, "WINTER");
    EXPECT_EQ(running->nextAiring, (AnimeNextAiring{8, 1700000000}));
    // The trailer's site is null and reads as YouTube.
    EXPECT_EQ(running->videos, (std::vector<VideoItem>{{"yt123", "YouTube", "Trailer"}}));
    EXPECT_EQ(running->studios, (std::vector<std::string>{"Studio A"}));
    ASSERT_EQ(running->relations.size(), 2u) << "non-anime relations are dropped";
    EXPECT_EQ(running->relations[0].relationType, "SEQUEL");
    // A relation without a type is kept under this default; its media is still an anime.
    EXPECT_EQ(running->relations[1].relationType, "RELATED");
    // Two of three edges: the one with a null node is dropped, while an empty node stays as
    // "Unknown".
    ASSERT_EQ(running->characters.size(), 2u);
    EXPECT_EQ(running->characters[0], (AnimeCharacter{"Hero", "m.jpg", "Actor"}));
    EXPECT_EQ(running->characters[1], (AnimeCharacter{"Unknown", std::nullopt, std::nullopt}));
    ASSERT_EQ(running->recommendations.size(), 1u);
    EXPECT_TRUE(running->cast.empty());

    const auto film = run(service.getAnimeDetails(20));
    ASSERT_TRUE(film);
    ASSERT_EQ(film->animeEpisodes.size(), 1u);
    // A film without a count has one episode, and its season is called "Movie" in place of "Season
    // 1".
    EXPECT_EQ(film->seasons.at(0), (TvSeasonInfo{1, "Movie", 1}));

    const auto streamed = run(service.getAnimeDetails(30));
    ASSERT_TRUE(streamed);
    ASSERT_EQ(streamed->animeEpisodes.size(), 3u) << "the streaming list's length";
    EXPECT_EQ(streamed->animeEpisodes[0].name, "Episode 1 - First") << "by number, not position";
    // The thumbnail is an empty string, which counts as none, so the cover is used.
    EXPECT_EQ(streamed->animeEpisodes[0].stillPath, "https://img.example/xl/30.jpg");
    EXPECT_EQ(streamed->animeEpisodes[1].name, "Episode 2 - Second");
    // The spaces around the thumbnail's address in the reply are trimmed.
    EXPECT_EQ(streamed->animeEpisodes[1].stillPath, "https://t/2.jpg");
    EXPECT_EQ(streamed->animeEpisodes[2].name, "Special") << "an unnumbered item at its position";

    EXPECT_FALSE(run(service.getAnimeDetails(99))) << "an error reply";
    // Valid JSON but an array, not an object: it gives no details, as an error reply does, and
    // does not throw.
    anilist.script_next("details", jsonReply("[1]"));
    EXPECT_FALSE(run(service.getAnimeDetails(10))) << "a reply of the wrong shape";
}

TEST_F(AniListClient, IdLookupsNeverFail) {
    anilist.add_media(anilistMedia(40, "Frieren", {{"idMal", 52991}}));
    anilist.add_media(anilistMedia(41, "Nameless"));
    AniListService service = makeService();
    const AniListIds ids = run(service.findAniListIdsByTitle("  frieren \n"));
    EXPECT_EQ(ids.anilistId, 40);
    EXPECT_EQ(ids.malId, 52991);
    EXPECT_EQ(variablesOf(anilist.requests("ids").at(0)).at("search"), "frieren") << "trimmed";
    // The anime is found but has no idMal, so this lookup is empty while the next one still yields
    // its AniList id.
    EXPECT_EQ(run(service.findMalIdByTitle("Nameless")), std::nullopt);
    EXPECT_EQ(run(service.findAniListIdsByTitle("Nameless")).anilistId, 41);
    EXPECT_FALSE(run(service.findAniListIdsByTitle("nothing like it")).anilistId);
    // The 429 is retried and the retry meets a 503. The lookup answers with no id where the other
    // reads would throw.
    anilist.script_next("ids", AniListStandIn::rate_limited(60));
    anilist.script_next("ids", Reply::text("down", 503));
    EXPECT_FALSE(run(service.findMalIdByTitle("Frieren")));

    anilist.clear_log();
    // Blank means empty after trimming, so tabs and line breaks count as well.
    for (const char* blank : {"", "   ", "\t\n"}) EXPECT_FALSE(run(service.findAniListIdsByTitle(blank)).anilistId);
    EXPECT_TRUE(anilist.requests().empty()) << "blank titles send nothing";
}

TEST_F(AniListClient, AiringRowsAreAnimeForAdultsNotWithNumbers) {
    // Each row departs from the kept one in a single point, so a wrong result shows which check
    // let it through or held it back.
    const std::string adult = anilistMedia(2, "Adult", {{"isAdult", true}});
    const std::string manga = anilistMedia(3, "Manga", {{"type", "MANGA"}});
    const std::string untyped = anilistMedia(4, "Untyped", {{"type", nullptr}});
    anilist.add_airing(R"({"episode":3,"airingAt":1500,"media":)" + anilistMedia(1, "Kept", {{"isAdult", false}}) + "}");
    anilist.add_airing(R"({"episode":3,"airingAt":1500,"media":)" + adult + "}");
    anilist.add_airing(R"({"episode":3,"airingAt":1500,"media":)" + manga + "}");
    anilist.add_airing(R"({"episode":3,"airingAt":1500,"media":)" + untyped + "}");
    // The episode is the text "3" and not a number, and the row is dropped without conversion.
    anilist.add_airing(R"({"episode":"3","airingAt":1500,"media":)" + anilistMedia(5, "Texty") + "}");
    anilist.add_airing(R"({"episode":3,"airingAt":1500,"media":null})");
    // Airs at 9000, past the end of the window asked for, 1000 to 2000.
    anilist.add_airing(R"({"episode":3,"airingAt":9000,"media":)" + anilistMedia(6, "Later") + "}");
    AniListService service = makeService();
    const auto rows = run(service.getAiringSchedule(1000, 2000, 2));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].media.title, "Kept");
    // A null type is let through: a row is dropped for naming another type, not for naming none.
    EXPECT_EQ(rows[1].media.title, "Untyped");
    const json::object sent = variablesOf(anilist.requests("airing").at(0));
    EXPECT_EQ(json::value(sent), json::parse(R"({"page":2,"perPage":50,"start":1000,"end":2000})"));

    anilist.script_next("airing", jsonReply(R"({"data":null,"errors":null})"));
    EXPECT_TRUE(run(service.getAiringSchedule(0, 1)).empty()) << "null errors and no data: an empty page";
    anilist.script_next("airing", jsonReply(R"({"data":{},"errors":{"x":1}})"));
    // Errors that are present but not a list still make the reply a failure, unlike the null just
    // before.
    EXPECT_THROW(run(service.getAiringSchedule(0, 1)), std::runtime_error);
}

TEST_F(AniListClient, ACancelledReadSurfacesTheClientsCancellation) {
    AniListService service = makeService();
    const int hold = anilist.hold_next("search");
    auto token = CancelToken::create();
    auto searching = service.searchAnime("x", token);
    ASSERT_TRUE(waitUntil([&] { return anilist.held() == 1; }));
    token->cancel("gone");
    try {
        run(std::move(searching));
        ADD_FAILURE() << "no failure";
    } catch (const ApiException& e) {
        // The client's own exception arrives unchanged, so callers can tell a cancellation from a
        // failed read.
        EXPECT_EQ(e.kind(), ApiErrorKind::cancel);
    }
    anilist.release(hold);
}

// The eight documents as sent, checked by graphql-js (Debian's node-graphql) against the part of
// AniList's schema they use, variables coerced to their declared types.
TEST_F(AniListClient, TheDocumentsSentValidateAgainstAniListsSchema) {
    anilist.add_user("tok", 7, "POINT_100");
    anilist.add_media(anilistMedia(1, "One", {{"idMal", 5}}));
    anilist.set_entry(7, R"({"mediaId":1,"status":"CURRENT","progress":1})");
    AniListService service = makeService();
    // Sets every filter, so that the browse variables are checked at their fullest.
    AniListBrowseQuery browse;
    browse.genre = "Action";
    browse.season = "fall";
    browse.seasonYear = 2020;
    browse.format = "TV";
    run(service.browseAnime(browse));
    run(service.searchAnime("One"));
    run(service.getAiringSchedule(0, 604800));
    run(service.getAnimeDetails(1));
    run(service.findAniListIdsByTitle("One"));
    // Read before the deletion, which needs the list entry's id.
    const AniListListCollection collection = run(service.fetchUserAnimeListCollection("tok", 7));
    // Passes a score and its format, because the score variable is left out otherwise and its type
    // would go unchecked.
    run(service.saveMediaListEntry("tok", 1, 2, AniListListStatus::repeating, 7.5, "POINT_100"));
    run(service.deleteMediaListEntry("tok", collection.entries.at(0).id));

    json::array sent;
    std::set<std::string> operations;
    for (const auto& r : anilist.requests()) {
        operations.insert(r.operation);
        sent.push_back(json::object{{"operation", r.operation}, {"query", r.query}, {"variables", json::parse(r.variables)}});
    }
    // Distinct names, so a call that sent nothing, or the wrong operation, is noticed before the
    // validator runs.
    EXPECT_EQ(operations.size(), 8u);
    const QString requestsFile = dir.path() + "/requests.json";
    QFile file(requestsFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(json::serialize(sent)));
    // Closed before the validator starts, so that the buffered text is on disk for the other
    // process.
    file.close();

    // Some systems install Node.js under the name `nodejs`, which is tried when no `node` is on
    // the path.
    const QString node = QStandardPaths::findExecutable("node").isEmpty() ? QStringLiteral("nodejs") : QStringLiteral("node");
    // ZELVIK_SOURCE_DIR has to be defined as a string literal, as it is joined to the next literal
    // at compile time.
    const QString folder = QStringLiteral(ZELVIK_SOURCE_DIR "/app/tests/anilist/graphql/");
    QProcess validator;
    validator.start(node, {folder + "validate_documents.js", folder + "anilist_schema.graphql", requestsFile});
    // Also false when the program cannot be started or takes more than 60 s; errorString tells
    // which.
    ASSERT_TRUE(validator.waitForFinished(60000)) << validator.errorString().toStdString();
    EXPECT_EQ(validator.exitCode(), 0) << validator.readAllStandardError().toStdString();
    // The exit code alone would accept a run that checked too few documents, so the count is read
    // from the output too.
    EXPECT_TRUE(validator.readAllStandardOutput().contains("8 documents checked, 0 failed"));
}

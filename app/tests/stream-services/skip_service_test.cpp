#include "storage_fixture.hpp"

#include "core/api/api_client_factory.hpp"
#include "core/services/skip_service.hpp"
#include "zelvik/testkit/service_stand_ins.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zelvik::app {
namespace {

using std::chrono::milliseconds;
using testing::run;
using testkit::AniSkipStandIn;
using testkit::IntroDbStandIn;
using Intervals = std::vector<SkipInterval>;

// Replaces waiting and randomness in the retry logic, so repeated requests follow at once and the
// tests stay fast and repeatable.
RetryHooks instantRetries() {
    RetryHooks hooks;
    hooks.wait = [](milliseconds) -> QCoro::Task<> { co_return; };
    hooks.random = [](int) { return 0; };
    return hooks;
}

SkipInterval at(double startSeconds, double endSeconds, const char* label) {
    // Rounds instead of truncating: a product such as 175.9 * 1000 may land just below the whole
    // number in floating point, and a cut would lose a millisecond.
    return {milliseconds(std::llround(startSeconds * 1000)), milliseconds(std::llround(endSeconds * 1000)), label};
}

TEST(SkipService, ReadsIntroDatabaseReplies) {
    IntroDbStandIn introDb;
    // Nothing is expected to listen on port 1, so a request sent to the wrong service fails
    // instead of reaching a real one.
    SkipService service(introDb.base_url(), "http://127.0.0.1:1", instantRetries());
    struct Row {
        const char* reply;
        Intervals expected;
    };
    // The unit comes from the key and is chosen for each bound separately: start_ms 30 with end 95
    // means 0.03 s to 95 s. A segment without a type counts as an intro, numbers may arrive as
    // strings, and results are ordered by start time whatever the order in the reply.
    const Row rows[] = {
        {R"({"intro": {"start": 30, "end": 95}})", {at(30, 95, "Intro")}},
        {R"({"intro": {"start_ms": 30000, "end_ms": 95000}})", {at(30, 95, "Intro")}},
        {R"({"intro": {"start_ms": 30, "end": 95}})", {at(0.03, 95, "Intro")}},
        // Seconds stay seconds whatever their size: credits at 5400 s are not 5.4 s.
        {R"({"segments": [{"segment_type": "end_credits", "start": 5400, "end": 5520}]})",
         {at(5400, 5520, "Credits")}},
        {R"({"segments": [{"type": "Credit roll", "start": 1300, "end": 1400.5}]})", {at(1300, 1400.5, "Credits")}},
        {R"({"segments": [{"type": "RECAP", "startTime": "10.5", "endTime": "20"}, {"type": "outro", "start": 1, "end": 2},
             {"start": 3, "end": 4}]})",
         {at(1, 2, "Outro"), at(3, 4, "Intro"), at(10.5, 20, "Recap")}},
        {R"({"credits": [{"start": 100, "end": 120}, {"start": 50, "end": 60}], "preview": {"start": 130, "end": 140},
             "recap": {"start": 0, "end": 10}, "outro": {"start": 121, "end": 125}})",
         {at(0, 10, "Recap"), at(50, 60, "Credits"), at(100, 120, "Credits"), at(121, 125, "Outro"),
          at(130, 140, "Preview")}},
        {R"({"data": [{"intro": {"start": 5, "end": 6}}, "x", {"recap": {"start": 1, "end": 2}}]})",
         {at(1, 2, "Recap"), at(5, 6, "Intro")}},
        // Dropped: an end not after its start, a first present key that reads as none, huge and
        // non-numeric values.
        {R"({"intro": {"start": 95, "end": 95}, "recap": {"start_ms": null, "start": 1, "end": 2},
             "credits": {"start": 1e300, "end": 1e301}, "outro": {"start": "soon", "end": 9}})",
         {}},
        // Malformed anywhere: nothing at all, never a partial list.
        {R"({"intro": {"start": 1, "end": 2}, "segments": {"start": 3, "end": 4}})", {}},
        {R"({"intro": {"start": 1, "end": 2}, "segments": [{"type": 7, "start": 3, "end": 4}]})", {}},
        {R"(not json)", {}},
        {R"("a string")", {}},
    };
    for (const Row& row : rows) {
        // Each row replaces the reply for the same id while the service object stays, so the
        // service has to ask again each time instead of reusing an earlier answer.
        introDb.set_media(42, row.reply);
        EXPECT_EQ(run(service.getTmdbSkipTimes(42, std::nullopt, std::nullopt)), row.expected) << row.reply;
    }
    // Without a season and an episode the query carries only the id; the next test shows the
    // longer form.
    EXPECT_EQ(introDb.origin().requests("/v2/media").back().target, "/v2/media?tmdb_id=42");
    EXPECT_TRUE(run(service.getTmdbSkipTimes(43, std::nullopt, std::nullopt)).empty());  // 404
}

TEST(SkipService, KeepsOnlyTheAskedEpisodeOfAListReply) {
    IntroDbStandIn introDb;
    SkipService service(introDb.base_url(), "http://127.0.0.1:1", instantRetries());
    introDb.set_episode(7, 2, 5, R"([
        {"season": 1, "episode": 5, "intro": {"start": 1, "end": 2}},
        {"season": 2, "episode": 5, "intro": {"start": 3, "end": 4}},
        {"intro": {"start": 5, "end": 6}}])");
    // The entry for season 1 is left out, while the one that names no episode at all is kept as
    // applying to the one asked for.
    EXPECT_EQ(run(service.getTmdbSkipTimes(7, 2, 5)), (Intervals{at(3, 4, "Intro"), at(5, 6, "Intro")}));
    EXPECT_EQ(introDb.origin().requests("/v2/media").back().target, "/v2/media?tmdb_id=7&season=2&episode=5");
    // A season sent as a string gives no interval, even though it spells the right number.
    introDb.set_episode(7, 2, 6, R"([{"season": "2", "episode": 6, "intro": {"start": 3, "end": 4}}])");
    EXPECT_TRUE(run(service.getTmdbSkipTimes(7, 2, 6)).empty());
}

TEST(SkipService, RepeatsTransientFailuresByTheFactorysRule) {
    IntroDbStandIn introDb;
    SkipService service(introDb.base_url(), "http://127.0.0.1:1", instantRetries());
    // The replies are served in order, so the first attempt gets a 503 and the second the real
    // data. Exactly two requests prove that it was repeated once and not again after the success.
    introDb.origin().script("/v2/media", {testkit::Reply::text("busy", 503),
                                          testkit::Reply::text(R"({"intro": {"start": 1, "end": 2}})", 200,
                                                               "application/json")});
    EXPECT_EQ(run(service.getTmdbSkipTimes(1, std::nullopt, std::nullopt)), (Intervals{at(1, 2, "Intro")}));
    const auto requests = introDb.origin().requests("/v2/media");
    ASSERT_EQ(requests.size(), 2u);
    // Headers are looked at on the first attempt, the one made before any retry.
    EXPECT_EQ(requests[0].header("user-agent"), SkipService::kUserAgent);
    EXPECT_EQ(requests[0].header("accept"), "application/json");
}

TEST(SkipService, ReadsAniSkipReplies) {
    AniSkipStandIn aniSkip;
    SkipService service("http://127.0.0.1:1", aniSkip.base_url(), instantRetries());
    // The entries are out of order on purpose, and the last one ends before it starts. Four of the
    // five remain, sorted by start, and mixed-ed is labelled like a plain ending.
    aniSkip.set_skip_times(21, 3, {{"ed", 1300, 1390}, {"op", 85.4, 175.9}, {"mixed-ed", 1200, 1250},
                                   {"recap", 0, 20}, {"op", 500, 400}});
    EXPECT_EQ(run(service.getAnimeSkipTimes(21, 3)),
              (Intervals{at(0, 20, "Recap"), at(85.4, 175.9, "Opening"), at(1200, 1250, "Ending"),
                         at(1300, 1390, "Ending")}));
    // The types are sent as repeated parameters in a fixed order, and this comparison covers the
    // whole target, so changing that order breaks the test.
    EXPECT_EQ(aniSkip.origin().requests().back().target,
              "/v2/skip-times/21/3?types=op&types=ed&types=recap&types=mixed-op&types=mixed-ed&episodeLength=0");
    EXPECT_TRUE(run(service.getAnimeSkipTimes(21, 4)).empty());  // 404, found false

    struct Row {
        const char* reply;
        Intervals expected;
    };
    // An entry lacking its interval or end time is skipped and the rest is kept, but a value of
    // the wrong type empties the whole result, even after a good entry. Unlike the other service,
    // "3" as a string is not accepted here. A missing skipType reads as an opening.
    const Row rows[] = {
        {R"({"found": false, "results": [{"interval": {"startTime": 1, "endTime": 2}}]})", {}},
        {R"({"found": true})", {}},
        {R"({"found": true, "results": [{"skipType": "op"}, {"interval": {"startTime": 1}},
             {"interval": {"startTime": 1, "endTime": 2}}]})",
         {at(1, 2, "Opening")}},
        {R"({"found": true, "results": [{"interval": {"startTime": 1, "endTime": 2}},
             {"interval": {"startTime": "3", "endTime": 4}}]})",
         {}},
        {R"({"found": true, "results": [{"interval": "1-2"}]})", {}},
        {R"({"found": true, "results": {"interval": {"startTime": 1, "endTime": 2}}})", {}},
    };
    for (const Row& row : rows) {
        aniSkip.set_body(30, 1, row.reply);
        EXPECT_EQ(run(service.getAnimeSkipTimes(30, 1)), row.expected) << row.reply;
    }
}

TEST(SkipInterval, EqualityAndHash) {
    // Two equal intervals collapse into one, while the third has the same times but another label
    // and stays, so the label has to count in equality.
    std::unordered_set<SkipInterval> set{at(1, 2, "Intro"), at(1, 2, "Intro"), at(1, 2, "Recap")};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace zelvik::app

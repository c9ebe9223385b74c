// The AniList scrobble trigger: the watched marks, one scrobble per episode, one title lookup per
// tracker, a failed scrobble tried again, and nothing sent once scrobbling was switched off.
#include "features/player/shared/anilist_scrobbler.hpp"

#include "core/models/media_item.hpp"
#include "pipeline_fixture.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

// Stands in for the title lookup and the scrobble call, and counts both. The callbacks capture
// this object, so it must outlive every report that uses them.
struct Scripted {
    int lookups = 0, scrobbles = 0;
    std::optional<std::int64_t> foundId = 21;
    bool failScrobble = false;
    // Holds "id:episode" for scrobbles that went through, while the scrobbles counter includes
    // failed attempts too.
    std::vector<std::string> sent;

    AnilistScrobbleTracker::IdLookup lookup() {
        return [this] {
            ++lookups;
            // The count rises at once but the answer takes 5 ms, which leaves a report suspended
            // long enough for a second one to arrive.
            return afterDelay(foundId, 5ms);
        };
    }
    AnilistScrobbleTracker::ScrobbleAction action() {
        // The lambda isn't a coroutine itself: it counts when called and hands back a task. A
        // scripted failure therefore appears when the tracker awaits that task, and nothing is
        // added to sent.
        return [this](std::int64_t id, std::int64_t episode, std::optional<std::int64_t>) -> QCoro::Task<> {
            ++scrobbles;
            if (failScrobble) return failingAfter<void>(0ms);
            sent.push_back(std::to_string(id) + ":" + std::to_string(episode));
            return pause(0ms);
        };
    }
};

// For 24 minutes, 1,440,000 ms, the mark is 85%, or 1,224,000. For 60,000 ms it is 45,000, which
// is 15 s before the end and earlier than 85%, or 51,000. At 100,000 ms both fall on 85,000. Each
// mark is tested with the millisecond before it.
TEST(AnilistScrobbleTest, TheEarlierMarkAppliesAndShortOrEmptyReportsNever) {
    struct Case {
        std::int64_t duration, episode, position;
        bool scrobbles;
    };
    const std::int64_t min24 = 24 * 60000;
    for (const auto& c : std::vector<Case>{{min24, 1, 1224000, true},
                                           {min24, 1, 1223999, false},
                                           {60000, 1, 45000, true},
                                           {60000, 1, 44999, false},
                                           {100000, 1, 85000, true},
                                           {100000, 1, 84999, false},
                                           {10000, 1, 10000, false},
                                           {min24, 0, min24, false},
                                           {min24, 1, 0, false}}) {
        Scripted s;
        // A new tracker for each case, since most use episode 1 and a tracker refuses an episode
        // it has already scrobbled.
        AnilistScrobbleTracker tracker(7);
        EXPECT_EQ(run(tracker.maybeScrobble(c.duration, c.episode, s.action(), c.position, s.lookup(), 12)), c.scrobbles)
            << c.duration << " " << c.position;
    }
}

TEST(AnilistScrobbleTest, OncePerEpisodeRetriedAfterAFailureAndOneLookupPerTracker) {
    Scripted s;
    MediaItem tmdb;
    tmdb.mediaType = "tv";
    // The id of a "tv" item isn't taken as an AniList id, so the first report has to look the
    // title up.
    auto tracker = AnilistScrobbleTracker::forMedia(&tmdb);
    EXPECT_TRUE(run(tracker.maybeScrobble(60000, 3, s.action(), 59000, s.lookup(), std::nullopt)));
    EXPECT_FALSE(run(tracker.maybeScrobble(60000, 3, s.action(), 59500, s.lookup(), std::nullopt)));
    EXPECT_EQ(s.sent, (std::vector<std::string>{"21:3"}));
    EXPECT_EQ(s.lookups, 1);

    // A failed scrobble is reported as false, not thrown, and leaves the episode unmarked. The
    // same report for episode 4 then succeeds, using the id found earlier.
    s.failScrobble = true;
    EXPECT_FALSE(run(tracker.maybeScrobble(60000, 4, s.action(), 59000, s.lookup(), std::nullopt)));
    s.failScrobble = false;
    EXPECT_TRUE(run(tracker.maybeScrobble(60000, 4, s.action(), 59000, s.lookup(), std::nullopt)));
    EXPECT_EQ(s.lookups, 1);

    // Nothing found: no later report of this tracker looks again.
    Scripted none;
    // An empty answer is remembered like a found id, so episode 2 is turned down without a second
    // lookup.
    none.foundId = std::nullopt;
    AnilistScrobbleTracker unknown;
    EXPECT_FALSE(run(unknown.maybeScrobble(60000, 1, none.action(), 59000, none.lookup(), std::nullopt)));
    EXPECT_FALSE(run(unknown.maybeScrobble(60000, 2, none.action(), 59000, none.lookup(), std::nullopt)));
    EXPECT_EQ(none.lookups, 1);
    EXPECT_EQ(none.scrobbles, 0);

    // An item of type "anilist" already carries the AniList id, so the tracker takes it over
    // directly.
    MediaItem anilist;
    anilist.mediaType = "anilist";
    anilist.id = 99;
    EXPECT_EQ(AnilistScrobbleTracker::forMedia(&anilist).anilistId(), 99);
}

TEST(AnilistScrobbleTest, ABusyTrackerAnswersFalseToASecondReport) {
    Scripted s;
    AnilistScrobbleTracker tracker;
    // A QCoro task starts running when it is created, so this report is already waiting in its
    // lookup when the next one comes.
    auto first = tracker.maybeScrobble(60000, 1, s.action(), 59000, s.lookup(), std::nullopt);
    // A different episode, so the refusal comes from the busy tracker and not from the rule of one
    // scrobble per episode.
    EXPECT_FALSE(run(tracker.maybeScrobble(60000, 2, s.action(), 59000, s.lookup(), std::nullopt)));
    EXPECT_TRUE(run(std::move(first)));
    EXPECT_EQ(s.lookups, 1);
}

TEST(AnilistScrobbleTest, SwitchedOffOrUnlinkedSendsNothingEvenDuringTheLookup) {
    Scripted s;
    bool on = true, linked = true;
    AnilistScrobbleServices services;
    // Both switches are read through references, so the test can flip them between reports and
    // even in the middle of one.
    services.autoScrobbleOn = [&] { return on; };
    services.linked = [&] { return linked; };
    services.findAniListId = [&](std::string title) {
        EXPECT_EQ(title, "Frieren");
        ++s.lookups;
        // The report passed its first check while linked, so only a second check after the lookup
        // can stop the scrobble.
        linked = false;  // unlinked while the lookup runs
        return afterDelay<std::optional<std::int64_t>>(21, 5ms);
    };
    services.scrobbleEpisode = [&](std::int64_t episode, std::int64_t id, std::optional<std::int64_t> total) {
        s.sent.push_back(std::to_string(id) + ":" + std::to_string(episode) + "/" + std::to_string(total.value_or(0)));
        return pause(0ms);
    };
    AnilistScrobbleTracker tracker;
    EXPECT_FALSE(run(scrobbleAnimePlayback(services, 60000, 1, 59000, "Frieren", 28, tracker)));
    EXPECT_TRUE(s.sent.empty());
    linked = true;
    // The id found during the stopped report was kept. A second lookup would unlink again and this
    // scrobble would not be sent.
    EXPECT_TRUE(run(scrobbleAnimePlayback(services, 60000, 1, 59000, "Frieren", 28, tracker)));
    EXPECT_EQ(s.sent, (std::vector<std::string>{"21:1/28"}));
    on = false;
    // Episode 2 hasn't been scrobbled yet, so the switch alone is what turns it down.
    EXPECT_FALSE(run(scrobbleAnimePlayback(services, 60000, 2, 59000, "Frieren", 28, tracker)));
    EXPECT_EQ(s.lookups, 1);
}

}  // namespace
}  // namespace zelvik::app::testing

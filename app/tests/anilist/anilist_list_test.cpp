// The AniList list holder against the GraphQL stand-in: the advance rule, optimistic scrobbles
// and edits, the scrobble queue and its drain, refreshes and the link's changes.
#include "core/anilist/anilist_list_provider.hpp"

#include "anilist_fixture.hpp"

#include <gtest/gtest.h>

using namespace zelvik::app;
using namespace zelvik::app::testing;
using zelvik::testkit::AniListStandIn;
using zelvik::testkit::Reply;
namespace json = boost::json;
using S = AniListListStatus;

namespace {

// `episodes` is the entry's own count, which the advance rule falls back on when the caller gives
// no total.
AniListMediaEntry entryOf(std::optional<S> status, std::optional<std::int64_t> progress,
                          std::optional<std::int64_t> episodes = std::nullopt) {
    AniListMediaEntry e;
    e.mediaId = 1;
    e.status = status;
    e.progress = progress;
    e.episodes = episodes;
    return e;
}

// The transient failure of these tests: a scrobble answered with it is queued, an edit keeps its
// local value, and neither rolls back.
Reply unavailable() { return Reply::text(R"({"errors":[{"message":"Service Unavailable","status":503}]})", 503, "application/json"); }

class AniListList : public AniListTest {
protected:
    std::unique_ptr<AniListService> service;
    AniListAuthState link;
    std::unique_ptr<AnilistListNotifier> list;

    // Leaves the list unbuilt. Building it with a link starts the load and then the drain, so a
    // test first puts its entries, stored queue, scripted replies and holds in place.
    void SetUp() override {
        open();
        service = std::make_unique<AniListService>(makeService());
        anilist.add_user("tok-7", 7, "POINT_10_DECIMAL");
        anilist.add_user("tok-8", 8, "POINT_100");
        for (int id : {1, 2, 3}) anilist.add_media(anilistMedia(id, "Show " + std::to_string(id)));
    }
    // The list goes first because it was built on the service and the storage, and its work may
    // still refer to them.
    void TearDown() override {
        list.reset();
        service.reset();
        storage.reset();
    }
    static AniListAuthState linkOf(const std::string& token, std::int64_t viewer, std::optional<std::string> format = std::nullopt) {
        AniListAuthState s;
        s.viewer = AniListViewer{viewer, "Viewer " + std::to_string(viewer), std::nullopt, std::move(format)};
        s.accessToken = token;
        return s;
    }
    // The holder as the container builds it, over `link`.
    void makeList() {
        // The callback reads `link` at the time of the call, so a changed link is seen without
        // building the list again.
        list = std::make_unique<AnilistListNotifier>(*service, *storage, [this] { return link; });
    }
    // Swaps the link before telling the list, so that the callback given in makeList and the
    // `next` argument agree while the change is handled.
    void changeLink(AniListAuthState next) {
        AniListAuthState previous = std::exchange(link, std::move(next));
        list->handleAuthChange(&previous, link);
    }
    void linkedAndLoaded(const std::string& token = "tok-7", std::int64_t viewer = 7) {
        link = linkOf(token, viewer);
        makeList();
        // Waits for the end of loading as well as the fetch time, so a test starts from a settled
        // list.
        ASSERT_TRUE(waitUntil([&] { return list->state().lastFetchedAt.has_value() && !list->isLoading(); }));
    }
    std::vector<PendingScrobble> queue() { return list->storedQueue(); }
    std::size_t saves() const { return anilist.requests("save").size(); }
    json::object savedVariables(std::size_t i) const { return variablesOf(anilist.requests("save").at(i)); }
};

}  // namespace

TEST(AniListAdvanceRule, MovesAnEntryForwardOnlyWhenItNeedsTo) {
    struct Case {
        const char* name;
        std::optional<AniListMediaEntry> entry;
        std::int64_t episode;
        std::optional<std::int64_t> total;
        // nullopt means that the entry stays as it is and nothing would need sending.
        std::optional<std::pair<std::int64_t, S>> expected;
    };
    // Worked cases: episode 15 of 12 is cut to 12, which reaches the end and so completes. With no
    // total given, the paused entry's own count of 4 is used, and episode 4 completes it. A
    // repeating entry may go back from 10 to 2 and stays repeating even at 12 of 12, while a
    // completed entry at 12 ignores episode 5.
    const Case cases[] = {
        {"no entry", std::nullopt, 1, 12, std::pair{1, S::current}},
        {"planning to the end", entryOf(S::planning, 0), 3, 3, std::pair{3, S::completed}},
        {"completed ahead", entryOf(S::completed, 12), 5, std::nullopt, std::nullopt},
        {"current at the episode", entryOf(S::current, 5), 5, 12, std::nullopt},
        {"repeating back", entryOf(S::repeating, 10), 2, std::nullopt, std::pair{2, S::repeating}},
        {"repeating to the end", entryOf(S::repeating, 10), 12, 12, std::pair{12, S::repeating}},
        {"no total anywhere", entryOf(S::current, 4), 9, std::nullopt, std::pair{9, S::current}},
        {"a total of 0 is ignored", entryOf(S::current, 4), 9, 0, std::pair{9, S::current}},
        {"past the total", std::nullopt, 15, 12, std::pair{12, S::completed}},
        {"the entry's count", entryOf(S::paused, 2, 4), 4, std::nullopt, std::pair{4, S::completed}},
        {"dropped comes back", entryOf(S::dropped, 1), 2, 10, std::pair{2, S::current}},
        {"no status", entryOf(std::nullopt, std::nullopt), 1, std::nullopt, std::pair{1, S::current}},
        {"completed rewatched past its progress", entryOf(S::completed, 3), 5, 12, std::pair{5, S::completed}},
    };
    for (const Case& c : cases) {
        const auto advance = anilistAdvance(c.episode, c.total, c.entry ? &*c.entry : nullptr);
        // Presence is compared first and fatally, because the lines below dereference `expected`
        // whenever there is an advance.
        ASSERT_EQ(advance.has_value(), c.expected.has_value()) << c.name;
        if (!advance) continue;
        EXPECT_EQ(advance->progress, c.expected->first) << c.name;
        EXPECT_EQ(advance->status, c.expected->second) << c.name;
    }
}

TEST_F(AniListList, AScrobbleShowsAtOnceAndTakesAniListsAnswer) {
    linkedAndLoaded();
    // Connected after the load has settled, so the first recorded state is the scrobble's own and
    // not one of the load's.
    std::vector<AniListListState> published;
    QObject::connect(list.get(), &AnilistListNotifier::stateChanged,
                     [&](const AniListListState&, const AniListListState& next) { published.push_back(next); });
    // A QCoro task starts running when it is called, up to its first suspension. The local state
    // is therefore expected before the event loop has run at all.
    auto scrobbling = list->scrobbleEpisode(1, 2, 12);
    ASSERT_FALSE(published.empty()) << "published before AniList answers";
    // Read to the end before the task is run: a later push_back could move the recorded states
    // that this pointer was taken from.
    const AniListMediaEntry* placeholder = published.front().entryFor(2);
    ASSERT_TRUE(placeholder);
    // Id 0 marks an entry that AniList has not confirmed. The title is empty too, as the scrobble
    // call passes nothing but numbers.
    EXPECT_EQ(placeholder->id, 0);
    EXPECT_EQ(placeholder->progress, 1);
    EXPECT_EQ(placeholder->status, S::current);
    EXPECT_EQ(placeholder->media.title, "");
    // The test clock counts milliseconds, an entry's updatedAt seconds.
    EXPECT_EQ(placeholder->updatedAt, nowMs / 1000);
    run(std::move(scrobbling));
    const auto saved = list->entryFor(2);
    ASSERT_TRUE(saved);
    EXPECT_GT(saved->id, 0);
    EXPECT_EQ(saved->media.title, "Show 2");
    EXPECT_EQ(savedVariables(0), json::parse(R"({"mediaId":2,"status":"CURRENT","progress":1})"));

    // Nothing to move: nothing sent. Unlinked or episode 0: nothing either.
    run(list->scrobbleEpisode(1, 2, 12));
    run(list->scrobbleEpisode(0, 3, 12));
    EXPECT_EQ(saves(), 1u);
}

TEST_F(AniListList, TransientFailuresQueueAndHardOnesRollBack) {
    anilist.set_entry(7, R"({"mediaId":1,"status":"CURRENT","progress":2})");
    linkedAndLoaded();

    anilist.script_next("save", unavailable());
    run(list->scrobbleEpisode(3, 1, 12));
    EXPECT_EQ(list->entryFor(1)->progress, 3) << "kept locally";
    ASSERT_EQ(queue().size(), 1u);
    // In order: anime, episode, total, time queued and attempts. The failed direct send does not
    // count as an attempt, so the last is 0.
    EXPECT_EQ(queue()[0], (PendingScrobble{1, 3, 12, nowMs, 0}));
    // The stored form is pinned key by key, since queued items are read back from it by a later
    // list.
    EXPECT_EQ(json::value(storage->getAnilistScrobbleQueue().at(0)),
              json::parse(R"({"mediaId":1,"episodeNumber":3,"totalEpisodes":12,"queuedAt":)" + std::to_string(nowMs) +
                          R"(,"attempts":0})"));
    nowMs += 1000;
    // Two replies for one save: the 429 is waited out and retried, and the retry then meets the
    // 503 that queues the scrobble.
    anilist.script_next("save", AniListStandIn::rate_limited(60));
    anilist.script_next("save", unavailable());
    run(list->scrobbleEpisode(4, 1, std::nullopt));
    ASSERT_EQ(queue().size(), 1u) << "one item per anime, the newest";
    EXPECT_EQ(queue()[0].episodeNumber, 4);
    EXPECT_EQ(queue()[0].totalEpisodes, 12) << "no total given: the entry's count";

    // A rejected token: the placeholder goes, the earlier entry comes back, nothing is queued.
    anilist.script_next("save", Reply::text(R"({"errors":[{"message":"Invalid token","status":400}]})", 400, "application/json"));
    run(list->scrobbleEpisode(1, 3, 12));
    EXPECT_FALSE(list->entryFor(3));
    anilist.script_next("save", Reply::text("{}", 401, "application/json"));
    run(list->scrobbleEpisode(9, 1, 12));
    // The entry before is the local one at 4, although AniList itself still has 2: a rollback
    // restores the state before the call and does not reload.
    EXPECT_EQ(list->entryFor(1)->progress, 4) << "rolled back to the entry before";
    EXPECT_EQ(queue().size(), 1u);
}

TEST_F(AniListList, TheDrainSendsWhatIsStillNeededAndKeepsWhatFails) {
    anilist.set_entry(7, R"({"mediaId":1,"status":"CURRENT","progress":6})");
    // Stored before the list exists, because the drain follows its first load. Anime 1 is queued
    // for episode 5 but already at 6, anime 2 will fail, anime 3 will pass, and the last item is
    // malformed and is gone after the drain.
    run(storage->setAnilistScrobbleQueue({PendingScrobble{1, 5, 12, 100, 2}.toMap(), PendingScrobble{2, 3, 12, 200, 0}.toMap(),
                                          PendingScrobble{3, 1, std::nullopt, 300, 4}.toMap(),
                                          json::object{{"mediaId", "x"}, {"episodeNumber", 1}}}));
    anilist.script_next("save", unavailable());  // the first save is anime 2's
    linkedAndLoaded();
    // Two saves for four items: one for anime 2, which fails, and one for anime 3. The failure
    // does not end the drain.
    ASSERT_TRUE(waitUntil([&] { return saves() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return queue().size() == 1; }));
    EXPECT_EQ(queue()[0], (PendingScrobble{2, 3, 12, 200, 1})) << "failed: attempts + 1, in place";
    EXPECT_EQ(variablesOf(anilist.requests("save").at(0)).at("mediaId"), 2) << "anime 1 was past its episode: unsent";
    // Four earlier attempts do not keep the item from being sent, and AniList's answer supplies
    // the title.
    EXPECT_EQ(list->entryFor(3)->progress, 1);
    EXPECT_EQ(list->entryFor(3)->media.title, "Show 3");
}

TEST_F(AniListList, RefreshesStayFreshForFiveMinutesUnlessAScrobbleWaits) {
    linkedAndLoaded();
    EXPECT_EQ(anilist.requests("collection").size(), 1u);
    // 100,000 ms is 100 s, well inside the 300 s for which a fetched list counts as fresh.
    nowMs += 100'000;
    run(list->refresh());
    EXPECT_EQ(anilist.requests("collection").size(), 1u) << "fresh, nothing queued";
    // Written straight to storage, so the list is not told. The next refresh has to look at the
    // stored queue to find a reason to fetch, for the clock has not moved.
    run(storage->setAnilistScrobbleQueue({PendingScrobble{2, 1, 12, 1, 0}.toMap()}));
    run(list->refresh());
    EXPECT_EQ(anilist.requests("collection").size(), 2u);
    EXPECT_TRUE(queue().empty()) << "drained";
    EXPECT_EQ(list->entryFor(2)->progress, 1);
    run(list->refresh(true));
    EXPECT_EQ(anilist.requests("collection").size(), 3u) << "forced";

    anilist.script_next("collection", unavailable());
    run(list->refresh(true));
    // The failure is reported through the state; refresh itself does not throw, and loading ends
    // as it does after a success.
    EXPECT_EQ(list->state().error, AnilistListNotifier::kLoadFailed);
    EXPECT_FALSE(list->isLoading());
    EXPECT_TRUE(list->entryFor(2)) << "the previous map stays";
}

TEST_F(AniListList, TheListFollowsTheLink) {
    anilist.set_entry(7, R"({"mediaId":1,"status":"CURRENT","progress":2})");
    anilist.set_entry(8, R"({"mediaId":2,"status":"PLANNING","progress":0})");
    linkedAndLoaded();
    ASSERT_TRUE(list->entryFor(1));

    std::vector<AniListListState> published;
    QObject::connect(list.get(), &AnilistListNotifier::stateChanged,
                     [&](const AniListListState&, const AniListListState& next) { published.push_back(next); });
    changeLink(linkOf("tok-8", 8, "POINT_100"));
    ASSERT_FALSE(published.empty());
    // The first recorded state is the reset, published before the reload has brought in the new
    // user's entries. Without it the old user's list would show under the new link.
    EXPECT_TRUE(published[0].entries.empty()) << "another user: the map is reset before the reload";
    EXPECT_EQ(published[0].scoreFormat, "POINT_100");
    ASSERT_TRUE(waitUntil([&] { return list->entryFor(2).has_value(); }));
    EXPECT_FALSE(list->entryFor(1));

    published.clear();
    changeLink(AniListAuthState::empty());
    // An unlink publishes a single state: there is nothing to reload, so the empty one is final,
    // with the score format back at its default.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_TRUE(published[0].entries.empty());
    EXPECT_FALSE(published[0].lastFetchedAt);
    EXPECT_EQ(published[0].scoreFormat, "POINT_10_DECIMAL");
    changeLink(AniListAuthState::empty());
    EXPECT_EQ(published.size(), 1u) << "already empty";
}

TEST_F(AniListList, EditsAndRemovalsAreOptimistic) {
    anilist.set_entry(7, R"({"mediaId":1,"status":"CURRENT","progress":2})");
    link = linkOf("tok-7", 7);
    // Registers the same token again with another format before the list loads. The link names no
    // format, so POINT_5 has to come from the collection's reply.
    anilist.add_user("tok-7", 7, "POINT_5");
    makeList();
    ASSERT_TRUE(waitUntil([&] { return list->state().lastFetchedAt.has_value(); }));
    EXPECT_EQ(list->state().scoreFormat, "POINT_5");

    MediaItem show = aniListMediaToMediaItem(json::parse(anilistMedia(3, "Show 3")).as_object());
    EXPECT_TRUE(run(list->updateEntry(show, 3, 0, S::planning, 8.0)));
    // Scores are held on a scale of 0 to 10, and POINT_5 halves them: 8.0 is sent as 4, while the
    // list keeps 8.0.
    EXPECT_EQ(savedVariables(0).at("score"), json::value(4.0)) << "in the user's format";
    EXPECT_EQ(list->entryFor(3)->score, 8.0);

    anilist.script_next("save", unavailable());
    // The result tells whether AniList took the edit, not whether the list shows it: here it is
    // false and the local progress is 2 all the same.
    EXPECT_FALSE(run(list->updateEntry(show, 3, 2, S::current, std::nullopt)));
    EXPECT_EQ(list->entryFor(3)->progress, 2) << "a transient failure keeps the edit";
    EXPECT_TRUE(queue().empty()) << "edits are not queued";
    // Errors in a reply with status 200 count as a hard failure. The rollback goes to progress 2,
    // the edit that AniList never took.
    anilist.script_next("save", Reply::text(R"({"errors":[{"message":"bad"}]})", 200, "application/json"));
    EXPECT_FALSE(run(list->updateEntry(show, 3, 5, S::paused, std::nullopt)));
    EXPECT_EQ(list->entryFor(3)->progress, 2) << "a hard failure rolls back";

    // Removal differs from editing: even a transient failure puts the entry back, and the caller
    // has to ask again.
    anilist.script_next("delete", unavailable());
    EXPECT_FALSE(run(list->removeEntry(1)));
    EXPECT_TRUE(list->entryFor(1)) << "put back";
    EXPECT_TRUE(run(list->removeEntry(1)));
    EXPECT_FALSE(list->entryFor(1));
    EXPECT_FALSE(anilist.entry(7, 1));
    EXPECT_FALSE(run(list->removeEntry(1))) << "no entry, nothing sent";
}

TEST_F(AniListList, AScrobbleQueuedDuringADrainSurvivesIt) {
    run(storage->setAnilistScrobbleQueue({PendingScrobble{1, 2, 12, 100, 0}.toMap()}));
    // The hold is set before the list is built, since the drain that it has to catch starts by
    // itself after the load.
    const int hold = anilist.hold_next("save");
    link = linkOf("tok-7", 7);
    makeList();
    ASSERT_TRUE(waitUntil([&] { return anilist.held() == 1; }));  // the drain's save of anime 1
    // The held save has already been received, so this reply goes to the next one, the scrobble of
    // anime 2.
    anilist.script_next("save", unavailable());
    run(list->scrobbleEpisode(1, 2, 12));
    // Anime 1 stays stored until its save is answered, so both items are there while the drain
    // waits.
    ASSERT_EQ(queue().size(), 2u);
    anilist.release(hold);
    ASSERT_TRUE(waitUntil([&] { return queue().size() == 1; }));
    // The condition is never met, so this just runs the event loop for 100 ms, giving a late write
    // by the drain the time to show.
    waitUntil([] { return false; }, 100);
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue()[0].mediaId, 2) << "the drain removed only what it sent";
    // 0 attempts: the drain worked from the items it had read at its start and did not pick up the
    // newcomer.
    EXPECT_EQ(queue()[0].attempts, 0);
}

TEST_F(AniListList, AnUnlinkDuringADrainLeavesNoQueue) {
    run(storage->setAnilistScrobbleQueue({PendingScrobble{1, 2, 12, 100, 0}.toMap(), PendingScrobble{2, 2, 12, 100, 0}.toMap()}));
    // The held save will be answered with this 503. In a drain for a user who is still linked,
    // that would store the item again with one more attempt.
    anilist.script_next("save", unavailable());
    const int hold = anilist.hold_next("save");
    link = linkOf("tok-7", 7);
    makeList();
    ASSERT_TRUE(waitUntil([&] { return anilist.held() == 1; }));
    // The unlink empties the stored queue, as the link's clearing does.
    run(storage->setAnilistScrobbleQueue({}));
    changeLink(AniListAuthState::empty());
    anilist.release(hold);
    // Runs the loop for 300 ms, long enough for a write-back or for the save of anime 2 to turn up
    // if the drain went on.
    waitUntil([] { return false; }, 300);
    EXPECT_TRUE(queue().empty()) << "the old user's items are not written back";
    EXPECT_EQ(saves(), 1u) << "the drain stopped";
}

TEST_F(AniListList, AScrobbleFailingAfterAnUnlinkIsNotQueued) {
    linkedAndLoaded();
    const int hold = anilist.hold_next("save");
    anilist.script_next("save", unavailable());
    auto scrobbling = list->scrobbleEpisode(1, 2, 12);
    ASSERT_TRUE(waitUntil([&] { return anilist.held() == 1; }));
    // The link moves to another user while the save is under way, so its transient failure comes
    // back to a list that no longer belongs to the one who scrobbled.
    changeLink(linkOf("tok-8", 8));
    anilist.release(hold);
    run(std::move(scrobbling));
    EXPECT_TRUE(queue().empty()) << "not queued for the next user";
}

TEST_F(AniListList, SavesOfOneAnimeArriveInTheOrderMade) {
    linkedAndLoaded();
    const int hold = anilist.hold_next("save");
    auto third = list->scrobbleEpisode(3, 2, 12);
    // Makes sure that episode 3 is under way before episode 4 is asked for; the order under test
    // depends on it.
    ASSERT_TRUE(waitUntil([&] { return anilist.held() == 1; }));
    auto fourth = list->scrobbleEpisode(4, 2, 12);
    auto other = list->scrobbleEpisode(1, 3, 12);
    run(std::move(other));
    // The two are the held save of anime 2 and that of anime 3. Episode 4 of anime 2 is not sent
    // until episode 3 is answered.
    EXPECT_EQ(saves(), 2u) << "another anime does not wait";
    anilist.release(hold);
    run(std::move(third));
    run(std::move(fourth));
    std::vector<std::int64_t> progress;
    for (const auto& r : anilist.requests("save"))
        if (json::parse(r.variables).at("mediaId") == 2) progress.push_back(json::parse(r.variables).at("progress").as_int64());
    // In the other order the older episode would arrive last and leave AniList at 3.
    EXPECT_EQ(progress, (std::vector<std::int64_t>{3, 4}));
    EXPECT_EQ(list->entryFor(2)->progress, 4);
    EXPECT_EQ(json::parse(*anilist.entry(7, 2)).at("progress"), 4);
}

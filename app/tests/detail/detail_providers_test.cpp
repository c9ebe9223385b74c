// The title pages' providers: shared and kept details, failures not kept, seasons asked again
// after a failure, anime catalogue matching and its end rule, progress following the box.
#include "core/anime/anime_episodes.hpp"
#include "core/services/resolver_providers.hpp"
#include "features/detail/providers/anime_episodes_provider.hpp"
#include "features/detail/providers/detail_provider.hpp"
#include "main/app_container.hpp"
#include "storage_fixture.hpp"

#include <coroutine>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

// An answer a test gives when it chooses; its waiters resume inside answer().
struct Pending {
    std::optional<AnimeProviderMatch> match;
    // Kept apart from match because an empty match is a valid answer, meaning that nothing was
    // found.
    bool answered = false;
    std::vector<std::coroutine_handle<>> waiters;
    // The answer is stored before anyone resumes, since the waiters read match as soon as they
    // run.
    void answer(std::optional<AnimeProviderMatch> m) {
        match = std::move(m);
        answered = true;
        // The list is emptied before the loop, so a waiter that waits again while it is being
        // resumed cannot change the vector being walked, and no handle is resumed twice.
        for (auto h : std::exchange(waiters, {})) h.resume();
    }
    struct Awaiter {
        // Not owned: the Pending must outlive the coroutines that wait on it.
        Pending* p;
        // Once the answer is in, a later co_await goes straight through and is never put on the
        // list.
        bool await_ready() const noexcept { return p->answered; }
        void await_suspend(std::coroutine_handle<> h) { p->waiters.push_back(h); }
        void await_resume() const noexcept {}
    };
};

class DetailProvidersTest : public StorageTest {
protected:
    // The time in milliseconds as the providers see it. It is shared with the callback given to
    // them, so a test moves time by adding to it, without sleeping.
    std::shared_ptr<std::int64_t> clock = std::make_shared<std::int64_t>(1'000'000);
    // Counts loads as they start, not as they end, for each pair of id and media type.
    std::map<DetailKey, int> detailLoads;
    // Set for a key, it makes the next load of that key fail, once.
    std::map<DetailKey, bool> failNext;
    int seasonLoads = 0;
    // Starts as true, so the first season load in a test fails and the later ones succeed.
    bool failSeason = true;
    std::unique_ptr<AppContainer> app;
    // Built on the container, so it has to go first; TearDown() keeps that order.
    std::unique_ptr<DetailProviders> providers;

    void SetUp() override {
        open();
        // The opened storage moves into the container, and from then on the tests reach it through
        // app->storage().
        app = std::make_unique<AppContainer>(std::move(storage), nullptr);
        auto now = clock;
        providers = std::make_unique<DetailProviders>(
            *app,
            [this](DetailKey key) -> QCoro::Task<std::optional<MediaDetails>> {
                ++detailLoads[key];
                // The pause makes the load end after acquire() has returned, so two callers can
                // meet in the same running load.
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                // Reads the flag and clears it in one step. A key not seen before gets a false
                // entry and loads normally.
                if (std::exchange(failNext[key], false)) throw std::runtime_error("HTTP 500");
                MediaDetails d;
                d.item.id = key.id;
                d.item.mediaType = key.mediaType;
                co_return d;
            },
            [](std::int64_t) -> QCoro::Task<std::optional<PersonDetails>> { co_return std::nullopt; },
            [this](std::int64_t, std::int64_t season) -> QCoro::Task<std::vector<TvEpisode>> {
                ++seasonLoads;
                co_await QCoro::sleepFor(std::chrono::milliseconds(5));
                if (std::exchange(failSeason, false)) throw std::runtime_error("timed out");
                // The season number serves as the number of episodes: season 2 gives two, which
                // the season test checks.
                co_return std::vector<TvEpisode>(static_cast<std::size_t>(season));
            },
            [now] { return *now; });
    }
    void TearDown() override {
        providers.reset();
        app.reset();
    }
    // A failed load ends the wait as well, so the caller has to check which way it went.
    bool settled(LoadState* s) {
        return waitUntil([s] { return s->status != LoadState::Status::loading; });
    }
};

TEST_F(DetailProvidersTest, DetailsSharedAndKeptFor300Seconds) {
    auto& family = providers->details();
    const DetailKey tv{3001, "tv"};
    LoadState* first = family.acquire(tv);
    LoadState* second = family.acquire(tv);
    EXPECT_EQ(first, second);
    ASSERT_TRUE(settled(first));
    EXPECT_EQ(detailLoads[tv], 1);
    // One release for each acquire, as the entry cannot go while somebody still watches it.
    family.release(tv);
    family.release(tv);

    *clock += 299'000;  // within the keep-alive: the same answer
    family.acquire(tv);
    EXPECT_EQ(detailLoads[tv], 1);
    family.release(tv);
    *clock += 2'000;  // time is up and nobody watches: asked again
    // 299 + 2 makes 301 seconds since the load, though only 2 since the last release. Visiting the
    // page again therefore does not start the 300 seconds anew.
    family.sweep();
    EXPECT_EQ(family.size(), 0u);
    ASSERT_TRUE(settled(family.acquire(tv)));
    EXPECT_EQ(detailLoads[tv], 2);
    // A film of the same id is another title.
    family.acquire({3001, "movie"});
    // The inner parentheses keep the macro from splitting its arguments at the comma in the
    // braces. No wait is needed because the loader counts before it first pauses.
    EXPECT_EQ(detailLoads[(DetailKey{3001, "movie"})], 1);
}

TEST_F(DetailProvidersTest, FailedDetailsGoWithTheirPage) {
    auto& family = providers->details();
    const DetailKey film{1001, "movie"};
    failNext[film] = true;
    LoadState* state = family.acquire(film);
    ASSERT_TRUE(settled(state));
    EXPECT_EQ(state->status, LoadState::Status::failed);
    // The text of the thrown exception becomes the error of the state.
    EXPECT_EQ(state->error, "HTTP 500");
    family.release(film);
    // Opened again at once: asked again, not the kept failure.
    state = family.acquire(film);
    ASSERT_TRUE(settled(state));
    EXPECT_EQ(state->status, LoadState::Status::loaded);
    EXPECT_EQ(detailLoads[film], 2);
    // Opened again while the failed page is still on its way out: asked again too.
    const DetailKey other{1002, "movie"};
    failNext[other] = true;
    state = family.acquire(other);
    ASSERT_TRUE(settled(state));
    ASSERT_EQ(state->status, LoadState::Status::failed);
    // No release comes before this acquire, so the failed entry is still held. The count of 2
    // below shows that acquiring it starts another load.
    state = family.acquire(other);
    ASSERT_TRUE(settled(state));
    EXPECT_EQ(state->status, LoadState::Status::loaded);
    EXPECT_EQ(detailLoads[other], 2);
}

TEST_F(DetailProvidersTest, FailedSeasonIsAskedAgainLoadedOneIsKept) {
    SeasonEpisodes* s = providers->season(3001, 2);
    ASSERT_TRUE(settled(&s->state));
    EXPECT_EQ(s->state.status, LoadState::Status::failed);
    EXPECT_EQ(s->state.error, "timed out");
    // Play (or choosing the season again) loads it anew.
    EXPECT_EQ(run(providers->seasonEpisodes(3001, 2)).size(), 2u);
    // One failed load and one good one. The same number after the next call shows that the loaded
    // season was served without asking again.
    EXPECT_EQ(seasonLoads, 2);
    EXPECT_EQ(providers->season(3001, 2)->state.status, LoadState::Status::loaded);
    EXPECT_EQ(run(providers->seasonEpisodes(3001, 2)).size(), 2u);
    EXPECT_EQ(seasonLoads, 2);
}

TEST_F(DetailProvidersTest, SeriesProgressFollowsThePlaybackBox) {
    SeriesProgressWatch watch(app->storage(), "tv", 3001);
    EXPECT_FALSE(watch.value());
    int changes = 0;
    QObject::connect(&watch, &SeriesProgressWatch::changed, [&] { ++changes; });
    run(app->storage().saveSeriesProgress(3001, "tv", 2, 5, 4, 60'000, 1'200'000));
    // Waits for the signal itself, which need not have come when the save is done.
    ASSERT_TRUE(waitUntil([&] { return changes > 0; }));
    ASSERT_TRUE(watch.value());
    EXPECT_EQ(watch.value()->seasonNumber, 2);
    EXPECT_EQ(watch.value()->episodeNumber, 5);
}

TEST(AnimeCatalogTargetsTest, BuiltInListAndDirectSourcesDropped) {
    std::vector<std::string> ids;
    // Both ids are joined into one string, so that a mismatch prints the whole pair.
    for (const auto& t : animeCatalogTargets({})) ids.push_back(t.catalogId + ">" + t.videoSourceId);
    EXPECT_EQ(ids, (std::vector<std::string>{"artemis_catalog>artemis", "demeter_catalog>demeter",
                                             "hestia_catalog>hestia", "dionysus_catalog>dionysus"}));
    auto source = [](std::string id, std::int64_t priority, bool enabled = true) {
        engine_binding::SourceDto s;
        s.id = std::move(id);
        s.kind = "html";
        s.mediaTypes = {"anime"};
        s.priority = priority;
        s.enabled = enabled;
        return s;
    };
    const auto targets = animeCatalogTargets(
        {source("zeus_catalog", 5), source("hades_catalog", 1), source("off_catalog", 0, false)});
    // One of three is left. off_catalog is disabled; hades_catalog goes although it is enabled and
    // has the same kind and media type as zeus_catalog. The video source id is the catalogue id
    // without its "_catalog" ending.
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0], (AnimeCatalogTarget{"zeus_catalog", "zeus"}));
    // The lookup in the other direction, from video source to catalogue, also falls back to the
    // built-in pairs when no sources are given.
    EXPECT_EQ(resolveAnimeCatalogTarget({}, "demeter"), "demeter_catalog");
}

// Three catalogues whose answers the test gives; the budget expires when the test says.
struct ScriptedRun {
    // Held by pointer so that their addresses stay fixed while coroutines wait on them, and
    // declared before run so that they are destroyed after it.
    std::vector<std::unique_ptr<Pending>> answers;
    std::unique_ptr<AnimeEpisodesRun> run;
    ScriptedRun() {
        // The answers must exist before the run is made, since its loader looks them up as soon as
        // it is called.
        for (int i = 0; i < 3; ++i) answers.push_back(std::make_unique<Pending>());
        std::vector<AnimeCatalogTarget> targets{{"a_catalog", "a"}, {"b_catalog", "b"}, {"c_catalog", "c"}};
        // The loader captures this, so the struct must stay where it was built. The budget of one
        // hour never ends during a test; only expireBudget() ends it.
        run = std::make_unique<AnimeEpisodesRun>(
            targets,
            [this](const AnimeCatalogTarget& t) -> QCoro::Task<std::optional<AnimeProviderMatch>> {
                // The letter of the source picks the answer: "a" is 0, "b" is 1, "c" is 2.
                Pending* p = answers[static_cast<std::size_t>(t.videoSourceId[0] - 'a')].get();
                Pending::Awaiter wait{p};
                co_await wait;
                co_return p->match;
            },
            std::chrono::hours(1));
    }
    // Answers catalogue i, so answer(1, true) makes "b" match with "id-b". Events are processed
    // before it returns, so that the run's state can be checked right after the call.
    void answer(int i, bool match) {
        const std::string source(1, static_cast<char>('a' + i));
        answers[static_cast<std::size_t>(i)]->answer(
            match ? std::optional<AnimeProviderMatch>(AnimeProviderMatch{source, "id-" + source, {}}) : std::nullopt);
        QCoreApplication::processEvents();
    }
};

TEST(AnimeEpisodesRunTest, BudgetEndsTheRunOnceSomethingMatched) {
    ScriptedRun r;
    r.run->expireBudget();  // nothing in yet: the run goes on
    EXPECT_FALSE(r.run->isFinished());
    r.answer(1, true);  // the second catalogue matches after the budget
    // With the budget spent, the first match ends the run, although "a" and "c" have not answered.
    ASSERT_TRUE(r.run->isFinished());
    ASSERT_TRUE(r.run->value());
    EXPECT_EQ(r.run->value()->primaryId, "id-b");
    EXPECT_EQ(r.run->value()->matches.size(), 1u);
    r.answer(0, true);  // late: dropped
    EXPECT_EQ(r.run->value()->matches.size(), 1u);
    EXPECT_EQ(r.run->value()->matchFor("b")->catalogId, "id-b");
    EXPECT_FALSE(r.run->value()->matchFor("a"));
}

TEST(AnimeEpisodesRunTest, WithinTheBudgetEveryAnswerCountsAndNoMatchWaitsForTheLast) {
    ScriptedRun all;
    all.answer(2, true);
    all.answer(0, true);
    // Two matches are not enough while the budget lasts: "b" could still add its own.
    EXPECT_FALSE(all.run->isFinished());
    all.answer(1, true);
    ASSERT_TRUE(all.run->isFinished());
    EXPECT_EQ(all.run->value()->matches.size(), 3u);
    EXPECT_EQ(all.run->value()->primaryId, "id-a");  // target order, not answer order

    ScriptedRun none;
    none.answer(0, false);
    none.answer(1, false);
    // A spent budget without a match ends nothing; the run finishes with the last answer, and with
    // no value.
    none.run->expireBudget();
    EXPECT_FALSE(none.run->isFinished());
    none.answer(2, false);
    EXPECT_TRUE(none.run->isFinished());
    EXPECT_FALSE(none.run->value());
}

TEST_F(DetailProvidersTest, AnimeProviderPublishesToTheFamilyAndDropsOnRelease) {
    // One answer for all targets: a single answer() frees every lookup, and the loader decides by
    // target which of them matches.
    auto pending = std::make_shared<Pending>();
    auto provider = std::make_unique<AnimeEpisodesProvider>(
        *app,
        [pending](const AnimeEpisodesQuery& q, const AnimeCatalogTarget& t) -> QCoro::Task<std::optional<AnimeProviderMatch>> {
            Pending::Awaiter wait{pending.get()};
            co_await wait;
            if (t.videoSourceId != "artemis") co_return std::nullopt;
            co_return AnimeProviderMatch{t.videoSourceId, "cat-" + q.title, {}};
        },
        std::chrono::hours(1));
    const AnimeEpisodesQuery query{std::nullopt, "Hoshi", "Star"};
    AnimeEpisodesRun* run = provider->watch(query);
    ASSERT_TRUE(app->animeEpisodes().find(query));
    // The entry is in the container's family as soon as it is watched, and its value stays empty
    // until the run ends.
    EXPECT_FALSE(app->animeEpisodes().find(query)->value);
    // The argument does not matter here, as this loader never reads match; the call only lets the
    // lookups go on.
    pending->answer(std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return run->isFinished(); }));
    ASSERT_TRUE(app->animeEpisodes().find(query)->value);
    EXPECT_EQ(app->animeEpisodes().find(query)->value->primaryId, "cat-Star");
    provider->release(query);
    EXPECT_FALSE(app->animeEpisodes().find(query));
}

}  // namespace
}  // namespace zelvik::app::testing


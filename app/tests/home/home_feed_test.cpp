// The home feed holder: the merge rules, the billboard, retries, the snapshot and its reading.
#include "features/home/providers/home_feed_provider.hpp"

#include "home_fixture.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

namespace json = boost::json;
using S = HomeFeedSection;

// The home feed holder is driven here by fetches that stay open until a test settles them with
// succeed or fail, so every order of results can be played out. start() builds the holder over
// those fetches, the opened storage and the test clock, and loading begins with its construction.
// Each result is merged into the state and, when it carries data, written to the stored snapshot,
// which the next holder shows while it refreshes. Tests read both sides: state() for what is shown
// and snapshot() for what was stored.
class HomeFeedTest : public StorageTest {
protected:
    ScriptedSections sections;
    // The holder keeps a raw pointer to the storage owned by the base class. As a member of the
    // derived class it is destroyed before the base, so the pointer stays valid for as long as the
    // holder lives.
    std::unique_ptr<HomeFeedNotifier> feed;
    int published = 0;

    void SetUp() override { open(); }

    HomeFeedNotifier& start() {
        feed = std::make_unique<HomeFeedNotifier>(sections.providers(), storage.get(), [this] { return nowMs; });
        // Connected after construction, so published counts the changes that come after the holder
        // was built, not those made inside its constructor. The count isn't reset when start()
        // runs again, which is why tests compare it with an earlier value.
        QObject::connect(feed.get(), &HomeFeedNotifier::stateChanged, [this] { ++published; });
        return *feed;
    }
    // Returns a reference to the live state, which later merges change. A test that compares
    // before and after has to take a copy first.
    const HomeFeedState& state() const { return feed->state(); }
    std::optional<json::object> snapshot() const { return storage->readHomeFeedCache(); }
    void writeSnapshot(json::object map) { run(storage->writeHomeFeedCache(std::move(map))); }
    // Settles every section's first fetch with three items numbered by section.
    void settleAll() {
        // A section may have more than one fetch open, for example after a reload, so each is
        // drained until none is left. Ids don't overlap: the section at index 0 gets 1 to 3, the
        // one at index 1 gets 101 to 103.
        for (S s : kHomeFeedSections)
            while (sections.open(s) > 0) sections.succeed(s, films(1 + 100 * std::int64_t(sectionIndex(s)), 3));
    }
};

TEST_F(HomeFeedTest, FirstRunLoadsEverySectionAndWritesTheSnapshotInKeyOrder) {
    start();
    EXPECT_TRUE(state().isLoading);
    EXPECT_FALSE(state().hasContent());
    // Pending sections are listed in the fixed section order, and each has started exactly one
    // fetch. Nothing is stored before the first data arrives.
    EXPECT_EQ(state().pendingSections, std::vector<S>(kHomeFeedSections.begin(), kHomeFeedSections.end()));
    for (S s : kHomeFeedSections) EXPECT_EQ(sections.started(s), 1u) << homeFeedSectionName(s);
    EXPECT_FALSE(snapshot());

    settleAll();
    EXPECT_FALSE(state().isLoading);
    EXPECT_TRUE(state().pendingSections.empty());
    EXPECT_FALSE(state().error);
    ASSERT_TRUE(state().billboardItem);
    EXPECT_EQ(state().billboardItem->id, 1);

    auto stored = snapshot();
    ASSERT_TRUE(stored);
    // The order of the keys is part of the stored format checked here, so they are collected in
    // iteration order instead of being looked up. boost::json objects iterate in insertion order
    // as long as nothing is erased.
    std::vector<std::string> keys;
    for (const auto& entry : *stored) keys.emplace_back(entry.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"trending", "popular_movies", "top_rated", "now_playing", "popular_tv",
                                              "action_movies", "sci_fi_movies", "comedy_movies", "anime",
                                              "asian_drama", "billboard_item", "saved_at"}));
    EXPECT_EQ(stored->at("saved_at").as_int64(), nowMs);
    EXPECT_EQ(stored->at("anime").as_array().size(), 3u);
    EXPECT_EQ(stored->at("billboard_item").as_object().at("id").as_int64(), 1);
    std::vector<std::string> itemKeys;
    for (const auto& entry : stored->at("trending").as_array()[0].as_object()) itemKeys.emplace_back(entry.key());
    EXPECT_EQ(itemKeys, (std::vector<std::string>{"id", "title", "overview", "poster_path", "backdrop_path",
                                                  "vote_average", "release_date", "media_type", "genre_ids",
                                                  "genre_names", "runtime", "tagline", "romaji_title",
                                                  "original_language"}));

    // Round trip through the file: the next run shows the same lists at once.
    const HomeFeedState before = state();
    // The holder is released before the storage is opened again, because it still points at the
    // earlier storage object.
    feed.reset();
    open();
    HomeFeedState cached = readCachedHomeFeedState(*storage);
    EXPECT_FALSE(cached.isLoading);
    for (S s : kHomeFeedSections) EXPECT_EQ(cached.items(s), before.items(s)) << homeFeedSectionName(s);
    // The snapshot has no key for the top ten; reading derives it from the first trending items.
    EXPECT_EQ(ids(*cached.top10), (std::vector<std::int64_t>{1, 2, 3}));
    ASSERT_TRUE(cached.billboardItem);
    EXPECT_EQ(*cached.billboardItem, *before.billboardItem);

    start();
    EXPECT_TRUE(state().isLoading) << "the cached lists show while every section refreshes";
    EXPECT_TRUE(state().hasContent());
    EXPECT_EQ(state().pendingSections.size(), kHomeFeedSectionCount);
}

TEST_F(HomeFeedTest, TopTenAndBillboardFollowTrending) {
    for (const auto& [count, top] : {std::pair{25, 10}, std::pair{4, 4}, std::pair{10, 10}}) {
        // Each round gets fresh fetches and a new holder over the same storage. The three counts
        // lie above, below and at the limit of ten.
        sections = ScriptedSections();
        start();
        sections.succeed(S::trending, films(1, count));
        ASSERT_EQ(state().top10->size(), std::size_t(top)) << count;
        EXPECT_EQ(ids(*state().top10), ids(films(1, top)));
        ASSERT_TRUE(state().billboardItem);
        EXPECT_EQ(state().billboardItem->id, 1);
    }
}

TEST_F(HomeFeedTest, BillboardChoiceAndFocusOverride) {
    start();
    // An empty trending list is a valid result that settles the section, and it gives no
    // billboard. The first popular film, 50, then takes the place until trending brings items.
    sections.succeed(S::trending, {});
    EXPECT_FALSE(state().billboardItem);
    sections.succeed(S::popularMovies, films(50, 2));
    ASSERT_TRUE(state().billboardItem);
    EXPECT_EQ(state().billboardItem->id, 50) << "no trending: the first popular film";

    // Trending has already settled, so this retry opens a new fetch, and the succeed call that
    // follows has something to settle.
    auto retryTrending = feed->retrySection(S::trending);
    sections.succeed(S::trending, films(1, 3));
    EXPECT_EQ(state().billboardItem->id, 1);

    // A card focus puts X up; a later popular merge keeps it, a trending merge replaces it.
    const MediaItem x = item(77, "movie", "X");
    feed->setBillboardItem(x);
    EXPECT_EQ(state().billboardItem, x);
    auto retryPopular = feed->retrySection(S::popularMovies);
    sections.succeed(S::popularMovies, films(60, 2));
    EXPECT_EQ(state().billboardItem, x);
    auto again = feed->retrySection(S::trending);
    sections.succeed(S::trending, films(1, 3));
    EXPECT_EQ(state().billboardItem->id, 1);
}

TEST_F(HomeFeedTest, BillboardComparesTheItemKey) {
    start();
    sections.succeed(S::trending, films(5, 2));
    const int before = published;
    // The key is movie_5, the same as that of the item shown, so the different title doesn't count
    // as a change. Comparing whole items would publish again.
    feed->setBillboardItem(item(5, "movie", "same film, other text"));
    EXPECT_EQ(published, before) << "the item already shown publishes nothing";

    // A series of the film's id is another title.
    feed->setBillboardItem(item(5, "tv", "Series 5"));
    EXPECT_EQ(published, before + 1);
    EXPECT_EQ(state().billboardItem->mediaType, "tv");
}

TEST_F(HomeFeedTest, SectionErrorsInOrderAndRetry) {
    start();
    // Anime fails first although top rated comes earlier in the section order. The general error
    // is the first failure to arrive, not the first by section.
    sections.fail(S::anime, "anime down");
    sections.fail(S::topRated, "top rated down");
    EXPECT_EQ(state().sectionErrors,
              (HomeSectionErrors{{S::anime, "anime down"}, {S::topRated, "top rated down"}}));
    EXPECT_EQ(state().error, "anime down");

    const int before = published;
    auto pendingRetry = feed->retrySection(S::trending);
    EXPECT_EQ(published, before) << "a pending section is not retried";
    EXPECT_EQ(sections.started(S::trending), 1u);

    // A retry removes the section's own error at once, but the general error is recalculated at
    // the next merge. When anime succeeds, the remaining top rated error becomes the general one.
    auto retry = feed->retrySection(S::anime);
    EXPECT_EQ(state().sectionErrors, (HomeSectionErrors{{S::topRated, "top rated down"}}));
    EXPECT_EQ(state().error, "anime down") << "kept until the next merge";
    EXPECT_TRUE(state().isPending(S::anime));
    EXPECT_EQ(sections.started(S::anime), 2u);
    sections.succeed(S::anime, films(900, 2));
    EXPECT_EQ(state().error, "top rated down");
    EXPECT_TRUE(retry.isReady());

    // All that stays pending settle; the error stays with its section.
    settleAll();
    EXPECT_FALSE(state().isLoading);
    EXPECT_EQ(state().error, "top rated down");
}

TEST_F(HomeFeedTest, AFailedSectionKeepsItsCachedItemsAndWritesNothing) {
    // The stored time 1 is a marker: a write would replace it with the clock's time, so finding 1
    // after the failure proves that nothing was saved.
    writeSnapshot(json::object{{"top_rated", homeItemsToJson(films(40, 2))}, {"saved_at", 1}});
    start();
    EXPECT_EQ(ids(state().items(S::topRated)), (std::vector<std::int64_t>{40, 41}));
    sections.fail(S::topRated, "down");
    EXPECT_EQ(ids(state().items(S::topRated)), (std::vector<std::int64_t>{40, 41}));
    EXPECT_EQ(snapshot()->at("saved_at").as_int64(), 1) << "no snapshot for an error";
    // A snapshot is written from the whole state and not from the section that just arrived, so
    // the cached top rated list is saved again along with anime.
    sections.succeed(S::anime, films(900, 1));
    EXPECT_EQ(snapshot()->at("top_rated").as_array().size(), 2u) << "the next data merge keeps the cached row";
}

TEST_F(HomeFeedTest, EverySectionFailingWithoutCacheEndsInTheErrorState) {
    start();
    // Failures arrive in section order here, so trending's message becomes the general error.
    for (S s : kHomeFeedSections) sections.fail(s, std::string("down ") + homeFeedSectionName(s));
    EXPECT_FALSE(state().isLoading);
    EXPECT_EQ(state().error, "down trending");
    EXPECT_FALSE(state().hasContent());
    EXPECT_FALSE(snapshot());

    // A full reload clears the general error and the section errors as it starts, before any
    // result is in.
    auto reload = feed->loadHomeData();
    EXPECT_TRUE(state().isLoading);
    EXPECT_FALSE(state().error);
    EXPECT_TRUE(state().sectionErrors.empty());
    settleAll();
    EXPECT_TRUE(reload.isReady());
    EXPECT_TRUE(state().hasContent());
}

TEST_F(HomeFeedTest, SnapshotEntriesThatDoNotReadAreSkipped) {
    json::object good = films(7, 1)[0].toMap();
    // Of the three trending entries, 42 isn't an object and the last has a text id, so film 7
    // alone survives. One bad entry costs itself and not the list, while a section that isn't an
    // array reads as empty.
    writeSnapshot(json::object{{"trending", json::array{42, good, json::object{{"id", "x"}}}},
                               {"billboard_item", "not a map"},
                               {"popular_movies", json::object{}}});
    HomeFeedState cached = readCachedHomeFeedState(*storage);
    EXPECT_EQ(ids(cached.trending()), (std::vector<std::int64_t>{7}));
    ASSERT_TRUE(cached.billboardItem);
    EXPECT_EQ(cached.billboardItem->id, 7) << "a bad billboard falls back to the first trending item";
    EXPECT_TRUE(cached.items(S::popularMovies).empty());
    EXPECT_TRUE(cached.items(S::anime).empty()) << "a missing key reads as empty";

    // Only popular films: no fall-back to them on reading.
    writeSnapshot(json::object{{"popular_movies", homeItemsToJson(films(3, 1))}});
    // A merge does fall back to the first popular film when trending is empty; reading the
    // snapshot doesn't, so the billboard stays unset.
    EXPECT_FALSE(readCachedHomeFeedState(*storage).billboardItem);
}

TEST_F(HomeFeedTest, ALateResultAfterDisposeChangesNothing) {
    start();
    settleAll();
    auto before = snapshot();
    // The reload leaves a fetch open for each section. Two of them settle after dispose() and the
    // rest after the holder is destroyed, so both kinds of late result are tried.
    auto reload = feed->loadHomeData();
    const HomeFeedState shown = state();
    const int count = published;
    feed->dispose();
    sections.succeed(S::trending, films(500, 5));
    sections.fail(S::anime, "late");
    EXPECT_EQ(published, count);
    EXPECT_EQ(ids(state().trending()), ids(shown.trending()));
    // The snapshots are compared as serialized text, which also catches a change in key order that
    // an object comparison would ignore.
    EXPECT_EQ(json::serialize(*snapshot()), json::serialize(*before));

    // The holder itself may go while fetches are out.
    feed.reset();
    settleAll();
    EXPECT_EQ(json::serialize(*snapshot()), json::serialize(*before));
}

TEST_F(HomeFeedTest, CopyWithFlagsWin) {
    HomeFeedState s;
    s.error = "e";
    s.billboardItem = item(1, "movie");
    HomeFeedState::Changes changes;
    // Each field gets a new value and its clear flag together, and the flag wins. An empty set of
    // changes keeps the old values, so clearing a field needs the flag.
    changes.error = "new";
    changes.billboardItem = item(2, "movie");
    changes.clearError = true;
    changes.clearBillboard = true;
    HomeFeedState next = s.copyWith(changes);
    EXPECT_FALSE(next.error);
    EXPECT_FALSE(next.billboardItem);
    EXPECT_EQ(s.copyWith({}).error, "e");
}

}  // namespace
}  // namespace zelvik::app::testing

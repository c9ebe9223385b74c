// The ambient stage's categories and tint, and the cinema programme's featured title and on-air
// rows.
#include "features/home/providers/home_ambient_stage_model.hpp"
#include "features/home/providers/home_cinema_stage_model.hpp"
#include "core/models/qml_values.hpp"

#include "stage_fixture.hpp"

#include <QCoreApplication>
#include <QFuture>
#include <QPromise>
#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace zelvik::app::testing {
namespace {

// Names instead of enum values make a failed comparison readable, and the vector checks the order
// of the chips too.
std::vector<std::string> namesOf(const std::vector<AmbientCategory>& categories) {
    std::vector<std::string> out;
    for (AmbientCategory c : categories) out.push_back(ambientCategoryName(c));
    return out;
}

// The path comes from the id, film(1) giving "/b1.png", so each item has its own artwork and a
// request can be traced to its item.
MediaItem withBackdrop(MediaItem m) {
    m.backdropPath = "/b" + std::to_string(m.id) + ".png";
    return m;
}

// A palette whose cache the test fills and whose answers the test gives, oldest request first.
struct FakePalette {
    std::map<std::string, Argb> cache;
    // Answered requests are never removed, so an index stays valid for the whole test and the size
    // counts every request made so far.
    std::vector<std::pair<std::string, std::shared_ptr<QPromise<Argb>>>> requests;

    // Both functions capture this object, so it must outlive the model that holds the palette;
    // declare it before the model.
    AmbientPalette palette() {
        return {[this](const std::string& url) -> std::optional<Argb> {
                    auto it = cache.find(url);
                    return it == cache.end() ? std::nullopt : std::optional<Argb>(it->second);
                },
                [this](std::string url, Argb) -> QCoro::Task<Argb> {
                    // QPromise can only be moved, so it is shared between this coroutine and the
                    // request list. The list keeps it alive until the test answers; destroying an
                    // unfinished promise would cancel its future.
                    auto promise = std::make_shared<QPromise<Argb>>();
                    promise->start();
                    QFuture<Argb> future = promise->future();
                    requests.emplace_back(url, promise);
                    co_return co_await future;
                }};
    }
    void answer(std::size_t request, Argb colour) {
        requests[request].second->addResult(colour);
        // Finishing the promise lets the waiting coroutine go on, but its continuation arrives
        // through the event loop. Several rounds are run because one continuation can queue the
        // next, up to the model taking the colour.
        requests[request].second->finish();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    }
};

TEST(AmbientStage, CategoriesAndSpotlightFollowTheInputs) {
    HomeStageInputs in;
    EXPECT_EQ(namesOf(ambientAvailableCategories(in)),
              (std::vector<std::string>{"spotlight", "movies", "tvShows", "anime", "asianDrama"}));
    in.history = {film(1)};
    in.channels = {channel("c", "http://tv/c")};
    // Both optional chips have fixed places: continueWatching comes right after spotlight and live
    // comes last.
    EXPECT_EQ(namesOf(ambientAvailableCategories(in)),
              (std::vector<std::string>{"spotlight", "continueWatching", "movies", "tvShows", "anime", "asianDrama",
                                        "live"}));

    setList(in.feed, HomeFeedSection::popularTv, {film(4, "tv")});
    EXPECT_EQ(ambientSpotlightItems(in.feed).front().id, 4) << "all else empty: popular TV";
    setList(in.feed, HomeFeedSection::topRated, {film(3)});
    setList(in.feed, HomeFeedSection::popularMovies, {film(2)});
    // Three lists are filled now, and popular movies (2) go ahead of top rated (3) and popular TV
    // (4).
    EXPECT_EQ(ambientSpotlightItems(in.feed).front().id, 2);
    EXPECT_EQ(ambientSectionFor(AmbientCategory::spotlight), HomeFeedSection::trending) << "its Retry retries trending";
    EXPECT_EQ(ambientInitialSpotlightItem(in)->id, 2);
    in.feed.billboardItem = film(77);
    EXPECT_EQ(ambientInitialSpotlightItem(in)->id, 77) << "a billboard item in no list is still the first preview";

    // The live chip is withdrawn while selected: back to spotlight with the initial item.
    AmbientStageModel model;
    model.setPalette({});
    model.setInputs(in);
    model.selectCategory("live");
    EXPECT_EQ(model.category(), "live");
    EXPECT_EQ(model.preview().value("kind").toString(), "channel");
    in.channels.clear();
    // Only the channels changed, hence the false, but the selected category must still be checked
    // against the ones that remain.
    model.setInputs(in, false);
    EXPECT_EQ(model.category(), "spotlight");
    EXPECT_EQ(model.preview().value("kind").toString(), "media");
    EXPECT_EQ(model.activeItem()->id, 77);

    // An empty category keeps the previous title in the preview.
    model.selectCategory("anime");
    // An empty list without an error is "empty"; the same list with an entry in sectionErrors
    // becomes "failed" below, and shelfSection then names the section to retry.
    EXPECT_EQ(model.shelfState(), "empty");
    EXPECT_EQ(model.activeItem()->id, 77);
    in.feed.sectionErrors = {{HomeFeedSection::anime, "down"}};
    model.setInputs(in);
    EXPECT_EQ(model.shelfState(), "failed");
    EXPECT_EQ(model.shelfSection(), "anime");
}

TEST(AmbientStage, TintComesFromTheCacheAtOnceAndAStaleAnswerIsDropped) {
    FakePalette fake;
    AmbientStageModel model;
    model.setPalette(fake.palette());
    HomeStageInputs in;
    const MediaItem a = withBackdrop(film(1)), b = withBackdrop(film(2)), c = withBackdrop(film(3)), bare = film(4);
    setList(in.feed, HomeFeedSection::trending, {a, b, c, bare});
    // The keys come from the function that picks the preview artwork, so the cache entry and the
    // expected request match the address the model uses.
    const std::string urlA = stagePreviewArtUrl(a), urlB = stagePreviewArtUrl(b), urlC = stagePreviewArtUrl(c);
    fake.cache[urlA] = 0xFF0000FF;
    model.setInputs(in);
    EXPECT_EQ(model.tintValue(), 0xFF0000FFu) << "the first item's cached colour at once";
    // A cache hit must not start a request as well; one here would also shift the request indexes
    // used below.
    EXPECT_TRUE(fake.requests.empty());

    // Uncached: the tint falls back at once, then takes the answer.
    model.focusMediaItem(mediaItemToQml(b));
    // The old blue may not linger while b's colour is being fetched, as it belongs to another
    // title.
    EXPECT_FALSE(model.tintValue());
    ASSERT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(fake.requests[0].first, urlB);
    fake.answer(0, 0xFF00FF00);
    EXPECT_EQ(model.tintValue(), 0xFF00FF00u);

    // Focusing the active card again does nothing.
    model.focusMediaItem(mediaItemToQml(b));
    EXPECT_EQ(fake.requests.size(), 1u);

    // Moving on before an answer drops it.
    model.focusMediaItem(mediaItemToQml(c));
    // c's request, number 1, is still open when a becomes active again; a is cached and adds no
    // request.
    model.focusMediaItem(mediaItemToQml(a));
    EXPECT_EQ(model.tintValue(), 0xFF0000FFu);
    fake.answer(1, 0xFFFF0000);
    EXPECT_EQ(model.tintValue(), 0xFF0000FFu) << "the answer for c came after a was active";

    // No artwork clears the tint.
    model.focusMediaItem(mediaItemToQml(bare));
    EXPECT_FALSE(model.tintValue());
    EXPECT_EQ(model.paletteUrl(), "");
}

TEST(CinemaStage, DefaultFeaturedAndKeptFeatured) {
    HomeStageInputs in;
    EXPECT_FALSE(resolveDefaultFeatured(in));
    in.history = {film(50)};
    EXPECT_EQ(resolveDefaultFeatured(in)->id, 50) << "all six lists empty: the newest history item";
    // Any filled list goes ahead of the history, so film 6 replaces 50 as the default, and popular
    // movies then go ahead of top rated.
    setList(in.feed, HomeFeedSection::topRated, {film(6)});
    EXPECT_EQ(resolveDefaultFeatured(in)->id, 6);
    setList(in.feed, HomeFeedSection::popularMovies, {film(2)});
    EXPECT_EQ(resolveDefaultFeatured(in)->id, 2) << "trending empty: the first popular movie";

    CinemaStageModel model;
    model.setInputs(in);
    EXPECT_EQ(model.featuredItem()->id, 2);
    model.selectFeatured(mediaItemToQml(film(6)));
    EXPECT_EQ(model.featuredItem()->id, 6);

    // The same feed object (only the history changed) never replaces it, even when it left.
    HomeStageInputs next = in;
    // Film 6 was only in top rated, so it is now in no list. The false below tells the model that
    // the feed is not new, and it doesn't look for the title again.
    setList(next.feed, HomeFeedSection::topRated, {film(7)});
    model.setInputs(next, false);
    EXPECT_EQ(model.featuredItem()->id, 6);
    // A new feed that keeps it somewhere keeps it; one that drops it everywhere takes the default.
    setList(next.feed, HomeFeedSection::anime, {film(9, "anime"), film(6)});
    // Film 6 is the second anime item now: any position in any list is enough to keep it.
    model.setInputs(next, true);
    EXPECT_EQ(model.featuredItem()->id, 6);
    setList(next.feed, HomeFeedSection::anime, {});
    model.setInputs(next, true);
    // With 6 gone the default is worked out again, and it is 2 because popular movies still go
    // ahead of the 7 in top rated.
    EXPECT_EQ(model.featuredItem()->id, 2);
}

TEST(CinemaStage, OnAirRowsAndTheirLabels) {
    struct Case {
        // Inputs first, then the rows expected. Five events and five channels show three and one,
        // while one event leaves room for two channels.
        int events, channels, shownEvents, shownChannels;
    };
    for (const Case& k : std::vector<Case>{{3, 2, 3, 1}, {1, 5, 1, 2}, {0, 2, 0, 2}, {5, 5, 3, 1}, {0, 0, 0, 0}})
        EXPECT_EQ(cinemaOnAirCounts(k.events, k.channels), std::make_pair(k.shownEvents, k.shownChannels))
            << k.events << " events, " << k.channels << " channels";

    CinemaStageModel model;
    HomeStageInputs in;
    in.events = {event("e1")};
    in.events[0].league = "";
    in.channels = {channel("c1", "http://tv/1"), channel("c2", "http://tv/2")};
    in.channels[0].group = "News";
    in.channels[1].channelNumber = "7";
    setList(in.feed, HomeFeedSection::trending, {film(1)});
    model.setInputs(in);
    // One event and two channels, with the event first. The count is asserted because the rows are
    // read by index below.
    ASSERT_EQ(model.onAir()->count(), 3);
    EXPECT_EQ(model.onAir()->get(0).value("label").toString(), "FOOTBALL") << "an empty league: the category";
    EXPECT_TRUE(model.onAir()->get(0).value("top").toBool()) << "without a resume card the first row is the top";
    EXPECT_EQ(model.onAir()->get(1).value("label").toString(), "NEWS");
    EXPECT_EQ(model.onAir()->get(2).value("label").toString(), "CH 7");
    EXPECT_TRUE(model.showRail());
    // A history item brings a resume card, which takes the top place from the first on-air row.
    in.history = {film(3)};
    model.setInputs(in, false);
    EXPECT_FALSE(model.onAir()->get(0).value("top").toBool());

    MediaItem m = film(4, "tv");
    // Three genres are given and two appear, so the line stops after the second.
    m.genreNames = {"Drama", "Crime", "War"};
    EXPECT_EQ(cinemaMetaLine(m, "en"), "SERIES · 2020 · DRAMA / CRIME");
    // Without genres the third part goes together with its separator, leaving no trailing dot.
    m.genreNames.clear();
    m.mediaType = "movie";
    EXPECT_EQ(cinemaMetaLine(m, "vi"), "PHIM LẺ · 2020");
}

}  // namespace
}  // namespace zelvik::app::testing

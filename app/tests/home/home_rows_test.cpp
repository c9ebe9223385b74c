// A home row model applies a new list in place, by item key.
#include "features/home/providers/home_row_model.hpp"
#include "features/home/shared/home_feedback.hpp"

#include "home_fixture.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

// A row model takes a new item list by matching keys and sends insert, remove and move signals
// instead of a reset, so a view can keep the rows that stay. The tests count those signals and
// then read the result back through this helper, which goes through the model's role data as a
// view would. The second test covers the row titles, the rule for when a failure text shows, and
// the retry callback.
std::vector<std::string> keysOf(const HomeRowModel& model) {
    std::vector<std::string> out;
    for (int i = 0; i < model.count(); ++i)
        out.push_back(model.data(model.index(i), HomeRowModel::ItemKeyRole).toString().toStdString());
    return out;
}

TEST(HomeRowModel, AppliesANewListByKeyWithoutAReset) {
    HomeRowModel model;
    // Filled before the counters are connected, so inserting the first four rows isn't counted.
    model.setItems(films(1, 4));
    int resets = 0, inserted = 0, removed = 0, moved = 0, changed = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removed; });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, [&] { ++moved; });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });

    model.setItems(films(1, 4));
    EXPECT_EQ(inserted + removed + moved + changed, 0) << "an equal list changes nothing";

    // 3 leaves, 9 comes in front, 4 and 1 swap, 2 gets a new title.
    std::vector<MediaItem> next = {films(9, 1)[0], films(4, 1)[0], item(2, "movie", "Renamed"), films(1, 1)[0]};
    // The rows go from 1, 2, 3, 4 to 9, 4, 2, 1. Removal and insertion have exact counts, one
    // each, but a reordering can be done by different sequences of moves, so the test asks for at
    // least one. The new title of film 2 is checked by reading the row, which must not be removed
    // and inserted again for a change of text.
    model.setItems(next);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(keysOf(model), (std::vector<std::string>{"movie_9", "movie_4", "movie_2", "movie_1"}));
    EXPECT_EQ(model.items(), next);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(inserted, 1);
    EXPECT_GE(moved, 1);
    EXPECT_EQ(model.get(2).toMap().value("title").toString(), "Renamed");

    // A film and a series of one id are two rows.
    model.setItems({item(5, "movie"), item(5, "tv")});
    EXPECT_EQ(keysOf(model), (std::vector<std::string>{"movie_5", "tv_5"}));
    EXPECT_EQ(model.indexOfKey("tv_5"), 1);
    model.setItems({});
    EXPECT_EQ(model.count(), 0);
}

TEST(HomeFeedback, TitlesFailuresAndRetry) {
    EXPECT_EQ(homeSectionTitle(HomeFeedSection::sciFiMovies, "en"), "Sci-Fi & Cyberpunk");
    EXPECT_EQ(homeSectionTitle(HomeFeedSection::asianDrama, "vi"), "Phim châu Á");
    EXPECT_EQ(homeSectionTitle(HomeFeedSection::anime, "zh"), "热门动漫剧集");
    // The failure line is reached just when the call returns normally. A section may be fetched
    // for the feed without having a title of its own, and asking for one is an error instead of an
    // empty text.
    try {
        homeSectionTitle(HomeFeedSection::nowPlaying, "en");
        ADD_FAILURE() << "nowPlaying has a title";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "nowPlaying has no home row title");
    }

    const HomeSectionErrors errors{{HomeFeedSection::anime, "down"}};
    // The failure text shows when the section has an error and no items. The returned text is the
    // message passed in, not the stored "down", and an error of another section has no effect.
    EXPECT_EQ(sectionFeedError(errors, HomeFeedSection::anime, {}, "Failed"), "Failed");
    EXPECT_FALSE(sectionFeedError(errors, HomeFeedSection::anime, films(1, 1), "Failed")) << "items show instead";
    EXPECT_FALSE(sectionFeedError(errors, HomeFeedSection::topRated, {}, "Failed"));

    std::vector<HomeFeedSection> retried;
    // homeSectionRetry returns a callable that already holds the section, so the trailing
    // parentheses run it at once, and the section arrives at the given function exactly once.
    homeSectionRetry([&](HomeFeedSection s) { retried.push_back(s); }, HomeFeedSection::topRated)();
    EXPECT_EQ(retried, std::vector<HomeFeedSection>{HomeFeedSection::topRated});
}

}  // namespace
}  // namespace zelvik::app::testing

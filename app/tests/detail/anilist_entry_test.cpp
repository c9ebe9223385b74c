// The AniList button's text and the entry editor's limits.
#include "features/detail/shared/anilist_entry_edit.hpp"
#include "features/detail/shared/anime_metadata.hpp"

#include <gtest/gtest.h>

namespace zelvik::app::testing {
namespace {

// Builds AniList entries by hand and checks the button text made from them and the limits the
// entry editor keeps. This helper takes status, progress and score as optional values, because a
// missing one has its own reading in both places. The editor tests start an edit from a total and
// an entry, step it up or down, and read the result back as text. No account or network is
// involved.
AniListMediaEntry entry(std::optional<AniListListStatus> status, std::optional<std::int64_t> progress,
                        std::optional<double> score) {
    AniListMediaEntry e;
    e.mediaId = 21;
    e.status = status;
    e.progress = progress;
    e.score = score;
    return e;
}

TEST(AnilistButtonTest, ConnectAddOrTheEntry) {
    struct Case {
        const char* locale;
        // Not being linked outweighs all else: the first row has an entry and a total, yet the
        // button still offers to connect.
        bool linked;
        std::optional<AniListMediaEntry> entry;
        std::optional<std::int64_t> total;
        const char* kind;
        const char* text;
    } cases[] = {
        {"en", false, entry(AniListListStatus::current, 3, 8), 12, "connect", "Connect AniList"},
        {"vi", false, std::nullopt, std::nullopt, "connect", "Kết nối AniList"},
        {"zh", true, std::nullopt, 12, "add", "+ AniList"},
        // No score part at 0, "?" for an unknown total.
        {"en", true, entry(AniListListStatus::planning, 3, 0), std::nullopt, "entry", "Planning · 3/?"},
        {"en", true, entry(AniListListStatus::completed, 12, 8.5), 12, "entry", "Completed · 12/12 · ★ 8.5"},
        // No status reads as current, no progress as 0.
        {"en", true, entry(std::nullopt, std::nullopt, std::nullopt), 24, "entry", "Watching · 0/24"},
    };
    // The expected text is printed with a failed kind because it tells the rows apart.
    for (const Case& c : cases) {
        const AnilistButton b = anilistButton(c.locale, c.linked, c.entry, c.total);
        EXPECT_EQ(b.kind, c.kind) << c.text;
        EXPECT_EQ(b.text, c.text);
    }
}

TEST(AnilistEntryEditTest, StartsWithinTheLimits) {
    // No total: up to 9999, shown alone; no entry: current, 0, 0.0.
    AnilistEntryEdit e = AnilistEntryEdit::start(std::nullopt, std::nullopt);
    EXPECT_EQ(e.status, AniListListStatus::current);
    EXPECT_EQ(e.maxProgress, 9999);
    EXPECT_EQ(e.progressText(), "0");
    EXPECT_EQ(e.scoreText(), "0.0");
    EXPECT_FALSE(e.canDecreaseProgress());
    EXPECT_FALSE(e.canDecreaseScore());
    // Set directly to one below the limit, so the first step reaches 9999 and the second has to
    // stop there.
    e.progress = 9998;
    e.adjustProgress(1);
    EXPECT_EQ(e.progress, 9999);
    EXPECT_FALSE(e.canIncreaseProgress());
    e.adjustProgress(1);
    EXPECT_EQ(e.progress, 9999);

    // An existing progress past the total opens at the total; a total of 0 counts as unknown.
    e = AnilistEntryEdit::start(24, entry(AniListListStatus::paused, 30, 11));
    EXPECT_EQ(e.status, AniListListStatus::paused);
    // Progress 30 is cut to the total of 24, and the score of 11 below is cut to 10, so neither
    // can go up any further.
    EXPECT_EQ(e.progressText(), "24 / 24");
    EXPECT_FALSE(e.canIncreaseProgress());
    EXPECT_EQ(e.scoreText(), "10.0");
    EXPECT_FALSE(e.canIncreaseScore());
    EXPECT_EQ(AnilistEntryEdit::start(0, std::nullopt).maxProgress, 9999);

    // One below the total: 11 + 1 reaches 12 and stops there. Then 12 - 13 would be -1 and is held
    // at 0.
    e = AnilistEntryEdit::start(12, entry(AniListListStatus::current, 11, 0));
    e.adjustProgress(1);
    EXPECT_EQ(e.progressText(), "12 / 12");
    EXPECT_FALSE(e.canIncreaseProgress());
    e.adjustProgress(-13);
    EXPECT_EQ(e.progress, 0);
}

TEST(AnilistEntryEditTest, ScoreStepsLandOnHalves) {
    // The step is added first and the sum then goes to the nearest half: 7.3 + 0.5 = 7.8 gives
    // 8.0, not 7.5, and 7.3 - 0.5 = 6.8 gives 7.0. The range still holds, so 10.3 ends at 10.0 and
    // -0.3 at 0.0.
    const struct {
        double start;
        double step;
        const char* expected;
    } cases[] = {{7.3, 0.5, "8.0"}, {7.3, -0.5, "7.0"}, {9.8, 0.5, "10.0"}, {0.2, -0.5, "0.0"}, {0, 0.5, "0.5"}};
    // Opening the editor does not round; a score off the halves stays as it is until the first
    // step.
    EXPECT_EQ(AnilistEntryEdit::start(std::nullopt, entry(std::nullopt, 0, 7.3)).scoreText(), "7.3");
    for (const auto& c : cases) {
        // A fresh edit for each row, so that steps do not add up.
        AnilistEntryEdit e = AnilistEntryEdit::start(std::nullopt, entry(std::nullopt, 0, c.start));
        e.adjustScore(c.step);
        EXPECT_EQ(e.scoreText(), c.expected) << c.start << " " << c.step;
    }
}

}  // namespace
}  // namespace zelvik::app::testing

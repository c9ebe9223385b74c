// The editing rules of the AniList entry dialog: where an edit starts from an existing entry
// and the episode total, and how the progress and score steps move within their limits.
#pragma once

#include "core/anilist/anilist_models.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zelvik::app {

struct AnilistEntryEdit {
    std::int64_t maxProgress = 9999;  // the total when known (1 or more), else 9999
    std::optional<std::int64_t> total;
    AniListListStatus status = AniListListStatus::current;
    std::int64_t progress = 0;
    double score = 0;  // 0.0 to 10.0

    // Starts from `existing` (current, 0 and 0.0 without one), clamped to the limits.
    static AnilistEntryEdit start(std::optional<std::int64_t> totalEpisodes,
                                  const std::optional<AniListMediaEntry>& existing);
    void adjustProgress(std::int64_t step);
    // Lands on a multiple of 0.5: (score + step) × 2 rounded half away from zero, halved.
    void adjustScore(double step);
    bool canDecreaseProgress() const { return progress >= 1; }
    bool canIncreaseProgress() const { return progress < maxProgress; }
    bool canDecreaseScore() const { return score > 0; }
    bool canIncreaseScore() const { return score < 10; }
    // "12 / 24" with a known total, else "12".
    std::string progressText() const;
    // One decimal: "7.3".
    std::string scoreText() const;
};

}  // namespace zelvik::app

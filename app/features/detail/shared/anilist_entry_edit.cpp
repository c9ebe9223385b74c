/*
 * Keeps an edited list entry within its limits: an edit starts from the stored entry and each step
 * clamps again, so a step past a limit stops at it.
 */
#include "features/detail/shared/anilist_entry_edit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace zelvik::app {

AnilistEntryEdit AnilistEntryEdit::start(std::optional<std::int64_t> totalEpisodes,
                                         const std::optional<AniListMediaEntry>& existing) {
    AnilistEntryEdit edit;
    // A total below 1 counts as unknown: maxProgress keeps 9999 and progressText shows no total.
    if (totalEpisodes && *totalEpisodes >= 1) {
        edit.total = totalEpisodes;
        edit.maxProgress = *totalEpisodes;
    }
    if (existing) {
        edit.status = existing->status.value_or(AniListListStatus::current);
        // Needs maxProgress set above: a stored 30 against a total of 24 starts at 24.
        edit.progress = std::clamp<std::int64_t>(existing->progress.value_or(0), 0, edit.maxProgress);
        edit.score = std::clamp(existing->score.value_or(0.0), 0.0, 10.0);
    }
    return edit;
}

void AnilistEntryEdit::adjustProgress(std::int64_t step) {
    progress = std::clamp<std::int64_t>(progress + step, 0, maxProgress);
}

void AnilistEntryEdit::adjustScore(double step) {
    // 7.3 + 0.5 gives 7.8, doubled 15.6, rounded 16, so 8.0.
    score = std::clamp(std::round((score + step) * 2) / 2, 0.0, 10.0);
}

std::string AnilistEntryEdit::progressText() const {
    return total ? std::to_string(progress) + " / " + std::to_string(*total) : std::to_string(progress);
}

std::string AnilistEntryEdit::scoreText() const {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", score);
    return text;
}

}  // namespace zelvik::app

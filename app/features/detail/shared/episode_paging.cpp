/*
 * Does the index arithmetic for long episode lists: chunk numbers and offsets count from 0,
 * episode numbers from 1. episodeChunkFor settles the requested chunk against the total, and
 * episodeAbsoluteIndex then maps a card in that chunk back to the full list. The functions keep no
 * state.
 */
#include "features/detail/shared/episode_paging.hpp"

#include <algorithm>

namespace zelvik::app {

std::vector<TvEpisode> orderEpisodesForDisplay(std::vector<TvEpisode> episodes, bool ascending) {
    if (!ascending) std::reverse(episodes.begin(), episodes.end());
    return episodes;
}

int episodeChunkStartNumber(int chunk) { return chunk * kEpisodeChunkSize + 1; }

int episodeChunkEndOffset(int chunk, int total) { return std::min(chunk * kEpisodeChunkSize + kEpisodeChunkSize, total); }

int clampEpisodeChunk(int chunk, int chunkCount) {
    if (chunkCount < 1) return 0;
    return std::clamp(chunk, 0, chunkCount - 1);
}

std::pair<int, int> episodeChunkRange(int chunk, int total, bool ascending) {
    const int end = episodeChunkEndOffset(chunk, total);
    if (ascending) return {chunk * kEpisodeChunkSize + 1, end};
    // Counts down from the total: of 120 episodes, chunk 0 runs from 120 to 71 and chunk 2 from 20
    // to 1.
    return {total - chunk * kEpisodeChunkSize, total - end + 1};
}

int episodeJumpInitialTarget(int chunk, int total, bool isAscending) {
    // max(1, total) keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow, when the list is empty.
    return std::clamp(episodeChunkRange(chunk, total, isAscending).first, 1, std::max(1, total));
}

int episodeJumpAdjustTarget(int target, int step, int total) { return std::clamp(target + step, 1, std::max(1, total)); }

std::optional<int> resolveInitialSeasonNumber(std::optional<int> savedSeason, const std::vector<TvSeasonInfo>& seasons) {
    if (savedSeason && *savedSeason > 0 &&
        std::any_of(seasons.begin(), seasons.end(), [&](const TvSeasonInfo& s) { return s.seasonNumber == *savedSeason; }))
        return savedSeason;
    if (seasons.empty()) return std::nullopt;
    return static_cast<int>(seasons.front().seasonNumber);
}

EpisodeChunk episodeChunkFor(int requestedChunk, int total) {
    EpisodeChunk c;
    c.chunked = total > kEpisodeChunkThreshold;
    // Rounds up: 120 episodes give 169 / 50 = 3 chunks. 40 episodes count as chunked but make just
    // one.
    c.chunkCount = c.chunked ? (total + kEpisodeChunkSize - 1) / kEpisodeChunkSize : 1;
    c.chunk = clampEpisodeChunk(requestedChunk, c.chunkCount);
    c.offset = c.chunked ? c.chunk * kEpisodeChunkSize : 0;
    c.length = c.chunked ? episodeChunkEndOffset(c.chunk, total) - c.offset : total;
    return c;
}

int episodeAbsoluteIndex(int position, const EpisodeChunk& chunk, bool ascending) {
    // Descending turns the cards round within the chunk: position 0 of 20 cards at offset 100 is
    // index 119.
    return (ascending ? position : chunk.length - position - 1) + chunk.offset;
}

}  // namespace zelvik::app

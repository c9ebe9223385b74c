// Paging of long episode lists in chunks of 50: which episodes a chunk shows, in which order,
// and where the jump dialog starts and steps to.
#pragma once

#include "core/models/tv_episode.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace zelvik::app {

inline constexpr int kEpisodeChunkSize = 50;
// Lists longer than this are cut into chunks.
inline constexpr int kEpisodeChunkThreshold = 30;

std::vector<TvEpisode> orderEpisodesForDisplay(std::vector<TvEpisode> episodes, bool ascending);
int episodeChunkStartNumber(int chunk);
int episodeChunkEndOffset(int chunk, int total);
// 0 when there are no chunks.
int clampEpisodeChunk(int chunk, int chunkCount);
// First and last episode number of the chunk in display order.
std::pair<int, int> episodeChunkRange(int chunk, int total, bool ascending);
int episodeJumpInitialTarget(int chunk, int total, bool isAscending = true);
int episodeJumpAdjustTarget(int target, int step, int total);
// The saved season when the list has it, else the first listed; none without seasons.
std::optional<int> resolveInitialSeasonNumber(std::optional<int> savedSeason, const std::vector<TvSeasonInfo>& seasons);

// Where the chunk shown starts and how many episodes it holds, for a list of `total`.
struct EpisodeChunk {
    int chunkCount = 1;
    int chunk = 0;
    int offset = 0;
    int length = 0;
    bool chunked = false;
};
EpisodeChunk episodeChunkFor(int requestedChunk, int total);
// The absolute index of the card at display position `position` of the chunk.
int episodeAbsoluteIndex(int position, const EpisodeChunk& chunk, bool ascending);

}  // namespace zelvik::app

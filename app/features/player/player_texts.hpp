// The texts the playback pipeline shows, in the UI's three languages.
#pragma once

#include <QString>

#include <string_view>

namespace zelvik::app {

enum class PlayerText {
    noPlaybackSources,
    dialogHeadline,
    dialogCounter,  // %1 done, %2 total
    stageDiscovering,
    stageTesting,
    stageSelecting,
    stepDiscover,
    stepSpeedTest,
    stepVerify,
    targetHeight,  // %1 the height
    statusQueued,
    statusTesting,
    statusReady,
    statusUnavailable,
    cancel,
    defaultSource,
    english,
    // The TV player.
    noStreams,
    fallbackToNext,
    slowConnection,
    videoPlaybackFailed,
    playbackFailedRetry,
    reselecting,
    skipped,  // %1 the interval's label
    retry,
    upNext,
    upNextIn,  // %1 seconds
    play,
    seasonCompleted,
    loadingVideo,
    nextEpisode,
    backToAnime,
    backToSeries,
};

// By the language of `locale` ("zh", "vi", anything else English).
QString playerText(PlayerText text, std::string_view locale);

}  // namespace zelvik::app

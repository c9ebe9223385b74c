// The texts the TV player shows, in the UI's three languages.
#pragma once

#include <QString>

#include <string_view>

namespace zelvik::app {

enum class TvPlayerText {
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
    cancel,
    seasonCompleted,
    loading,
    nextEpisode,
    backToAnime,
    backToSeries,
};

// By the language of `locale` ("zh", "vi", anything else English).
QString tvPlayerText(TvPlayerText text, std::string_view locale);

}  // namespace zelvik::app

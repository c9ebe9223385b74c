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
    upNextIn,     // %1 seconds
    upNextInOne,  // %1 the one second
    play,
    seasonCompleted,
    loadingVideo,
    nextEpisode,
    backToAnime,
    backToSeries,
    // The TV player's HUD and option overlay.
    liveTag,
    subtitles,
    selectSource,
    serverLabel,  // %1 the source's label
    sourceLabel,  // %1 the source's label
    audioPrefix,
    modeSub,
    modeDub,
    audio,
    episodesCount,  // %1 the number of episodes
    nextEp,
    overlayHint,
    selectServer,
    quality,
    countAvailable,  // %1 the number
    trackCountOne,   // %1 the number
    trackCountMany,  // %1 the number
    subtitlesOff,
    subtitleDelay,
    allLanguages,
    autoRow,
    autoBadge,
    playingBadge,
    // Switch toasts.
    switchedTo,      // %1 the source's label
    qualitySetTo,    // %1 the height
    audioSwitchedTo, // %1 the rendition's label
    switchedToDub,
    switchedToSub,
    // The trailer page.
    back,
    trailerKeyHint,
    // The mobile player's sheet.
    close,
    servers,
    episodes,
    searchLanguage,
    subtitlesEarlier,
    subtitlesLater,
    resetSubtitleDelay,
    episodeNumbered,  // %1 the number
    skipInterval,     // %1 the interval's label
    // Why an outside stream was not played.
    streamRefusedFormat,
    streamRefusedAddress,
    streamRefusedUnsafe,
};

// By the language of `locale` ("zh", "vi", anything else English).
QString playerText(PlayerText text, std::string_view locale);

// The anime audio switch's label for `mode` ("dub"; anything else is "sub"): "Audio: DUB", or
// "音频：配音 (DUB)" where the language's word is not the code itself.
QString animeAudioModeLabel(std::string_view mode, std::string_view locale);

}  // namespace zelvik::app

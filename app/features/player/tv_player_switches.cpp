// The TV player's switches: episode, source, quality, HLS audio rendition, anime audio mode and
// the subtitle delay. Each decides what carries over and restarts through initPlayer.
#include "features/player/tv_player_state.hpp"

#include "core/services/audio_language_preference.hpp"
#include "core/services/caption_file.hpp"
#include "core/services/stream_proxy_service.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "features/player/player_texts.hpp"
#include "features/player/session_source_memory.hpp"
#include "features/player/shared/player_shared.hpp"
#include "features/player/stream_selector.hpp"

#include <QTimer>

#include <algorithm>
#include <set>

namespace zelvik::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;


}  // namespace

// The new episode starts at position 0 and asks for the fastest stream. A missing list or an index
// outside it only closes the popup, and the episode already playing only has its controls timer
// reset.
void TvVideoPlayerState::switchEpisode(int index) {
    closeHudPopup();
    if (!m_params.episodes || index < 0 || index >= int(m_params.episodes->size())) return;
    if (index == m_currentEpisodeIndex) {
        resetControlsTimer();
        return;
    }
    m_currentEpisodeIndex = index;
    // It takes no argument, so the index must already name the new episode.
    publishPlayedEpisode();
    StartOptions options;
    options.selectFastestStream = true;
    auto start = initPlayer(milliseconds(0), options);
}

void TvVideoPlayerState::switchSource(int index) {
    if (index < 0 || index >= int(m_sources.size()) || index == m_currentSourceIndex) return;
    std::optional<milliseconds> position;
    // A live stream hands over no position at all; for anything else a missing controller counts
    // as 0.
    if (!isLive()) position = m_controller ? m_controller->value().position : milliseconds(0);
    // A copy, since the toast still needs the label after initPlayer has begun, when m_sources may
    // no longer hold the same entries.
    const PlaybackSource source = m_sources[std::size_t(index)];
    const std::string key = sourceKey(source);
    m_env->sessionMemory().remember(category(), key);
    auto storing = m_env->storage().setPreferredStreamSource(streamSourceCacheKey(), key);
    m_currentSourceIndex = index;
    m_isLoading = true;
    m_errorMessage.reset();
    publish();
    QPointer<TvVideoPlayerState> self(this);
    // A QCoro task runs at once up to its first suspension, so part of the restart is already done
    // when this returns. Dropping the handle does not stop the rest.
    auto start = initPlayer(position);
    // After the start began: its teardown clears the toast.
    if (self && m_mounted)
        showSkipToast(text(int(PlayerText::switchedTo)).arg(QString::fromStdString(sourceDisplayLabel(m_locale.toStdString(), source))));
}

// Stores the wanted height, then tries to restart on a variant of the current source. If the
// source cannot load variants, the load fails or gives none, or the chosen one ends in an error,
// it falls through to a full reselection at the same position.
QCoro::Task<> TvVideoPlayerState::switchResolution(int height) {
    QPointer<TvVideoPlayerState> self(this);
    closeHudPopup();
    auto storing = m_env->setPreferredResolution(height);
    co_await storing;
    if (!self || !m_mounted) co_return;
    const QString toast = text(int(PlayerText::qualitySetTo)).arg(height);
    showSkipToast(toast);
    // Read after the await, so playback that went on while the setting was stored is not replayed.
    const milliseconds position = m_controller ? m_controller->value().position : m_lastPosition;
    // A restart would otherwise lose the chosen rendition; with one track or none there is no
    // choice to carry.
    if (audioTracks().size() > 1) pendingAudioTrackIndex = m_audioTrackIndex;

    if (m_currentSourceIndex >= 0 && m_currentSourceIndex < int(m_sources.size()) &&
        m_sources[std::size_t(m_currentSourceIndex)].loadVariants) {
        std::vector<StreamVariant> variants;
        bool loaded = false;
        try {
            auto loading = m_sources[std::size_t(m_currentSourceIndex)].loadVariants(m_currentEpisodeIndex);
            variants = co_await loading;
            loaded = true;
        } catch (...) {
        }
        if (!self) co_return;
        const std::vector<StreamVariant> ordered = loaded ? prioritizeVariantsForProbing(variants, height)
                                                          : std::vector<StreamVariant>{};
        // Every session the load opened goes, but the one that plays (all of them once the
        // screen has gone): the engine keeps only so many.
        std::set<std::string> spare;
        // With sessions a, b and c loaded and b's variant ranked first, a and c are closed. A
        // session shared with the chosen variant survives, because the set holds ids, not
        // variants. After a failed load the list is empty and nothing is closed.
        for (const StreamVariant& v : variants)
            if (v.sessionId && !v.sessionId->empty()) spare.insert(*v.sessionId);
        if (!ordered.empty() && ordered.front().sessionId && m_mounted) spare.erase(*ordered.front().sessionId);
        for (const std::string& id : spare) auto closing = m_env->streamProxy().closeSessionQuietly(id);
        if (!m_mounted) co_return;
        if (!ordered.empty()) {
            StartOptions options;
            options.preselected = ordered.front().toStreamRecord();
            auto start = initPlayer(position, options);
            // Shown again because the start's teardown has cleared the toast from above.
            if (self && m_mounted) showSkipToast(toast);
            co_await start;
            if (!self || !m_mounted) co_return;
            // An error left by the preselected variant leads on to the reselection below instead
            // of ending the switch.
            if (!m_errorMessage) co_return;
        }
    }
    StartOptions options;
    options.selectFastestStream = true;
    options.isReselect = true;
    auto start = initPlayer(position, options);
    if (self && m_mounted) showSkipToast(toast);
    co_await start;
}

// Rewrites the stored master playlist for the chosen rendition and restarts at the same position.
// A proxied stream gets the new playlist put into its live session; a direct one starts over with
// the index left pending.
QCoro::Task<> TvVideoPlayerState::switchHlsAudioTrack(int index) {
    QPointer<TvVideoPlayerState> self(this);
    if (!m_masterPlaylist || !m_masterPlaylistUri || !m_masterStreamUrl) co_return;
    if (index < 0 || index >= int(audioTracks().size())) co_return;
    const auto rewritten = rewriteHlsAudioAtIndex(*m_masterPlaylist, index, *m_masterPlaylistUri);
    if (!rewritten) co_return;
    const milliseconds position = m_controller ? m_controller->value().position : m_lastPosition;
    // Kept for the proxied path, which shows the new index before it knows whether the proxy took
    // the playlist.
    const int previous = m_audioTrackIndex;
    const QString toast =
        text(int(PlayerText::audioSwitchedTo)).arg(QString::fromStdString(audioTracks()[std::size_t(index)].displayLabel()));
    hudPopupOpen = false;
    m_audioTrackIndex = index;
    publish();

    const bool proxied = m_preparedStream && m_preparedStream->sessionId && !m_preparedStream->sessionId->empty();
    if (!proxied) {
        pendingAudioTrackIndex = index;
        auto start = initPlayer(position);
        if (self && m_mounted) showSkipToast(toast);
        co_await start;
    } else {
        bool updated = false;
        try {
            // Must finish before the restart, which reuses this session and would otherwise be
            // served the old playlist.
            auto updating = m_env->streamProxy().updatePlaylistBody(*rewritten, *m_preparedStream->sessionId);
            co_await updating;
            updated = true;
        } catch (...) {
        }
        if (!self || !m_mounted) co_return;
        if (!updated) {
            // The stream still plays the old rendition: the HUD names that one again.
            m_audioTrackIndex = previous;
            publish();
            co_return;
        }
        StartOptions options;
        options.reuseActiveProxySession = true;
        auto start = initPlayer(position, options);
        if (self && m_mounted) showSkipToast(toast);
        co_await start;
    }
    if (!self) co_return;
    // Deferred to the next turn of the event loop; with this object as context, the call is
    // dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this] {
        if (m_mounted) Q_EMIT focusRequested();
    });
}

// Choosing the mode already set restarts nothing. Otherwise the mode is stored before the start,
// which is given no mode as an argument, and playback resumes where it was.
void TvVideoPlayerState::switchAnimeAudioMode(const std::string& mode) {
    const std::string current = m_env->animeAudioMode();
    closeHudPopup();
    if (current == mode) {
        resetControlsTimer();
        return;
    }
    m_env->setAnimeAudioMode(mode);
    const QString toast = text(int(mode == "dub" ? PlayerText::switchedToDub : PlayerText::switchedToSub));
    const milliseconds position = m_controller ? m_controller->value().position : m_lastPosition;
    // Saved ahead of initPlayer, while the controller and its position are still those of the old
    // stream.
    savePlaybackProgress();
    QPointer<TvVideoPlayerState> self(this);
    auto start = initPlayer(position);
    if (!self || !m_mounted) return;
    showSkipToast(toast);
    Q_EMIT focusRequested();
}

void TvVideoPlayerState::nudgeSubtitleOffset(int steps) {
    const milliseconds offset = std::clamp(m_subtitleOffset + milliseconds(500) * steps, -milliseconds(seconds(30)),
                                           milliseconds(seconds(30)));
    m_subtitleOffset = offset;
    publish();
    if (!m_activeSubtitle) return;
    // Quick presses start overlapping fetches; the number lets only the latest one deliver its
    // file.
    const std::uint64_t request = ++m_captionRequest;
    // The lambda captures nothing and takes its state as parameters, which live in the coroutine's
    // frame. Captures would die with the temporary lambda while the fetch is still suspended.
    auto fetching = [](QPointer<TvVideoPlayerState> self, SubtitleTrack track, milliseconds offset,
                       std::uint64_t request) -> QCoro::Task<> {
        try {
            auto asking = self->m_env->captionFile(track, offset);
            auto file = co_await asking;
            if (!self || !self->m_mounted || request != self->m_captionRequest) co_return;
            // The track or offset may have changed without a new request number, so both are
            // compared again. A failed fetch leaves the captions as they were.
            if (self->m_activeSubtitle == track && self->m_subtitleOffset == offset && self->m_controller)
                self->m_controller->setClosedCaptionFile(file);
        } catch (...) {
        }
    }(QPointer<TvVideoPlayerState>(this), *m_activeSubtitle, offset, request);
}

}  // namespace zelvik::app

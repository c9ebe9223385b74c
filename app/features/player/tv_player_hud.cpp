// The TV player's HUD: controls and their hide timer, the pill bar, the seek preview, the key
// handler with its long press and Back window, the option overlay and its rows. Timers run on the
// state's UiClock.
#include "features/player/tv_player_state.hpp"

#include "core/services/corvane_subtitle_service.hpp"
#include "features/player/player_texts.hpp"
#include "features/player/shared/player_shared.hpp"
#include "features/player/shared/tap_policy.hpp"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace zelvik::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds kControlsHide{4000};
constexpr milliseconds kSeekTick{160};
constexpr milliseconds kLongPress{700};
constexpr milliseconds kBackWindow{350};

bool isBackKey(int key) { return key == Qt::Key_Back || key == Qt::Key_Escape; }
bool isOkKey(int key) {
    return key == Qt::Key_Select || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
}

int clampIndex(int index, std::size_t size) { return size == 0 ? 0 : std::clamp(index, 0, int(size) - 1); }

QString q(const std::string& text) { return QString::fromStdString(text); }

// Whether an episode's own name adds anything: not empty and not "episode <number>".
bool nameIsUsed(const TvEpisode& episode) {
    const QString name = q(episode.name).trimmed();
    return !name.isEmpty() && name.toLower() != QStringLiteral("episode %1").arg(episode.episodeNumber);
}

const char* pillName(TvHudPill pill) {
    switch (pill) {
    case TvHudPill::playPause: return "playPause";
    case TvHudPill::subtitles: return "subtitles";
    case TvHudPill::server: return "server";
    case TvHudPill::resolution: return "resolution";
    case TvHudPill::audio: return "audio";
    case TvHudPill::episodes: return "episodes";
    case TvHudPill::nextEpisode: return "nextEpisode";
    }
    return "playPause";
}

// Material Icons names of the pills and tabs.
QString pillIcon(TvHudPill pill) {
    switch (pill) {
    case TvHudPill::playPause: return QStringLiteral("play_arrow");
    case TvHudPill::subtitles: return QStringLiteral("closed_caption");
    case TvHudPill::server: return QStringLiteral("dns");
    case TvHudPill::resolution: return QStringLiteral("high_quality");
    case TvHudPill::audio: return QStringLiteral("audiotrack");
    case TvHudPill::episodes: return QStringLiteral("video_library");
    case TvHudPill::nextEpisode: return QStringLiteral("skip_next");
    }
    return {};
}

TvHudPill pillOf(PlayerHudSection section) {
    switch (section) {
    case PlayerHudSection::subtitles: return TvHudPill::subtitles;
    case PlayerHudSection::server: return TvHudPill::server;
    case PlayerHudSection::resolution: return TvHudPill::resolution;
    case PlayerHudSection::audio: return TvHudPill::audio;
    case PlayerHudSection::episodes: return TvHudPill::episodes;
    }
    return TvHudPill::subtitles;
}

}  // namespace

void TvVideoPlayerState::setClock(std::shared_ptr<UiClock> clock) {
    m_clock = std::move(clock);
    m_controlsTimer.setClock(m_clock);
    m_seekTimer.setClock(m_clock);
    m_longPressTimer.setClock(m_clock);
}

std::string TvVideoPlayerState::animeAudioMode() const { return m_env->animeAudioMode(); }

// --- Controls ------------------------------------------------------------------------------------

void TvVideoPlayerState::resetControlsTimer() {
    m_controlsTimer.cancel();
    if (!controlsVisible) {
        controlsVisible = true;
        publish();
    }
    m_controlsTimer.start(kControlsHide, [this] {
        if (!m_mounted) return;
        const bool playing = m_controller && m_controller->value().isPlaying;
        // A held arrow's preview keeps them up until it is committed.
        if (playing && !m_showUpNext && !hudPopupOpen && !m_isSeeking) {
            controlsVisible = false;
            publish();
        }
    });
    Q_EMIT controlsReset();
}

void TvVideoPlayerState::pausePlayback() {
    savePlaybackProgress();
    if (m_controller) auto pausing = m_controller->pause();
    m_controlsTimer.cancel();
    controlsVisible = true;
    publish();
}

void TvVideoPlayerState::togglePlayPause() {
    if (!m_controller || !m_controller->value().isInitialized) return;
    if (m_controller->value().isPlaying) {
        pausePlayback();
        return;
    }
    auto playing = m_controller->play();
    resetControlsTimer();
}

void TvVideoPlayerState::surfaceTapped() {
    if (surfaceTapAction(controlsVisible) == PlayerSurfaceTapAction::togglePlayPause) togglePlayPause();
    else resetControlsTimer();
}

void TvVideoPlayerState::pointerMoved(double x, double y) {
    if (m_lastHoverPosition && std::hypot(x - m_lastHoverPosition->first, y - m_lastHoverPosition->second) <= 2.0)
        return;
    m_lastHoverPosition = std::pair(x, y);
    resetControlsTimer();
}

void TvVideoPlayerState::sliderStarted() { m_controlsTimer.cancel(); }

void TvVideoPlayerState::sliderMoved(double ms) {
    m_isSeeking = true;
    m_seekTarget = milliseconds(std::llround(ms));
    publish();
}

void TvVideoPlayerState::sliderReleased(double ms) {
    const milliseconds target(std::llround(ms));
    if (m_controller) auto seeking = m_controller->seekTo(target);
    m_isSeeking = false;
    publish();
    resetControlsTimer();
}

QString TvVideoPlayerState::formatTime(qint64 ms) const { return q(formatDuration(milliseconds(ms))); }

// --- Titles ----------------------------------------------------------------------------------------

QString TvVideoPlayerState::displayTitle() const {
    const QString title = q(m_params.title);
    const auto episode = currentEpisode();
    if (!episode) return title;
    QString line = title + QStringLiteral(" \u2022 S%1E%2").arg(episode->seasonNumber).arg(episode->episodeNumber);
    if (nameIsUsed(*episode)) line += QStringLiteral(": ") + q(episode->name).trimmed();
    return line;
}

QString TvVideoPlayerState::formatEpisodeLabel(const TvEpisode& episode) const {
    const QString number = QString::number(episode.episodeNumber);
    const QString loc = m_locale.left(2);
    QString label = loc == QLatin1String("vi")   ? QStringLiteral("Tập ") + number
                    : loc == QLatin1String("zh") ? QStringLiteral("第 ") + number + QStringLiteral(" 集")
                                                 : QStringLiteral("Episode ") + number;
    if (nameIsUsed(episode)) label += QStringLiteral(": ") + q(episode.name).trimmed();
    return label;
}

// --- Pills -----------------------------------------------------------------------------------------

std::vector<TvHudPill> TvVideoPlayerState::hudPillIds() const {
    std::vector<TvHudPill> pills{TvHudPill::playPause};
    const bool live = isLive();
    if (!live) pills.push_back(TvHudPill::subtitles);
    if (m_sources.size() > 1) pills.push_back(TvHudPill::server);
    if (!live) pills.push_back(TvHudPill::resolution);
    if (m_params.mediaType == "anime" || audioTracks().size() > 1) pills.push_back(TvHudPill::audio);
    if (m_params.episodes && !m_params.episodes->empty()) {
        pills.push_back(TvHudPill::episodes);
        if (m_currentEpisodeIndex + 1 < int(m_params.episodes->size())) pills.push_back(TvHudPill::nextEpisode);
    }
    return pills;
}

QString TvVideoPlayerState::hudPillLabel(TvHudPill pill) const {
    const std::string loc = m_locale.toStdString();
    switch (pill) {
    case TvHudPill::playPause: return text(int(PlayerText::play));
    case TvHudPill::subtitles:
        if (!m_activeSubtitle) return text(int(PlayerText::subtitles));
        return q(subtitleLanguageDisplay(loc, formatLanguageName(m_activeSubtitle->language)));
    case TvHudPill::server: {
        if (m_currentSourceIndex < 0 || m_currentSourceIndex >= int(m_sources.size()))
            return text(int(PlayerText::selectSource));
        const QString label = q(sourceDisplayLabel(loc, m_sources[std::size_t(m_currentSourceIndex)]));
        return text(int(isLive() ? PlayerText::serverLabel : PlayerText::sourceLabel)).arg(label);
    }
    case TvHudPill::resolution: return QString::number(m_env->settings().preferredResolution) + QStringLiteral("p");
    case TvHudPill::audio: {
        const QString prefix = text(int(PlayerText::audioPrefix)) + QStringLiteral(" ");
        if (m_params.mediaType == "anime")
            return prefix + text(int(animeAudioMode() == "dub" ? PlayerText::modeDub : PlayerText::modeSub));
        const auto& tracks = audioTracks();
        if (tracks.empty()) return text(int(PlayerText::audio));
        return prefix + q(tracks[std::size_t(clampIndex(m_audioTrackIndex, tracks.size()))].displayLabel());
    }
    case TvHudPill::episodes:
        return text(int(PlayerText::episodesCount)).arg(m_params.episodes ? m_params.episodes->size() : 0);
    case TvHudPill::nextEpisode: return text(int(PlayerText::nextEp));
    }
    return {};
}

QVariantList TvVideoPlayerState::hudPillList() const {
    QVariantList list;
    for (TvHudPill pill : hudPillIds())
        list.push_back(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(pillName(pill))},
                                   {QStringLiteral("label"), hudPillLabel(pill)},
                                   {QStringLiteral("icon"), pillIcon(pill)},
                                   {QStringLiteral("mono"), pill == TvHudPill::resolution}});
    return list;
}

int TvVideoPlayerState::focusedPillIndex() const { return clampIndex(focusedPillIndexRaw, hudPillIds().size()); }

std::optional<PlayerHudSection> TvVideoPlayerState::sectionForPill(int index) const {
    const auto pills = hudPillIds();
    if (pills.empty()) return std::nullopt;
    switch (pills[std::size_t(clampIndex(index, pills.size()))]) {
    case TvHudPill::subtitles: return PlayerHudSection::subtitles;
    case TvHudPill::server: return PlayerHudSection::server;
    case TvHudPill::resolution: return PlayerHudSection::resolution;
    case TvHudPill::audio: return PlayerHudSection::audio;
    case TvHudPill::episodes: return PlayerHudSection::episodes;
    case TvHudPill::playPause:
    case TvHudPill::nextEpisode: return std::nullopt;
    }
    return std::nullopt;
}

void TvVideoPlayerState::activateHudPill(TvHudPill pill) {
    if (pill == TvHudPill::playPause) return togglePlayPause();
    if (pill == TvHudPill::nextEpisode) return playNextEpisode();
    const auto pills = hudPillIds();
    const auto at = std::find(pills.begin(), pills.end(), pill);
    if (at == pills.end()) return;
    if (auto section = sectionForPill(int(at - pills.begin()))) openHudPopup(*section);
}

void TvVideoPlayerState::activateHudPillAt(int index) {
    const auto pills = hudPillIds();
    if (pills.empty()) return;
    focusedPillIndexRaw = index;
    publish();
    activateHudPill(pills[std::size_t(clampIndex(index, pills.size()))]);
}

void TvVideoPlayerState::activateFocusedHudPill() {
    const auto pills = hudPillIds();
    if (pills.empty()) return togglePlayPause();
    activateHudPill(pills[std::size_t(clampIndex(focusedPillIndexRaw, pills.size()))]);
}

// --- Seek --------------------------------------------------------------------------------------------

bool TvVideoPlayerState::seekForward() const { return m_seekKey && *m_seekKey == Qt::Key_Right; }

QString TvVideoPlayerState::seekTag() const { return q(seekStepTag(seekForward(), m_seekStepSeconds)); }

void TvVideoPlayerState::startContinuousSeek(int key) {
    if (isLive() || !m_controller || !m_controller->value().isInitialized) return;
    m_seekKey = key;
    m_seekStartedAt = m_clock->now();
    m_seekStepSeconds = 10;
    m_seekTimer.cancel();
    m_controlsTimer.cancel();
    const VideoPlayerValue& value = m_controller->value();
    const milliseconds base = m_isSeeking ? m_seekTarget : value.position;
    m_seekDuration = value.duration;
    const milliseconds step = key == Qt::Key_Right ? seconds(10) : -seconds(10);
    m_isSeeking = true;
    m_seekTarget = std::clamp(base + step, milliseconds(0), std::max(m_seekDuration, milliseconds(0)));
    controlsVisible = true;
    publish();
    m_seekTimer.start(kSeekTick, [this, key] { seekTick(key); });
}

void TvVideoPlayerState::seekTick(int key) {
    if (!m_mounted || m_seekKey != key || !m_seekStartedAt) return;
    const milliseconds elapsed = m_clock->now() - *m_seekStartedAt;
    m_seekStepSeconds = seekStepSecondsAfter(elapsed);
    const milliseconds step = seconds(m_seekStepSeconds) * (key == Qt::Key_Right ? 1 : -1);
    m_seekTarget = std::clamp(m_seekTarget + step, milliseconds(0), std::max(m_seekDuration, milliseconds(0)));
    publish();
    m_seekTimer.start(kSeekTick, [this, key] { seekTick(key); });
}

void TvVideoPlayerState::commitSeek() {
    m_seekTimer.cancel();
    m_seekKey.reset();
    m_seekStartedAt.reset();
    m_seekStepSeconds = 10;
    if (!m_isSeeking || !m_controller || !m_controller->value().isInitialized) {
        publish();
        return;
    }
    m_isSeeking = false;
    publish();
    auto seeking = m_controller->seekTo(m_seekTarget);
    savePlaybackProgress();
    resetControlsTimer();
}

// --- Keys --------------------------------------------------------------------------------------------

bool TvVideoPlayerState::isPopSuppressed() const {
    return m_popSuppressedUntil && m_clock->now() < *m_popSuppressedUntil;
}

bool TvVideoPlayerState::handleKeyEvent(int key, KeyPhase phase) {
    const bool back = isBackKey(key);
    const bool suppressed = isPopSuppressed();
    const bool playing = m_controller && m_controller->value().isPlaying;

    if (back && phase == KeyPhase::up && (hudPopupOpen || suppressed)) return true;
    if (back && !hudPopupOpen && !suppressed && controlsVisible && !playing && focusedPillIndex() != 0) {
        if (phase == KeyPhase::down) {
            focusedPillIndexRaw = 0;
            publish();
            resetControlsTimer();
        }
        return true;
    }

    if (hudPopupOpen) {
        if (back) {
            if (phase == KeyPhase::down) handleHudBack();
            return true;
        }
        if (phase == KeyPhase::up) return false;
        // Up and Down move the focus over the rows shown; they need no rows built.
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            const int last = std::max(0, m_optionModel->rowCount() - 1);
            focusedOptionIndex = key == Qt::Key_Up ? std::max(0, focusedOptionIndex - 1) : std::min(focusedOptionIndex + 1, last);
            publish(false);
            return true;
        }
        auto rows = hudOptions();
        const std::optional<std::size_t> focused =
            rows.empty() ? std::nullopt : std::optional(std::size_t(clampIndex(focusedOptionIndex, rows.size())));
        const auto sections = availableHudSections();
        const auto at = std::find(sections.begin(), sections.end(), m_hudSection);
        const int sectionIndex = at == sections.end() ? -1 : int(at - sections.begin());
        switch (key) {
        case Qt::Key_Left:
            if (focused && rows[*focused].onLeft) {
                rows[*focused].onLeft();
            } else if (m_hudSection == PlayerHudSection::subtitles && expandedSubtitleLanguage) {
                expandedSubtitleLanguage.reset();
                focusedOptionIndex = 0;
                scrollHudPopup();
            } else if (sectionIndex > 0) {
                switchHudTab(sectionIndex - 1);
            }
            break;
        case Qt::Key_Right:
            if (focused && rows[*focused].onRight) rows[*focused].onRight();
            else switchHudTab(sectionIndex + 1);
            break;
        default:
            if (isOkKey(key) && focused) rows[*focused].onSelect();
            break;
        }
        return true;
    }

    if (isOkKey(key)) {
        if (m_showUpNext) {
            if (phase == KeyPhase::down) playNextEpisode();
            return true;
        }
        if (phase == KeyPhase::down) {
            if (!m_okKeyDown) {
                m_okKeyDown = true;
                m_longPressFired = false;
                m_longPressTimer.start(kLongPress, [this] {
                    if (!m_mounted || !m_okKeyDown || m_longPressFired) return;
                    m_longPressFired = true;
                    triggerLongPressReselect();
                });
            }
            return true;
        }
        if (phase == KeyPhase::repeat) return true;
        m_longPressTimer.cancel();
        const bool fired = std::exchange(m_longPressFired, false);
        m_okKeyDown = false;
        if (!fired) {
            if (playing) {
                pausePlayback();
                focusedPillIndexRaw = 0;
                publish();
            } else {
                activateFocusedHudPill();
            }
        }
        return true;
    }

    if (phase == KeyPhase::up) {
        if (back) return suppressed;
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            commitSeek();
            return true;
        }
        return false;
    }

    const bool delayPlus = key == Qt::Key_AudioForward || key == Qt::Key_MediaNext;
    const bool delayMinus = key == Qt::Key_AudioRewind || key == Qt::Key_MediaPrevious;
    if (delayPlus || delayMinus) {
        if (!m_activeSubtitle) return false;
        nudgeSubtitleOffset(delayPlus ? 1 : -1);
        showSkipToast(text(int(PlayerText::subtitleDelay)) + QStringLiteral(" ") + q(formatSubtitleOffset(m_subtitleOffset)));
        return true;
    }
    switch (key) {
    case Qt::Key_Up:
        if (playing || !controlsVisible) {
            pausePlayback();
            focusedPillIndexRaw = hudPillIds().size() > 1 ? 1 : 0;
            publish();
            if (auto section = defaultHudSection()) openHudPopup(*section);
        } else {
            auto section = sectionForPill(focusedPillIndex());
            if (!section) section = defaultHudSection();
            if (section) openHudPopup(*section);
        }
        return true;
    case Qt::Key_Down: {
        if (playing) {
            savePlaybackProgress();
            auto pausing = m_controller->pause();
        }
        m_controlsTimer.cancel();
        controlsVisible = true;
        publish();
        const auto sections = availableHudSections();
        auto offered = [&](PlayerHudSection s) { return std::find(sections.begin(), sections.end(), s) != sections.end(); };
        if (offered(PlayerHudSection::server)) openHudPopup(PlayerHudSection::server);
        else if (offered(PlayerHudSection::audio)) openHudPopup(PlayerHudSection::audio);
        else resetControlsTimer();
        return true;
    }
    case Qt::Key_Back: return suppressed;
    case Qt::Key_Escape:
        if (!suppressed) Q_EMIT popRequested();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (m_seekKey == key) return true;
        if (playing || !controlsVisible) {
            startContinuousSeek(key);
        } else {
            const int count = int(hudPillIds().size());
            focusedPillIndexRaw = std::clamp(focusedPillIndex() + (key == Qt::Key_Right ? 1 : -1), 0, std::max(0, count - 1));
            publish();
        }
        return true;
    default: return false;
    }
}

void TvVideoPlayerState::handleHudBack() {
    m_popSuppressedUntil = m_clock->now() + kBackWindow;
    if (m_hudSection == PlayerHudSection::subtitles && expandedSubtitleLanguage) {
        expandedSubtitleLanguage.reset();
        focusedOptionIndex = 0;
        scrollHudPopup();
    } else {
        hudPopupOpen = false;
        publish();
        resetControlsTimer();
    }
    QTimer::singleShot(0, this, [this] {
        if (m_mounted) Q_EMIT focusRequested();
    });
}

void TvVideoPlayerState::popRefused() {
    const bool suppressed = isPopSuppressed();
    if (suppressed) return;
    if (!hudPopupOpen) Q_EMIT leaveRequested();
    else handleHudBack();
}

// --- Option overlay ------------------------------------------------------------------------------------

std::vector<PlayerHudSection> TvVideoPlayerState::availableHudSections() const {
    std::vector<PlayerHudSection> sections;
    const bool live = isLive();
    if (!live) sections.push_back(PlayerHudSection::subtitles);
    if (m_sources.size() > 1) sections.push_back(PlayerHudSection::server);
    if (!live) sections.push_back(PlayerHudSection::resolution);
    if (m_params.mediaType == "anime" || audioTracks().size() > 1) sections.push_back(PlayerHudSection::audio);
    if (m_params.episodes && !m_params.episodes->empty()) sections.push_back(PlayerHudSection::episodes);
    return sections;
}

std::optional<PlayerHudSection> TvVideoPlayerState::defaultHudSection() const {
    const auto sections = availableHudSections();
    if (sections.empty()) return std::nullopt;
    const PlayerHudSection preferred = isLive() ? PlayerHudSection::server : PlayerHudSection::subtitles;
    if (std::find(sections.begin(), sections.end(), preferred) != sections.end()) return preferred;
    return sections.front();
}

void TvVideoPlayerState::openHudPopup(PlayerHudSection section) {
    const auto sections = availableHudSections();
    if (sections.empty()) return;
    if (std::find(sections.begin(), sections.end(), section) == sections.end()) section = sections.front();
    m_longPressTimer.cancel();
    m_okKeyDown = false;
    m_longPressFired = false;
    hudPopupOpen = true;
    m_hudSection = section;
    expandedSubtitleLanguage.reset();
    focusedOptionIndex = initialOptionIndexFor(section);
    controlsVisible = true;
    publish();
    m_controlsTimer.cancel();
    QTimer::singleShot(0, this, [this] {
        if (!m_mounted) return;
        Q_EMIT focusRequested();
        scrollHudPopup();
    });
}

void TvVideoPlayerState::closeHudPopup() {
    if (!hudPopupOpen) return;
    hudPopupOpen = false;
    expandedSubtitleLanguage.reset();
    publish();
    resetControlsTimer();
    QTimer::singleShot(0, this, [this] {
        if (m_mounted) Q_EMIT focusRequested();
    });
}

void TvVideoPlayerState::switchHudTab(int index) {
    const auto sections = availableHudSections();
    if (index < 0 || index >= int(sections.size())) return;
    m_hudSection = sections[std::size_t(index)];
    expandedSubtitleLanguage.reset();
    focusedOptionIndex = initialOptionIndexFor(m_hudSection);
    scrollHudPopup();
}

// The overlay's list keeps the focused row in view (it follows focusedOptionIndex).
void TvVideoPlayerState::scrollHudPopup() { publish(); }

int TvVideoPlayerState::sourcePickerTotalItems() const {
    return int(m_sources.size()) + (m_params.mediaType == "anime" ? 1 : 0) + (m_sources.size() > 1 ? 1 : 0);
}

int TvVideoPlayerState::initialOptionIndexFor(PlayerHudSection section) const {
    switch (section) {
    case PlayerHudSection::subtitles: return m_activeSubtitle ? 1 : 0;
    case PlayerHudSection::server: {
        const int total = sourcePickerTotalItems();
        if (total == 0) return 0;
        const int index = m_currentSourceIndex + (m_params.mediaType == "anime" ? 1 : 0) + (m_sources.size() > 1 ? 1 : 0);
        return std::clamp(index, 0, total - 1);
    }
    case PlayerHudSection::resolution: {
        const int preferred = m_env->settings().preferredResolution;
        const auto at = std::find(kHudResolutions.begin(), kHudResolutions.end(), preferred);
        return at == kHudResolutions.end() ? 0 : int(at - kHudResolutions.begin());
    }
    case PlayerHudSection::audio:
        if (m_params.mediaType == "anime") return animeAudioMode() == "dub" ? 1 : 0;
        return m_audioTrackIndex;
    case PlayerHudSection::episodes: return m_currentEpisodeIndex;
    }
    return 0;
}

std::vector<TvPlayerOption> TvVideoPlayerState::hudOptions() {
    std::vector<TvPlayerOption> rows;
    const std::string loc = m_locale.toStdString();
    QPointer<TvVideoPlayerState> self(this);
    // Applies a subtitle choice, then plays.
    auto applyThenPlay = [self](std::optional<SubtitleTrack> track) {
        auto applying = [](QPointer<TvVideoPlayerState> self, std::optional<SubtitleTrack> track) -> QCoro::Task<> {
            auto apply = self->applySubtitleTrack(std::move(track));
            co_await apply;
            if (self && self->m_mounted && self->m_controller) auto playing = self->m_controller->play();
        }(self, std::move(track));
    };
    switch (m_hudSection) {
    case PlayerHudSection::subtitles: {
        const auto groups = groupByDisplayLanguage(m_subtitleTracks);
        if (!expandedSubtitleLanguage) {
            rows.push_back({text(int(PlayerText::subtitlesOff)), {}, !m_activeSubtitle, false,
                            [applyThenPlay] { applyThenPlay(std::nullopt); }, {}, {}});
            if (m_activeSubtitle) {
                rows.push_back({QStringLiteral("\u2190 ") + text(int(PlayerText::subtitleDelay)) + QStringLiteral(" \u2192"),
                                q(formatSubtitleOffset(m_subtitleOffset)), false, false,
                                [this] { nudgeSubtitleOffset(int(-m_subtitleOffset.count() / 500)); },
                                [this] { nudgeSubtitleOffset(-1); }, [this] { nudgeSubtitleOffset(1); }});
            }
            const std::string active = m_activeSubtitle ? formatLanguageName(m_activeSubtitle->language) : std::string();
            for (const auto& [language, tracks] : groups) {
                rows.push_back({q(language) + QStringLiteral(" (%1)").arg(tracks.size()), {},
                                m_activeSubtitle && active == language, false,
                                [this, language = language] {
                                    expandedSubtitleLanguage = language;
                                    focusedOptionIndex = 0;
                                    scrollHudPopup();
                                },
                                {}, {}});
            }
        } else {
            rows.push_back({text(int(PlayerText::allLanguages)), {}, false, false,
                            [this] {
                                expandedSubtitleLanguage.reset();
                                focusedOptionIndex = 0;
                                scrollHudPopup();
                            },
                            {}, {}});
            for (const auto& [language, tracks] : groups) {
                if (language != *expandedSubtitleLanguage) continue;
                for (const SubtitleTrack& track : tracks) {
                    const bool selected =
                        m_activeSubtitle && (m_activeSubtitle->id == track.id || m_activeSubtitle->url == track.url);
                    rows.push_back({q(track.label), {}, selected, false, [applyThenPlay, track] { applyThenPlay(track); },
                                    {}, {}});
                }
            }
        }
        break;
    }
    case PlayerHudSection::server: {
        if (m_sources.size() > 1) {
            rows.push_back({text(int(PlayerText::autoRow)), text(int(PlayerText::autoBadge)), false, false,
                            [this] {
                                closeHudPopup();
                                const milliseconds position = m_controller ? m_controller->value().position : m_lastPosition;
                                const bool wasPlaying = m_controller ? m_controller->value().isPlaying : true;
                                auto reselecting = reselectFastestStream(position, wasPlaying);
                            },
                            {}, {}});
        }
        if (m_params.mediaType == "anime") {
            const std::string mode = animeAudioMode() == "dub" ? "dub" : "sub";
            rows.push_back({animeAudioModeLabel(mode, loc), q(mode).toUpper(), false, false,
                            [this, mode] { switchAnimeAudioMode(mode == "dub" ? "sub" : "dub"); }, {}, {}});
        }
        for (std::size_t i = 0; i < m_sources.size(); ++i) {
            rows.push_back({q(sourceDisplayLabel(loc, m_sources[i])), {}, int(i) == m_currentSourceIndex, false,
                            [this, i] {
                                closeHudPopup();
                                switchSource(int(i));
                            },
                            {}, {}});
        }
        break;
    }
    case PlayerHudSection::resolution: {
        const int preferred = m_env->settings().preferredResolution;
        for (int height : kHudResolutions)
            rows.push_back({q(resolutionLabel(height)), {}, height == preferred, false,
                            [this, height] { auto switching = switchResolution(height); }, {}, {}});
        break;
    }
    case PlayerHudSection::audio: {
        if (m_params.mediaType == "anime") {
            const std::string mode = animeAudioMode();
            rows.push_back({text(int(PlayerText::modeSub)), {}, mode != "dub", false, [this] { switchAnimeAudioMode("sub"); }, {}, {}});
            rows.push_back({text(int(PlayerText::modeDub)), {}, mode == "dub", false, [this] { switchAnimeAudioMode("dub"); }, {}, {}});
        } else {
            const auto& tracks = audioTracks();
            for (std::size_t i = 0; i < tracks.size(); ++i)
                rows.push_back({q(tracks[i].displayLabel()), q(tracks[i].language).toUpper(), int(i) == m_audioTrackIndex,
                                false, [this, i] { auto switching = switchHlsAudioTrack(int(i)); }, {}, {}});
        }
        break;
    }
    case PlayerHudSection::episodes: {
        if (m_params.episodes) {
            for (std::size_t i = 0; i < m_params.episodes->size(); ++i) {
                const TvEpisode& episode = (*m_params.episodes)[i];
                const bool current = int(i) == m_currentEpisodeIndex;
                rows.push_back({formatEpisodeLabel(episode),
                                current ? text(int(PlayerText::playingBadge))
                                        : QStringLiteral("S%1E%2").arg(episode.seasonNumber).arg(episode.episodeNumber),
                                current, false, [this, i] { switchEpisode(int(i)); }, {}, {}});
            }
        }
        break;
    }
    }
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].focused = int(i) == focusedOptionIndex;
    return rows;
}

void TvVideoPlayerState::selectHudOption(int index) {
    auto rows = hudOptions();
    if (index < 0 || index >= int(rows.size())) return;
    focusedOptionIndex = index;
    rows[std::size_t(index)].onSelect();
    publish();
}

QString TvVideoPlayerState::audioBadge() const {
    if (m_params.mediaType == "anime")
        return text(int(animeAudioMode() == "dub" ? PlayerText::modeDub : PlayerText::modeSub));
    const auto& tracks = audioTracks();
    if (tracks.size() < 2) return {};
    return q(tracks[std::size_t(clampIndex(m_audioTrackIndex, tracks.size()))].displayLabel());
}

std::vector<TvPlayerHudTab> TvVideoPlayerState::hudTabs() const {
    std::vector<TvPlayerHudTab> tabs;
    for (PlayerHudSection section : availableHudSections()) {
        TvPlayerHudTab tab;
        tab.section = section;
        tab.icon = pillIcon(pillOf(section));
        switch (section) {
        case PlayerHudSection::subtitles: tab.label = text(int(PlayerText::subtitles)); break;
        case PlayerHudSection::server:
            tab.label = text(int(isLive() ? PlayerText::selectServer : PlayerText::selectSource));
            break;
        case PlayerHudSection::resolution:
            tab.label = text(int(PlayerText::quality));
            tab.badge = QString::number(m_env->settings().preferredResolution) + QStringLiteral("p");
            break;
        case PlayerHudSection::audio:
            tab.label = text(int(PlayerText::audio));
            tab.badge = audioBadge();
            break;
        case PlayerHudSection::episodes:
            tab.label = text(int(PlayerText::episodesCount)).arg(m_params.episodes ? m_params.episodes->size() : 0);
            break;
        }
        tabs.push_back(std::move(tab));
    }
    return tabs;
}

QVariantList TvVideoPlayerState::hudTabList() const {
    QVariantList list;
    for (const TvPlayerHudTab& tab : hudTabs())
        list.push_back(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(hudSectionName(tab.section))},
                                   {QStringLiteral("label"), tab.label},
                                   {QStringLiteral("icon"), tab.icon},
                                   {QStringLiteral("badge"), tab.badge}});
    return list;
}

int TvVideoPlayerState::hudActiveTab() const {
    const auto sections = availableHudSections();
    const auto at = std::find(sections.begin(), sections.end(), m_hudSection);
    return at == sections.end() ? 0 : int(at - sections.begin());
}

QString TvVideoPlayerState::hudCountText() const {
    const QString available = text(int(PlayerText::countAvailable));
    switch (m_hudSection) {
    case PlayerHudSection::subtitles:
        if (expandedSubtitleLanguage) {
            std::size_t count = 0;
            for (const auto& [language, tracks] : groupByDisplayLanguage(m_subtitleTracks))
                if (language == *expandedSubtitleLanguage) count = tracks.size();
            return text(int(count == 1 ? PlayerText::trackCountOne : PlayerText::trackCountMany)).arg(count);
        }
        return available.arg(m_subtitleTracks.size());
    case PlayerHudSection::server: return available.arg(sourcePickerTotalItems());
    case PlayerHudSection::resolution: return available.arg(4);
    case PlayerHudSection::audio:
        return available.arg(m_params.mediaType == "anime" ? 2 : int(audioTracks().size()));
    case PlayerHudSection::episodes: return available.arg(m_params.episodes ? int(m_params.episodes->size()) : 0);
    }
    return {};
}

}  // namespace zelvik::app

// The mobile player: the sheet, the fling, the controls' auto-hide, snack bars, the skip button's
// interval, and the listener, saves and switches in their mobile form.
#include "features/player/mobile_player_state.hpp"

#include "core/services/corvane_subtitle_service.hpp"
#include "core/services/stream_proxy_service.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "core/widgets/snack_bar.hpp"
#include "features/player/player_texts.hpp"
#include "features/player/session_source_memory.hpp"
#include "features/player/shared/player_shared.hpp"
#include "features/player/shared/tap_policy.hpp"
#include "features/player/stream_selector.hpp"

#include <QTimer>

#include <algorithm>
#include <set>

namespace zelvik::app {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

QString q(const std::string& text) { return QString::fromStdString(text); }

const char* sectionIcon(PlayerHudSection section) {
    switch (section) {
    case PlayerHudSection::subtitles: return "subtitles";
    case PlayerHudSection::server: return "dns";
    case PlayerHudSection::resolution: return "high_quality";
    case PlayerHudSection::audio: return "audiotrack";
    case PlayerHudSection::episodes: return "video_library";
    }
    // Reached when the value matches no case above; the tab then has an empty icon name.
    return "";
}

}  // namespace

// The base class does the shared player work; the flavour passed here marks the state as the
// mobile one.
MobileVideoPlayerState::MobileVideoPlayerState(TvPlayerParams params, std::shared_ptr<TvPlayerEnvironment> environment,
                                               QObject* parent)
    : TvVideoPlayerState(std::move(params), std::move(environment), PlayerFlavour::mobile, parent) {}

QVariantMap MobileVideoPlayerState::mobileTexts() const {
    return {{QStringLiteral("close"), text(int(PlayerText::close))},
            {QStringLiteral("search"), text(int(PlayerText::searchLanguage))},
            {QStringLiteral("delay"), text(int(PlayerText::subtitleDelay))},
            {QStringLiteral("earlier"), text(int(PlayerText::subtitlesEarlier))},
            {QStringLiteral("later"), text(int(PlayerText::subtitlesLater))},
            {QStringLiteral("reset"), text(int(PlayerText::resetSubtitleDelay))},
            {QStringLiteral("upNext"), text(int(PlayerText::upNext))},
            {QStringLiteral("retry"), text(int(PlayerText::retry))},
            {QStringLiteral("loading"), text(int(PlayerText::loadingVideo))}};
}

// A null item turns snack bars off, as showSnackBar tests it. Setting the same item again
// publishes nothing.
void MobileVideoPlayerState::setSnackBarContext(QQuickItem* item) {
    if (m_snackBarContext == item) return;
    m_snackBarContext = item;
    publish();
}

// --- Controls, fling, sheet ------------------------------------------------------------------------

void MobileVideoPlayerState::handleScaleEnd(double velocityX, double velocityY) {
    // Only a fast upward and mostly vertical fling counts, up being negative. A velocity of (100,
    // -300) opens the sheet; (200, -300) is too slanted and (0, -250) just too slow. The negated
    // comparison also turns away a NaN.
    if (!(velocityY < -250.0) || std::abs(velocityX) > 150.0) return;
    // Comes before the sheet's own check, so the fling pauses and shows the controls even when no
    // section is on offer.
    pauseAndShowHudBar();
    showUnifiedHudSheet(int(PlayerHudSection::subtitles));
}

// Saves while the position is still that of the running video, then pauses. The auto-hide timer is
// cancelled, so the controls stay up until something starts it again.
void MobileVideoPlayerState::pauseAndShowHudBar() {
    if (m_controller && m_controller->value().isPlaying) {
        savePlaybackProgress();
        auto pausing = m_controller->pause();
    }
    m_controlsTimer.cancel();
    if (!controlsVisible) {
        controlsVisible = true;
        publish();
    }
}

// Each call starts the four seconds afresh, so the controls hide four seconds after the last one.
void MobileVideoPlayerState::scheduleControlsAutoHide() {
    m_controlsTimer.cancel();
    m_controlsTimer.start(milliseconds(4000), [this] {
        // The state is read again when the timer fires. If the video was paused meanwhile the
        // controls stay, and the timer isn't started again from here.
        if (!m_mounted || !controlsVisible || !m_controller || !m_controller->value().isPlaying) return;
        controlsVisible = false;
        publish();
    });
}

// Pausing leaves the controls up with no timer running; playing starts the timer that hides them.
void MobileVideoPlayerState::togglePlay() {
    if (!m_controller) return;
    if (m_controller->value().isPlaying) {
        pauseAndShowHudBar();
    } else {
        auto playing = m_controller->play();
        scheduleControlsAutoHide();
    }
}

void MobileVideoPlayerState::tapVideo() {
    // The current visibility of the controls decides what a tap means. A tap that doesn't toggle
    // playback only brings the controls up and leaves the video as it is.
    if (surfaceTapAction(controlsVisible) == PlayerSurfaceTapAction::togglePlayPause) {
        togglePlay();
        return;
    }
    controlsVisible = true;
    publish();
    scheduleControlsAutoHide();
}

// Clears the failure state and publishes before the new start, so the old error is gone from the
// screen while the player loads. The start resumes from the position kept for failures and asks
// for a new selection.
void MobileVideoPlayerState::retry() {
    m_recoveryTracker.reset();
    m_errorMessage.reset();
    publish();
    StartOptions options;
    options.selectFastestStream = true;
    auto start = initPlayer(resumeAfterFailure(), options);
}

void MobileVideoPlayerState::showUnifiedHudSheet(int section) {
    const auto offered = availableHudSections();
    if (offered.empty()) return;
    pauseAndShowHudBar();
    const auto wanted = PlayerHudSection(section);
    // A section that isn't on offer, or a number that matches none, falls back to the first one
    // offered. front() is valid because an empty list has returned above.
    m_sheetSection = std::find(offered.begin(), offered.end(), wanted) != offered.end() ? wanted : offered.front();
    // Each opening begins with an empty search and the list of languages, whatever the last visit
    // left behind.
    m_sheetSearch.clear();
    m_expandedLanguage.reset();
    m_sheetOpen = true;
    publish();
}

// Neither resumes the video nor starts the hide timer. Rows that go on to start another player
// close the sheet this way, so the outgoing video doesn't play on for a moment.
void MobileVideoPlayerState::closeSheetQuietly() {
    m_sheetOpen = false;
    m_expandedLanguage.reset();
    publish();
}

void MobileVideoPlayerState::closeSheet(bool resume) {
    // A second close does nothing, so it can't resume a video that was paused after the first.
    if (!m_sheetOpen) return;
    closeSheetQuietly();
    if (resume && m_controller) auto playing = m_controller->play();
    // Without a resume the video is still paused when the timer fires, and the controls then stay
    // visible.
    scheduleControlsAutoHide();
}

// The name is compared only with the sections on offer now; another name changes nothing. Leaving
// the subtitle section folds its language list but keeps the search text.
void MobileVideoPlayerState::chooseSheetSection(const QString& name) {
    for (PlayerHudSection section : availableHudSections()) {
        if (name != QLatin1String(hudSectionName(section))) continue;
        m_sheetSection = section;
        m_expandedLanguage.reset();
        publish();
        return;
    }
}

// Keeps the text as typed, spaces included; it is trimmed only when the rows are filtered.
void MobileVideoPlayerState::setSheetSearch(const QString& text) {
    if (m_sheetSearch == text) return;
    m_sheetSearch = text;
    publish();
}

QVariantList MobileVideoPlayerState::sheetTabList() const {
    // Indexed by the section's numeric value, so the order must follow the PlayerHudSection enum.
    // A new section needs an entry here as well as an icon in sectionIcon.
    static const PlayerText labels[] = {PlayerText::subtitles, PlayerText::servers, PlayerText::quality,
                                        PlayerText::audio, PlayerText::episodes};
    QVariantList tabs;
    for (PlayerHudSection section : availableHudSections())
        tabs.push_back(QVariantMap{{QStringLiteral("name"), QString::fromLatin1(hudSectionName(section))},
                                   {QStringLiteral("label"), text(int(labels[int(section)]))},
                                   {QStringLiteral("icon"), QString::fromLatin1(sectionIcon(section))},
                                   {QStringLiteral("current"), section == m_sheetSection}});
    return tabs;
}

QString MobileVideoPlayerState::delayText() const { return q(formatSubtitleOffset(subtitleOffset())); }

// Builds the rows of the current section, each with the action to run when it is chosen. The
// display and the choice both call this, so the same state must give the same rows in the same
// order. Positional fields are key, kind, label, detail, badge, number, mark and action.
std::vector<MobileSheetRow> MobileVideoPlayerState::sheetRows() {
    std::vector<MobileSheetRow> rows;
    const std::string loc = m_locale.toStdString();
    // The subtitle actions check this pointer before they use the state, as it turns null when the
    // state is destroyed.
    QPointer<MobileVideoPlayerState> self(this);
    // A subtitle choice closes the sheet with "play".
    auto applyAndResume = [self](std::optional<SubtitleTrack> track) {
        if (!self) return;
        // Applying isn't awaited: the sheet closes and the video goes on while the track may still
        // be loading.
        auto applying = self->applySubtitleTrack(std::move(track));
        self->closeSheet(true);
    };
    switch (m_sheetSection) {
    case PlayerHudSection::subtitles: {
        const auto groups = groupByDisplayLanguage(m_subtitleTracks);
        // The list has two levels. With no language expanded it shows "off" and one row per
        // language; with one expanded it shows a way back and that language's tracks.
        if (!m_expandedLanguage) {
            rows.push_back({QStringLiteral("mobile_hud_subtitles_off"), QStringLiteral("off"),
                            text(int(PlayerText::subtitlesOff)), {}, {}, 0, !m_activeSubtitle,
                            [applyAndResume] { applyAndResume(std::nullopt); }});
            const QString search = m_sheetSearch.trimmed();
            // The active track's language goes through formatLanguageName so that it can be
            // compared with the group names below.
            const std::string active = m_activeSubtitle ? formatLanguageName(m_activeSubtitle->language) : std::string();
            for (const auto& [language, tracks] : groups) {
                // The filter tests the group's name, not the label with its translation and count:
                // "ENG" finds "English", but "3" doesn't find "English (3)". A search of blanks is
                // empty once trimmed and hides nothing.
                if (!search.isEmpty() && !q(language).contains(search, Qt::CaseInsensitive)) continue;
                // The action gets its own copy of the language, as the groups are locals of this
                // call and are gone when the row is chosen.
                rows.push_back({{}, QStringLiteral("language"),
                                q(subtitleLanguageDisplay(loc, language)) + QStringLiteral(" (%1)").arg(tracks.size()), {},
                                {}, 0, m_activeSubtitle && active == language,
                                [this, language = language] {
                                    m_expandedLanguage = language;
                                    publish();
                                }});
            }
        } else {
            rows.push_back({{}, QStringLiteral("allLanguages"), text(int(PlayerText::allLanguages)), {}, {}, 0, false,
                            [this] {
                                m_expandedLanguage.reset();
                                publish();
                            }});
            for (const auto& [language, tracks] : groups) {
                // If the expanded language has no tracks any more, only the row that leads back is
                // left.
                if (language != *m_expandedLanguage) continue;
                for (const SubtitleTrack& track : tracks) {
                    // An equal id or an equal URL is enough, so the active track stays marked when
                    // only one of the two still agrees.
                    const bool marked =
                        m_activeSubtitle && (m_activeSubtitle->id == track.id || m_activeSubtitle->url == track.url);
                    rows.push_back({{}, QStringLiteral("track"), q(subtitleLanguageDisplay(loc, track.label)), {}, {}, 0,
                                    marked, [applyAndResume, track] { applyAndResume(track); }});
                }
            }
        }
        break;
    }
    case PlayerHudSection::server: {
        // Without a category reselectFastestStream returns at once, so the row is left out.
        if (category()) {
            rows.push_back({QStringLiteral("mobile_hud_server_auto"), QStringLiteral("auto"), text(int(PlayerText::autoRow)),
                            text(int(PlayerText::autoBadge)), {}, 0, false, [this] {
                                closeSheetQuietly();
                                auto reselecting = reselectFastestStream();
                            }});
        }
        for (std::size_t i = 0; i < m_sources.size(); ++i) {
            // The index is captured by value, and selectSource tests it against the list again
            // when the row is chosen.
            rows.push_back({QStringLiteral("mobile_hud_server_%1").arg(i), QStringLiteral("source"),
                            q(sourceDisplayLabel(loc, m_sources[i])), {}, {}, 0, int(i) == m_currentSourceIndex,
                            [this, i] {
                                closeSheetQuietly();
                                selectSource(int(i));
                            }});
        }
        break;
    }
    case PlayerHudSection::resolution: {
        // The mark shows the stored preference, not the height of the running stream: with 720
        // preferred, the 720 row is marked even while a 1080 stream plays.
        const int preferred = m_env->settings().preferredResolution;
        for (int height : kHudResolutions)
            rows.push_back({QStringLiteral("mobile_hud_resolution_%1").arg(height), QStringLiteral("quality"),
                            q(resolutionLabel(height)), {}, {}, 0, height == preferred, [this, height] {
                                closeSheetQuietly();
                                auto switching = switchResolution(height);
                            }});
        break;
    }
    case PlayerHudSection::audio: {
        const auto& tracks = audioTracks();
        // Anime has its sub and dub modes above the stream's own renditions. A mode other than
        // "dub" marks the sub row.
        if (m_params.mediaType == "anime") {
            const bool dub = animeAudioMode() == "dub";
            rows.push_back({QStringLiteral("mobile_hud_audio_sub"), QStringLiteral("mode"), text(int(PlayerText::modeSub)),
                            {}, {}, 0, !dub, [this] {
                                closeSheetQuietly();
                                setAnimeAudioMode(QStringLiteral("sub"));
                            }});
            rows.push_back({QStringLiteral("mobile_hud_audio_dub"), QStringLiteral("mode"), text(int(PlayerText::modeDub)),
                            {}, {}, 0, dub, [this] {
                                closeSheetQuietly();
                                setAnimeAudioMode(QStringLiteral("dub"));
                            }});
            // The divider counts as a row, so it takes an index of its own. Its action is empty,
            // and chooseSheetRow ignores it.
            if (tracks.size() > 1) rows.push_back({{}, QStringLiteral("divider"), {}, {}, {}, 0, false, {}});
        }
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            rows.push_back({QStringLiteral("mobile_hud_audio_track_%1").arg(i), QStringLiteral("rendition"),
                            q(tracks[i].displayLabel()), q(tracks[i].language).toUpper(), {}, 0,
                            int(i) == m_audioTrackIndex, [this, i] {
                                closeSheetQuietly();
                                switchHlsAudioTrack(int(i));
                            }});
        }
        break;
    }
    case PlayerHudSection::episodes: {
        // Without an episode list the section has no rows.
        if (!m_params.episodes) break;
        for (std::size_t i = 0; i < m_params.episodes->size(); ++i) {
            const TvEpisode& episode = (*m_params.episodes)[i];
            const bool current = int(i) == m_currentEpisodeIndex;
            const QString name = q(episode.name).trimmed();
            // The key and the action use the place in the list, the number shown is the episode's
            // own: a list that begins with episode 5 has row 0 with number 5. A blank name is
            // replaced by the numbered text.
            rows.push_back({QStringLiteral("mobile_hud_episode_%1").arg(i), QStringLiteral("episode"),
                            name.isEmpty() ? text(int(PlayerText::episodeNumbered)).arg(episode.episodeNumber) : name,
                            q(episode.overview).trimmed(), current ? text(int(PlayerText::playingBadge)) : QString(),
                            int(episode.episodeNumber), current, [this, i] {
                                closeSheetQuietly();
                                playEpisode(int(i));
                            }});
        }
        break;
    }
    }
    return rows;
}

// The maps carry only what is displayed; the actions stay behind in m_rows, as a row is chosen by
// its index.
QVariantList MobileVideoPlayerState::sheetRowList() {
    m_rows = sheetRows();
    QVariantList list;
    for (const MobileSheetRow& row : m_rows)
        list.push_back(QVariantMap{{QStringLiteral("key"), row.key},       {QStringLiteral("kind"), row.kind},
                                   {QStringLiteral("label"), row.label},   {QStringLiteral("detail"), row.detail},
                                   {QStringLiteral("badge"), row.badge},   {QStringLiteral("number"), row.number},
                                   {QStringLiteral("marked"), row.marked}});
    return list;
}

void MobileVideoPlayerState::chooseSheetRow(int index) {
    // The rows as the state stands now: the index the screen shows is of these.
    m_rows = sheetRows();
    // An index outside the list, or a row without an action such as the divider, does nothing.
    if (index < 0 || index >= int(m_rows.size()) || !m_rows[std::size_t(index)].choose) return;
    const auto choose = m_rows[std::size_t(index)].choose;  // the rows may be rebuilt meanwhile
    choose();
}

// --- Snack bars, skip button ---------------------------------------------------------------------------

void MobileVideoPlayerState::showSnackBar(const QString& message, milliseconds duration, bool slowNotice) {
    // Without an item to show it over, the message is neither displayed nor added to m_snackBars.
    if (!m_snackBarContext) return;
    m_snackBars.push_back(message);
    SnackBarOptions options{message, duration, {}};
    if (slowNotice) {
        // fromRgba reads the number as alpha, red, green, blue. The leading 0xEB is the alpha, 235
        // of 255 or about 92 percent opaque; the plain QColor constructor for such a number would
        // ignore it.
        options.background = QColor::fromRgba(0xEB090A0E);
        options.textColor = QColor(0xF8, 0xFA, 0xFC);
        options.cardCorners = true;
    }
    // The qualified name is needed: inside the class the plain name finds this method and not the
    // free function.
    zelvik::app::showSnackBar(m_snackBarContext, options);
}

void MobileVideoPlayerState::showPlayerToast(const QString& message) { showSnackBar(message, milliseconds(2000), false); }

void MobileVideoPlayerState::showSlowConnectionNotice() {
    if (m_mounted) showSnackBar(text(int(PlayerText::slowConnection)), milliseconds(4000), true);
}

QString MobileVideoPlayerState::skipLabel() const {
    return m_activeSkipInterval ? text(int(PlayerText::skipInterval)).arg(q(m_activeSkipInterval->label)) : QString();
}

void MobileVideoPlayerState::skipActiveInterval() {
    if (!m_activeSkipInterval || !m_controller) return;
    // Copied, because the member is reset before the seek reads the end.
    const SkipInterval interval = *m_activeSkipInterval;
    // Noted as skipped, once only, so that updateActiveSkipInterval doesn't seek out of the same
    // interval again by itself.
    if (std::find(m_skippedIntervals.begin(), m_skippedIntervals.end(), interval) == m_skippedIntervals.end())
        m_skippedIntervals.push_back(interval);
    m_activeSkipInterval.reset();
    publish();
    auto seeking = m_controller->seekTo(interval.end);
}

void MobileVideoPlayerState::updateActiveSkipInterval(milliseconds position) {
    // With no intervals loaded, a button left from earlier is taken away, and the screen is told
    // only if there was one.
    if (m_skipIntervals.empty()) {
        if (m_activeSkipInterval) {
            m_activeSkipInterval.reset();
            publish();
        }
        return;
    }
    const AppSettings& settings = m_env->settings();
    // Anime and other titles each have their own setting for skipping without a press.
    const bool automatic = m_params.mediaType == "anime" ? settings.aniSkipEnabled : settings.introDbEnabled;
    std::optional<SkipInterval> active;
    for (const SkipInterval& interval : m_skipIntervals) {
        // The start belongs to the interval and the end doesn't. For 60 to 90 seconds, position
        // 60000 ms is inside and 90000 ms is outside, so a seek to the end doesn't land in the
        // same interval.
        if (!(interval.start <= position && position < interval.end)) continue;
        const bool skipped =
            std::find(m_skippedIntervals.begin(), m_skippedIntervals.end(), interval) != m_skippedIntervals.end();
        // An interval is skipped automatically once. It is noted before the seek, so an update
        // that still has the old position doesn't seek again, and a viewer who goes back into it
        // gets the button instead.
        if (automatic && !skipped && m_controller) {
            m_skippedIntervals.push_back(interval);
            auto seeking = m_controller->seekTo(interval.end);
            if (m_activeSkipInterval) {
                m_activeSkipInterval.reset();
                publish();
            }
            return;
        }
        // The first match in list order wins when intervals overlap.
        active = interval;
        break;
    }
    // Runs on the player's updates, so it publishes only when the interval has changed.
    if (active != m_activeSkipInterval) {
        m_activeSkipInterval = active;
        publish();
    }
}

// --- Listener, progress, countdown, recovery ---------------------------------------------------------

void MobileVideoPlayerState::afterHandOver() {
    // Takes over the new video's shape, so that the listener publishes only when the shape later
    // differs from this one.
    if (m_controller) {
        const VideoPlayerValue& v = m_controller->value();
        m_videoAspectRatio = v.aspectRatio;
        m_videoSize = {v.width, v.height};
    }
    scheduleControlsAutoHide();
}

void MobileVideoPlayerState::videoPlayerListener() {
    if (!m_mounted || !m_controller) return;
    // A copy, as the calls below can seek, publish or start another episode while this update is
    // still being handled.
    const VideoPlayerValue value = m_controller->value();
    // An error is handled before anything else, so a failed player's position is neither saved nor
    // scrobbled.
    if (value.hasError()) {
        handleRuntimeFailure();
        return;
    }
    if (!value.isInitialized) return;
    stallWatchdog().observe(value, m_isLoading);
    // While another page covers the player, a video that starts to play is paused again, and the
    // rest of this update is dropped.
    if (m_coveredByRoute && value.isPlaying) {
        auto pausing = m_controller->pause();
        return;
    }
    // Taken only while playing, so it keeps the last position that was really played for the time
    // when there is no controller.
    if (value.isPlaying) m_lastPosition = value.position;
    updateActiveSkipInterval(value.position);
    // Tested again, because the skip update may have published or started a seek.
    if (!m_controller) return;
    const auto now = std::chrono::steady_clock::now();
    // The first update saves at once, later ones when at least ten seconds have passed since the
    // last save made here.
    if (!m_lastMobileSave || now - *m_lastMobileSave >= seconds(10)) {
        m_lastMobileSave = now;
        savePlaybackProgress();
    }
    // In a 1200 second episode this holds from 1185 seconds on. A video of 30 seconds or less has
    // no near end and counts only once it has ended; a duration of 0 counts as neither.
    const bool nearEnd = value.duration > seconds(30) && value.position >= value.duration - seconds(15);
    const bool ended = value.duration > milliseconds(0) && value.position >= value.duration;
    // With ten episodes, index 8 has a next one and index 9 hasn't.
    const bool hasNext = m_params.episodes && m_currentEpisodeIndex + 1 < int(m_params.episodes->size());
    if (nearEnd || ended) maybeScrobble(value.position.count(), value.duration.count());
    // These conditions hold for many updates in a row. The shown card keeps the countdown from
    // starting over, and a cancelled one stays away until the episode changes.
    if ((nearEnd || ended) && hasNext && m_env->settings().autoNextEnabled && !m_showUpNext && !m_autoplayCancelled)
        startAutoplayCountdown();
    // Compares with the last shape seen, so the screen is rebuilt for a new size but not for each
    // update.
    if (value.aspectRatio != m_videoAspectRatio || std::pair(value.width, value.height) != m_videoSize) {
        m_videoAspectRatio = value.aspectRatio;
        m_videoSize = {value.width, value.height};
        publish();
    }
    // The calls above may have led to the screen being closed, and then no value is passed on.
    if (!m_mounted) return;
    m_playerValue = value;
    Q_EMIT playerValueChanged();
}

// Writes for the episode at m_currentEpisodeIndex, so it must run before a caller changes that
// index. With forceClear the position is stored as 0, next to the real duration, and nothing is
// scrobbled.
void MobileVideoPlayerState::savePlaybackProgress(bool forceClear) {
    const std::string& type = m_params.mediaType;
    const auto id = mediaId();
    // Sports, titles without an id and players not yet initialised have no position worth keeping;
    // the last would overwrite a good one with its starting values.
    if (type == "sports" || !id || !m_controller || !m_controller->value().isInitialized) return;
    const std::int64_t position = forceClear ? 0 : m_controller->value().position.count();
    const std::int64_t duration = m_controller->value().duration.count();
    if (!forceClear && duration > 0) maybeScrobble(position, duration);
    const bool tv = type == "tv";
    const bool episodic = tv || type == "anime";
    HiveStorageService& storage = m_env->storage();
    // A "tv" title is stored under season and episode, anime under the episode alone and other
    // types under neither.
    auto saving = storage.savePlaybackPosition(*id, type, tv ? std::optional(seasonNumber()) : std::nullopt,
                                               episodic ? std::optional(episodeNumber()) : std::nullopt, position, duration);
    // Episodic titles also keep which episode was last watched, with its place in the list.
    if (episodic) {
        auto progress = storage.saveSeriesProgress(*id, type, seasonNumber(), episodeNumber(), m_currentEpisodeIndex,
                                                   position, duration);
    }
}

void MobileVideoPlayerState::startAutoplayCountdown() {
    m_showUpNext = true;
    // One tick a second: four ticks count from 5 down to 1, and the fifth starts the next episode,
    // five seconds after the card appeared.
    m_autoplayCountdown = 5;
    if (m_autoplayTimer) m_autoplayTimer->stop();
    m_autoplayTimer = std::make_unique<QTimer>();
    // With this object as the receiver, Qt drops the connection when the state is destroyed.
    connect(m_autoplayTimer.get(), &QTimer::timeout, this, [this] {
        if (!m_mounted) {
            m_autoplayTimer->stop();
            return;
        }
        if (m_autoplayCountdown > 1) {
            --m_autoplayCountdown;
            publish();
            return;
        }
        m_autoplayTimer->stop();
        // Deferred: the timer is replaced by the start.
        QTimer::singleShot(0, this, [this] {
            if (m_mounted) playNextEpisode();
        });
    });
    m_autoplayTimer->start(1000);
    publish();
}

// The position is still near the end, so hiding the card alone would let the next update open it
// again; the cancelled flag prevents that.
void MobileVideoPlayerState::cancelUpNext() {
    if (m_autoplayTimer) m_autoplayTimer->stop();
    m_autoplayTimer.reset();
    m_showUpNext = false;
    m_autoplayCancelled = true;
    publish();
}

void MobileVideoPlayerState::playNextEpisode() {
    if (m_autoplayTimer) m_autoplayTimer->stop();
    m_autoplayTimer.reset();
    // On the last episode, or without a list, only the timer is stopped and the current video is
    // left alone.
    if (!m_params.episodes || m_currentEpisodeIndex + 1 >= int(m_params.episodes->size())) return;
    // Before the index moves, so that the zero goes to the episode being left and it begins from
    // the start when opened again.
    savePlaybackProgress(true);
    ++m_currentEpisodeIndex;
    m_showUpNext = false;
    // The new episode may count down again, even if the viewer cancelled the last one.
    m_autoplayCancelled = false;
    publish();
    StartOptions options;
    options.selectFastestStream = true;
    auto start = initPlayer(milliseconds(0), options);
}

void MobileVideoPlayerState::handleRuntimeFailure() {
    // The touch layout neither forces a fresh selection of a remembered source nor announces the fallback.
    stallWatchdog().suspend();
    fallBackOrFail(false);
}

// --- Switches ------------------------------------------------------------------------------------------

milliseconds MobileVideoPlayerState::currentPlaybackPosition() const {
    // Without a controller, the last position the listener saw while playing stands in.
    return m_controller ? m_controller->value().position : m_lastPosition;
}

// Choosing the current episode or an index outside the list changes nothing.
void MobileVideoPlayerState::playEpisode(int index) {
    if (index < 0 || !m_params.episodes || index >= int(m_params.episodes->size()) || index == m_currentEpisodeIndex)
        return;
    if (m_autoplayTimer) m_autoplayTimer->stop();
    m_autoplayTimer.reset();
    // Saved before the index changes, as the save is filed under the current episode. Unlike the
    // move to the next episode, this keeps the real position, so the viewer can come back to it.
    savePlaybackProgress();
    m_currentEpisodeIndex = index;
    m_showUpNext = false;
    m_autoplayCancelled = false;
    publish();
    StartOptions options;
    options.selectFastestStream = true;
    auto start = initPlayer(milliseconds(0), options);
}

void MobileVideoPlayerState::selectSource(int index) {
    if (index < 0 || index >= int(m_sources.size()) || index == m_currentSourceIndex) return;
    // A live stream has no place to resume, so the position stays none.
    std::optional<milliseconds> position;
    if (!isLive()) position = currentPlaybackPosition();
    // The choice is kept in the session's memory for this run and in storage under the title's own
    // key.
    const std::string key = sourceKey(m_sources[std::size_t(index)]);
    m_env->sessionMemory().remember(category(), key);
    auto storing = m_env->storage().setPreferredStreamSource(streamSourceCacheKey(), key);
    m_currentSourceIndex = index;
    publish();
    // Unlike an episode change, this asks for no fastest-stream selection, so the source the
    // viewer picked is the one started.
    auto start = initPlayer(position);
}

QCoro::Task<> MobileVideoPlayerState::switchResolution(int height) {
    // The state may be destroyed during a wait below. This pointer is then null and must be tested
    // before a member is read.
    QPointer<MobileVideoPlayerState> self(this);
    auto storing = m_env->setPreferredResolution(height);
    co_await storing;
    if (!self || !m_mounted) co_return;
    showPlayerToast(text(int(PlayerText::qualitySetTo)).arg(height));
    // Read after the setting is stored, so the new stream starts where the video is now and not
    // where it was when the row was chosen.
    const milliseconds position = currentPlaybackPosition();
    savePlaybackProgress();
    // With several renditions, the current one is carried over to the new stream.
    if (audioTracks().size() > 1) pendingAudioTrackIndex = m_audioTrackIndex;
    std::optional<StreamRecordWithSubtitles> record;
    // The list may be empty or the index outside it, and a source need not be able to list its
    // variants. Then the selection at the end finds the stream.
    if (m_currentSourceIndex >= 0 && m_currentSourceIndex < int(m_sources.size()) &&
        m_sources[std::size_t(m_currentSourceIndex)].loadVariants) {
        std::vector<StreamVariant> variants;
        try {
            auto loading = m_sources[std::size_t(m_currentSourceIndex)].loadVariants(m_currentEpisodeIndex);
            variants = co_await loading;
        } catch (...) {
            // A failed load counts as no variants, so the switch goes on with a fresh selection.
            variants.clear();
        }
        if (!self) co_return;
        const std::vector<StreamVariant> ordered = prioritizeVariantsForProbing(variants, height);
        // The sessions the load opened go, but the one that plays (all of them once the screen
        // has gone): the engine keeps only so many.
        std::set<std::string> spare;
        for (const StreamVariant& v : variants)
            if (v.sessionId && !v.sessionId->empty()) spare.insert(*v.sessionId);
        // With sessions a, b and c, and the variant of b first in order, b is kept while a and c
        // are closed. If the screen has gone, all three are closed.
        if (!ordered.empty() && ordered.front().sessionId && m_mounted) spare.erase(*ordered.front().sessionId);
        for (const std::string& id : spare) auto closing = m_env->streamProxy().closeSessionQuietly(id);
        if (!ordered.empty()) record = ordered.front().toStreamRecord();
    }
    // Tested only here, after the sessions have been closed; returning earlier would leave them
    // open.
    if (!m_mounted) co_return;
    StartOptions options;
    // A found variant is played directly. Without one, the sources are searched again as a
    // reselection.
    if (record) {
        options.preselected = record;
    } else {
        options.selectFastestStream = true;
        options.isReselect = true;
    }
    auto start = initPlayer(position, options);
    co_await start;
}

// The player is started again at the same position. The index is set before that start, so that it
// can be taken up by it.
void MobileVideoPlayerState::switchHlsAudioTrack(int index) {
    if (index < 0 || index >= int(audioTracks().size())) return;
    showPlayerToast(text(int(PlayerText::audioSwitchedTo)).arg(q(audioTracks()[std::size_t(index)].displayLabel())));
    const milliseconds position = currentPlaybackPosition();
    savePlaybackProgress();
    pendingAudioTrackIndex = index;
    auto start = initPlayer(position);
}

void MobileVideoPlayerState::setAnimeAudioMode(const QString& mode) {
    // Set before the restart, so that the sources are asked in the new mode. For the message, a
    // mode other than "dub" counts as sub.
    m_env->setAnimeAudioMode(mode.toStdString());
    showPlayerToast(text(int(mode == QLatin1String("dub") ? PlayerText::switchedToDub : PlayerText::switchedToSub)));
    const milliseconds position = currentPlaybackPosition();
    savePlaybackProgress();
    auto start = initPlayer(position);
}

QCoro::Task<> MobileVideoPlayerState::reselectFastestStream() {
    QPointer<MobileVideoPlayerState> self(this);
    const auto cat = category();
    // With one source or none there is nothing to choose between, and a title without a category
    // has no remembered winner to forget.
    if (!cat || m_sources.size() <= 1) co_return;
    // No controller counts as playing, so the new video isn't paused at the end.
    const bool wasPlaying = m_controller ? m_controller->value().isPlaying : true;
    std::optional<milliseconds> position;
    if (!isLive()) position = m_controller ? m_controller->value().position : milliseconds(0);
    // The remembered winner is dropped before the start, so that it doesn't decide the new
    // selection.
    m_env->sessionMemory().forget(*cat);
    // buildSelection reads this in place of the stored speed. It isn't cleared here, so later
    // selections of this player are thorough too.
    m_env->setForcedSelectionSpeed(StreamSelectionSpeed::thorough);
    StartOptions options;
    options.selectFastestStream = true;
    options.isReselect = true;
    auto start = initPlayer(position, options);
    co_await start;
    // Reached once the new start has finished. A video that was paused before is paused again,
    // provided the state, the screen and a controller are still there.
    if (!self || wasPlaying || !m_mounted || !m_controller) co_return;
    auto pausing = m_controller->pause();
}

}  // namespace zelvik::app

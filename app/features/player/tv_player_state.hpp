// The TV player's state and logic: one screen plays one title from its ordered playback sources.
// Starts (`initPlayer`) may overlap: each carries a generation, and after every wait only the
// newest start of a screen still shown may touch the screen; an older one releases what it made.
// The screen (TvVideoPlayerScreen.qml) draws from the properties; the HUD reads the same state.
#pragma once

#include "core/models/media_item.hpp"
#include "core/models/playback_source.hpp"
#include "core/models/tv_episode.hpp"
#include "core/services/audio_language_preference.hpp"
#include "core/services/skip_service.hpp"
#include "core/services/subtitle_track.hpp"
#include "core/async/ui_clock.hpp"
#include "features/player/playback_recovery.hpp"
#include "features/player/shared/player_hud.hpp"
#include "features/player/shared/stall_watchdog.hpp"
#include "features/player/tv_player_environment.hpp"
#include "features/player/tv_player_option_model.hpp"
#include "features/player/video_controller.hpp"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QTimer;

namespace zelvik::app {

struct PreparedPlayableStream;

// The screen's parameters, given by whoever opens it.
struct TvPlayerParams {
    std::string title;
    std::optional<std::string> subtitle;
    std::string mediaType;  // "movie", "tv", "anime", "asian_drama" or "sports"
    std::optional<MediaItem> item;
    std::optional<std::vector<TvEpisode>> episodes;
    std::optional<int> initialEpisodeIndex;
    std::optional<std::chrono::milliseconds> startPosition;
    PlaybackSource::StreamLoader fallbackResolver;  // used only without sources
    std::optional<std::vector<PlaybackSource>> sources;
    std::optional<std::int64_t> malId;
    std::optional<std::int64_t> tmdbId;
    std::optional<int> expectedRuntimeMinutes;
    std::optional<int> totalEpisodes;
};

// The pills of the paused player's bottom bar, in bar order.
enum class TvHudPill { playPause, subtitles, server, resolution, audio, episodes, nextEpisode };

// A key event as the screen's handler gets it: pressed, auto-repeated while held, released.
enum class KeyPhase { down = 0, repeat = 1, up = 2 };

// One row of the option overlay; its actions run on OK (and Left/Right when set).
struct TvPlayerOption {
    QString label;
    QString badge;
    bool selected = false;
    bool focused = false;
    std::function<void()> onSelect;
    std::function<void()> onLeft;
    std::function<void()> onRight;
};

// One tab of the option overlay.
struct TvPlayerHudTab {
    PlayerHudSection section = PlayerHudSection::subtitles;
    QString label;
    QString icon;
    QString badge;
};

// How a start runs.
struct StartOptions {
    bool selectFastestStream = false;
    bool isFallback = false;
    bool isReselect = false;
    std::optional<StreamRecordWithSubtitles> preselected;
    bool reuseActiveProxySession = false;
};

// Which player a state serves: the TV screen, or the touch layout (MobileVideoPlayerState).
enum class PlayerFlavour { tv, mobile };

class TvVideoPlayerState : public QObject {
    Q_OBJECT
    // Each property has its own change signal, sent only when its value moved (see publish()).
    Q_PROPERTY(QObject* controller READ controllerObject NOTIFY controllerChanged)
    // What the video surface draws: the controller being opened, else the playing one.
    Q_PROPERTY(QObject* videoController READ videoControllerObject NOTIFY videoControllerChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)
    Q_PROPERTY(QString toastText READ toastTextValue NOTIFY toastTextChanged)
    Q_PROPERTY(QString captionText READ captionText NOTIFY playerValueChanged)
    // position and duration (ms), isPlaying, isBuffering, isInitialized, aspectRatio
    Q_PROPERTY(QVariantMap playerValue READ playerValueMap NOTIFY playerValueChanged)
    Q_PROPERTY(bool controlsVisible READ areControlsVisible NOTIFY controlsVisibleChanged)
    // The HUD: title line, pills of the bar ({name, label, icon, mono}), seek preview.
    Q_PROPERTY(QString displayTitle READ displayTitle NOTIFY displayTitleChanged)
    Q_PROPERTY(bool isLive READ isLive CONSTANT)
    Q_PROPERTY(bool isAnime READ isAnime CONSTANT)
    Q_PROPERTY(QVariantList hudPills READ hudPillList NOTIFY hudPillsChanged)
    Q_PROPERTY(int focusedPillIndex READ focusedPillIndex NOTIFY focusedPillIndexChanged)
    Q_PROPERTY(bool isSeeking READ isSeeking NOTIFY isSeekingChanged)
    Q_PROPERTY(bool seekPreviewShown READ seekPreviewShown NOTIFY seekPreviewShownChanged)
    Q_PROPERTY(bool seekForward READ seekForward NOTIFY seekForwardChanged)
    Q_PROPERTY(qint64 seekTargetMs READ seekTargetMs NOTIFY seekTargetMsChanged)
    Q_PROPERTY(QString seekTag READ seekTag NOTIFY seekTagChanged)
    // The option overlay: rows (a model with the roles label, badge, selected, focused), tabs
    // ({name, label, icon, badge}), the active tab, the header's count and the hint.
    Q_PROPERTY(bool hudPopupOpen READ isHudPopupOpen NOTIFY hudPopupOpenChanged)
    Q_PROPERTY(QAbstractItemModel* hudOptions READ hudOptionModel CONSTANT)
    Q_PROPERTY(QVariantList hudTabs READ hudTabList NOTIFY hudTabsChanged)
    Q_PROPERTY(int hudActiveTab READ hudActiveTab NOTIFY hudActiveTabChanged)
    Q_PROPERTY(int focusedOptionIndex READ focusedOption NOTIFY focusedOptionIndexChanged)
    Q_PROPERTY(QString hudCountText READ hudCountText NOTIFY hudCountTextChanged)
    Q_PROPERTY(bool showUpNext READ showUpNext NOTIFY showUpNextChanged)
    Q_PROPERTY(bool showSeasonCompleted READ showSeasonCompleted NOTIFY showSeasonCompletedChanged)
    Q_PROPERTY(int autoplayCountdown READ autoplayCountdown NOTIFY autoplayCountdownChanged)
    Q_PROPERTY(QString nextEpisodeLabel READ nextEpisodeLabel NOTIFY nextEpisodeLabelChanged)
    Q_PROPERTY(QString countdownText READ countdownText NOTIFY countdownTextChanged)
    // The screen's fixed words in the UI language, by name.
    Q_PROPERTY(QVariantMap texts READ texts NOTIFY textsChanged)
    Q_PROPERTY(QString locale READ locale WRITE setLocale NOTIFY localeChanged)

public:
    TvVideoPlayerState(TvPlayerParams params, std::shared_ptr<TvPlayerEnvironment> environment,
                       QObject* parent = nullptr);
    ~TvVideoPlayerState() override;

    // Set-up when the screen is inserted, then its surroundings became available: the first
    // call starts playback; later calls do nothing.
    void setUp();
    Q_INVOKABLE void surroundingsAvailable();
    // The application was paused or hidden: a playing stream pauses and its position is saved.
    Q_INVOKABLE void applicationSuspended();
    // Whether another page lies above the player (a playing stream then pauses).
    Q_INVOKABLE void setCoveredByRoute(bool covered) { m_coveredByRoute = covered; }
    // The screen goes: later starts stop, progress is saved, everything is released.
    Q_INVOKABLE void dispose();

    // Begins or replaces playback; completes when the start has played, failed over or stopped.
    QCoro::Task<> initPlayer(std::optional<std::chrono::milliseconds> startPosition, StartOptions options = {});

    // Failure, recovery and re-selection.
    virtual void handleRuntimeFailure();
    Q_INVOKABLE void retryPlayback();
    Q_INVOKABLE void triggerLongPressReselect();
    QCoro::Task<> reselectFastestStream(std::chrono::milliseconds position, bool wasPlaying);

    // Completion and next episode.
    Q_INVOKABLE virtual void playNextEpisode();
    Q_INVOKABLE void cancelAutoplay();
    // Applies a subtitle track (none: off); the user's picks become the preferred language.
    QCoro::Task<> applySubtitleTrack(std::optional<SubtitleTrack> track, bool saveToStorage = true);
    // The general message line of the player; hidden after 2.5 s.
    void showSkipToast(QString text);

    // --- HUD (controls, pills, seek, keys) ---
    // A key of the screen; true when handled (the event stops), false when it goes on.
    bool handleKeyEvent(int key, KeyPhase phase);
    Q_INVOKABLE bool handleKey(int key, int phase) { return handleKeyEvent(key, KeyPhase(phase)); }
    // Shows the controls and hides them 4 s later while playing, without the card or overlay.
    Q_INVOKABLE void resetControlsTimer();
    Q_INVOKABLE void togglePlayPause();
    // A tap on the video: play/pause while the controls show, else reveals them.
    Q_INVOKABLE void surfaceTapped();
    // A hover at (x, y): reveals the controls unless within 2 px of the last one.
    Q_INVOKABLE void pointerMoved(double x, double y);
    Q_INVOKABLE void activateHudPillAt(int index);
    void activateHudPill(TvHudPill pill);
    void activateFocusedHudPill();
    std::vector<TvHudPill> hudPillIds() const;
    QString hudPillLabel(TvHudPill pill) const;
    std::optional<PlayerHudSection> sectionForPill(int index) const;
    QString displayTitle() const;
    QString formatEpisodeLabel(const TvEpisode& episode) const;
    // The progress slider: drag start, each change (ms), release (ms).
    Q_INVOKABLE void sliderStarted();
    Q_INVOKABLE void sliderMoved(double ms);
    Q_INVOKABLE void sliderReleased(double ms);
    Q_INVOKABLE QString formatTime(qint64 ms) const;
    void startContinuousSeek(int key);
    void commitSeek();
    void handleHudBack();
    bool isPopSuppressed() const;
    // The page stack refused to pop the screen (its guard always refuses): leaves when the
    // overlay is closed and Back is not suppressed, else Back acts inside the overlay.
    Q_INVOKABLE void popRefused();
    // Replaces the clock of the HUD's timers, for tests.
    void setClock(std::shared_ptr<UiClock> clock);

    // --- Option overlay ---
    std::vector<PlayerHudSection> availableHudSections() const;
    std::optional<PlayerHudSection> defaultHudSection() const;
    Q_INVOKABLE void openHudPopupOn(int section) { openHudPopup(PlayerHudSection(section)); }
    void openHudPopup(PlayerHudSection section);
    Q_INVOKABLE void closeHudPopup();
    Q_INVOKABLE void switchHudTab(int index);
    // The row at `index` is chosen (pointer or OK).
    Q_INVOKABLE void selectHudOption(int index);
    std::vector<TvPlayerOption> hudOptions();
    int initialOptionIndexFor(PlayerHudSection section) const;
    int sourcePickerTotalItems() const;
    std::vector<TvPlayerHudTab> hudTabs() const;
    QString audioBadge() const;
    QString hudCountText() const;
    PlayerHudSection hudSection() const { return m_hudSection; }
    std::string animeAudioMode() const;

    // --- Switches ---
    // Another episode from its start with a fresh selection; the current one only restarts the
    // hide timer.
    void switchEpisode(int index);
    // Another source, played directly and remembered (the current one or a bad index: nothing).
    void switchSource(int index);
    // The preferred quality: the current source's best variant for it, else a fresh selection.
    QCoro::Task<> switchResolution(int height);
    // Another audio rendition of the HLS master; a proxied stream keeps its session.
    QCoro::Task<> switchHlsAudioTrack(int index);
    // The run's anime audio mode ("sub" or "dub"); the current source plays in it.
    void switchAnimeAudioMode(const std::string& mode);
    // Moves the subtitle delay by `steps` of 0.5 s within -30 s..+30 s and refetches the captions.
    void nudgeSubtitleOffset(int steps);

    // Read by the screen, the HUD and tests.
    VideoController* controller() const { return m_controller.get(); }
    QObject* controllerObject() const;
    QObject* videoControllerObject() const;
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    QString toastTextValue() const { return m_toastText.value_or(QString()); }
    const std::optional<QString>& toastText() const { return m_toastText; }
    QString captionText() const;
    bool showUpNext() const { return m_showUpNext; }
    bool showSeasonCompleted() const { return m_showSeasonCompleted; }
    int autoplayCountdown() const { return m_autoplayCountdown; }
    // The next episode as the Up Next card names it ("Next Episode" without one).
    QString nextEpisodeLabel() const;
    QString countdownText() const;
    QVariantMap texts() const;
    QVariantMap playerValueMap() const;
    QString locale() const { return m_locale; }
    void setLocale(const QString& locale);
    const VideoPlayerValue& playerValue() const { return m_playerValue; }
    const std::vector<PlaybackSource>& sources() const { return m_sources; }
    int currentSourceIndex() const { return m_currentSourceIndex; }
    int currentEpisodeIndex() const { return m_currentEpisodeIndex; }
    int initGeneration() const { return m_initGeneration; }
    std::chrono::milliseconds lastPosition() const { return m_lastPosition; }
    const std::vector<SkipInterval>& skipIntervals() const { return m_skipIntervals; }
    const std::vector<SubtitleTrack>& subtitleTracks() const { return m_subtitleTracks; }
    const std::optional<SubtitleTrack>& activeSubtitle() const { return m_activeSubtitle; }
    std::chrono::milliseconds subtitleOffset() const { return m_subtitleOffset; }
    void setSubtitleOffset(std::chrono::milliseconds offset) { m_subtitleOffset = offset; }
    const std::set<std::string>& wrongContentSourceIds() const { return m_wrongContentSourceIds; }
    const std::shared_ptr<PreparedPlayableStream>& preparedStream() const { return m_preparedStream; }
    const std::vector<HlsAudioTrack>& audioTracks() const;
    int audioTrackIndex() const { return m_audioTrackIndex; }
    bool isMounted() const { return m_mounted; }
    const TvPlayerParams& params() const { return m_params; }
    // The episode played: the list's entry at the current index, none outside it.
    std::optional<TvEpisode> currentEpisode() const;
    bool stallTimerRunning() const;

    // HUD state, read by the screen and tests.
    bool hudPopupOpen = false;
    std::optional<std::string> expandedSubtitleLanguage;
    int focusedOptionIndex = 0;
    bool controlsVisible = true;
    std::optional<int> pendingAudioTrackIndex;
    int focusedPillIndexRaw = 0;
    bool areControlsVisible() const { return controlsVisible; }
    bool controlsTimerRunning() const { return m_controlsTimer.running(); }
    bool isLive() const { return m_params.mediaType == "sports"; }
    bool isAnime() const { return m_params.mediaType == "anime"; }
    QVariantList hudPillList() const;
    int focusedPillIndex() const;
    bool isSeeking() const { return m_isSeeking; }
    bool seekPreviewShown() const { return m_isSeeking && m_seekKey.has_value(); }
    bool seekForward() const;
    qint64 seekTargetMs() const { return m_seekTarget.count(); }
    std::chrono::milliseconds seekTarget() const { return m_seekTarget; }
    int seekStepSeconds() const { return m_seekStepSeconds; }
    QString seekTag() const;
    bool isHudPopupOpen() const { return hudPopupOpen; }
    QAbstractItemModel* hudOptionModel() const { return m_optionModel; }
    // The rows the overlay shows, as of the last publish().
    const TvPlayerOptionModel& hudOptionRows() const { return *m_optionModel; }
    QVariantList hudTabList() const;
    int hudActiveTab() const;
    int focusedOption() const { return focusedOptionIndex; }

    // Replaces the stall time-out (12 s), for tests.
    void setStallTimeout(std::chrono::milliseconds timeout) { m_stallTimeout = timeout; }

    // Tells the screen what a change of the state moved: the overlay's rows follow (only their
    // focus when `rows` is false), each property whose value differs from the one last published
    // sends its signal, then changed(). Every change ends with it, also one made to the public
    // HUD fields from outside.
    void publish(bool rows = true);

Q_SIGNALS:
    // Anything of the state may have changed; the properties' own signals say what did.
    void changed();
    void playerValueChanged();
    void controllerChanged();
    void videoControllerChanged();
    void isLoadingChanged();
    void errorMessageChanged();
    void toastTextChanged();
    void controlsVisibleChanged();
    void displayTitleChanged();
    void hudPillsChanged();
    void focusedPillIndexChanged();
    void isSeekingChanged();
    void seekPreviewShownChanged();
    void seekForwardChanged();
    void seekTargetMsChanged();
    void seekTagChanged();
    void hudPopupOpenChanged();
    void hudTabsChanged();
    void hudActiveTabChanged();
    void focusedOptionIndexChanged();
    void hudCountTextChanged();
    void showUpNextChanged();
    void showSeasonCompletedChanged();
    void autoplayCountdownChanged();
    void nextEpisodeLabelChanged();
    void countdownTextChanged();
    void textsChanged();
    void localeChanged();
    // The controls were shown again and their hide timer restarted.
    void controlsReset();
    // Leave the screen now (its guard has agreed).
    void leaveRequested();
    // Escape: ask the page stack to pop the screen (its guard decides).
    void popRequested();
    // The screen's key focus should return to the player.
    void focusRequested();

protected:
    TvVideoPlayerState(TvPlayerParams params, std::shared_ptr<TvPlayerEnvironment> environment, PlayerFlavour flavour,
                       QObject* parent);
    // The start handed the player over: TV shows the controls and takes the key focus.
    virtual void afterHandOver();
    // A measured selection won with a degraded outcome.
    virtual void showSlowConnectionNotice();

    struct Start;
    struct FoundStream;
    struct Prepared;

    bool current(int generation) const { return m_mounted && generation == m_initGeneration; }
    std::string sourceKey(const PlaybackSource& source) const;
    std::optional<std::int64_t> mediaId() const;
    std::int64_t seasonNumber() const;
    std::int64_t episodeNumber() const;
    std::optional<std::chrono::milliseconds> resumePosition(std::optional<std::chrono::milliseconds> given) const;
    std::string streamSourceCacheKey() const;
    std::optional<MediaCategory> category() const;
    bool sourceMatches(const PlaybackSource& source, const std::string& key) const;
    int indexMatching(const std::string& key) const;
    std::string currentSourceId(const char* outside) const;

    QCoro::Task<std::optional<StreamRecordWithSubtitles>> resolveFastestStream(int generation, bool isReselect);
    QCoro::Task<std::optional<StreamRecordWithSubtitles>> loadSourcesInOrder(int generation, std::set<std::string>& failureKeys,
                                                                             std::string& producer, std::string& lastError);
    QCoro::Task<bool> runtimeLooksRight(std::string url, engine_binding::Headers headers);
    QCoro::Task<> forgetRememberedSourceIfMatched(const PlaybackSource& source);
    QCoro::Task<> recordFailureOnce(std::set<std::string>& failureKeys, const PlaybackSource& source);
    QCoro::Task<> closeDiscardedSession(std::optional<std::string> sessionId);
    QCoro::Task<> handleStartFailure(int generation, std::optional<std::chrono::milliseconds> resume,
                                     std::optional<std::string> sessionId, std::set<std::string> failureKeys,
                                     std::string error, std::optional<QString> shownError = std::nullopt);
    void disposeController(std::shared_ptr<VideoController> controller);
    void restartWithFastestSelection(std::chrono::milliseconds position);
    bool currentSourceIsRemembered() const;
    bool canForceReselect() const;
    std::optional<std::chrono::milliseconds> resumeAfterFailure() const;
    // After a failure: the next source, the same one again, or the error with the source's
    // failure recorded, as the recovery tracker decides; `announceFallback` shows the fallback toast.
    void fallBackOrFail(bool announceFallback);

    virtual void videoPlayerListener();
    StallWatchdog& stallWatchdog();
    virtual void savePlaybackProgress(bool forceClear = false);
    void maybeScrobble(std::int64_t positionMs, std::int64_t durationMs);
    void handlePlaybackCompleted();
    void publishPlayedEpisode();
    void checkSkipIntervals(std::chrono::milliseconds position);
    void loadSkipIntervals(int generation, std::optional<std::int64_t> malId);
    QCoro::Task<> fetchExternalSubtitles(int generation);
    std::optional<SubtitleTrack> autoPick(const std::vector<SubtitleTrack>& tracks) const;
    QString text(int id) const;
    void pausePlayback();
    void seekTick(int key);
    void scrollHudPopup();

    TvPlayerParams m_params;
    std::shared_ptr<TvPlayerEnvironment> m_env;
    bool m_mobile = false;
    // Mobile only: no countdown while set; the interval the skip button offers; the video's shape.
    bool m_autoplayCancelled = false;
    std::optional<SkipInterval> m_activeSkipInterval;
    double m_videoAspectRatio = 0;
    std::pair<int, int> m_videoSize{0, 0};
    QString m_locale = QStringLiteral("en");

    std::shared_ptr<VideoController> m_controller;
    std::shared_ptr<VideoController> m_pendingController;
    std::optional<VideoController::ListenerId> m_listenerId;
    std::shared_ptr<PreparedPlayableStream> m_preparedStream;
    bool m_isLoading = true;
    std::optional<QString> m_errorMessage;
    std::set<std::string> m_wrongContentSourceIds;
    int m_initGeneration = 0;
    PlaybackRecoveryTracker m_recoveryTracker;
    std::unique_ptr<StallWatchdog> m_stallWatchdog;  // made on first use
    std::chrono::milliseconds m_stallTimeout{12000};
    std::chrono::milliseconds m_lastPosition{0};
    VideoPlayerValue m_playerValue;
    int m_currentEpisodeIndex = 0;
    std::unique_ptr<QTimer> m_autoplayTimer;
    int m_autoplayCountdown = 5;
    bool m_showUpNext = false;
    bool m_showSeasonCompleted = false;
    std::vector<SkipInterval> m_skipIntervals;
    std::vector<SkipInterval> m_skippedIntervals;
    std::unique_ptr<QTimer> m_toastTimer;
    std::optional<QString> m_toastText;
    std::vector<SubtitleTrack> m_subtitleTracks;
    std::optional<SubtitleTrack> m_activeSubtitle;
    std::chrono::milliseconds m_subtitleOffset{0};
    std::shared_ptr<std::vector<HlsAudioTrack>> m_audioTracks;
    int m_audioTrackIndex = 0;
    std::optional<std::string> m_masterPlaylist;
    std::optional<std::string> m_masterPlaylistUri;
    std::optional<std::string> m_masterStreamUrl;
    std::vector<PlaybackSource> m_sources;
    int m_currentSourceIndex = 0;
    int m_forcedReselectCount = 0;
    bool m_startRequested = false;
    std::optional<std::chrono::steady_clock::time_point> m_lastProgressSave;
    bool m_mounted = false;
    bool m_coveredByRoute = false;
    // Which caption request may still set the captions: the newest applied track and delay.
    std::uint64_t m_captionRequest = 0;

    // HUD.
    std::shared_ptr<UiClock> m_clock = UiClock::system();
    UiTimer m_controlsTimer{m_clock};
    UiTimer m_seekTimer{m_clock};
    UiTimer m_longPressTimer{m_clock};
    std::optional<std::pair<double, double>> m_lastHoverPosition;
    bool m_isSeeking = false;
    std::chrono::milliseconds m_seekTarget{0};
    std::optional<int> m_seekKey;
    std::optional<std::chrono::milliseconds> m_seekStartedAt;
    std::chrono::milliseconds m_seekDuration{0};
    int m_seekStepSeconds = 10;
    bool m_okKeyDown = false;
    bool m_longPressFired = false;
    std::optional<std::chrono::milliseconds> m_popSuppressedUntil;
    PlayerHudSection m_hudSection = PlayerHudSection::subtitles;
    TvPlayerOptionModel* m_optionModel = new TvPlayerOptionModel(this);
    // The values of the properties with their own signal as last published, by property index.
    std::vector<QVariant> m_published;
};

}  // namespace zelvik::app

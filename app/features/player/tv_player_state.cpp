#include "features/player/tv_player_state.hpp"

#include "core/services/audio_language_preference.hpp"
#include "core/services/caption_file.hpp"
#include "core/services/corvane_subtitle_service.hpp"
#include "core/services/stream_proxy_service.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"
#include "features/player/session_source_memory.hpp"
#include "features/player/shared/player_shared.hpp"
#include "features/player/stream_selector.hpp"
#include "features/player/shared/player_state_helpers.hpp"
#include "features/player/player_texts.hpp"

#include <QDebug>
#include <QGuiApplication>
#include <QLocale>
#include <QMetaProperty>
#include <QTimer>
#include <QUrl>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cctype>
#include <exception>

namespace zelvik::app {
namespace {

using std::chrono::milliseconds;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

bool endsWith(const std::string& text, std::string_view end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

const char* flag(bool value) { return value ? "true" : "false"; }

void log(const std::string& line) { qDebug().noquote() << QString::fromStdString(line); }

std::string describe(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}


std::string pathOf(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    return parsed.isValid() ? lower(parsed.path().toStdString()) : std::string();
}

// Ends a timer of the screen before it is replaced or the screen goes.
void cancel(std::unique_ptr<QTimer>& timer) {
    if (timer) timer->stop();
    timer.reset();
}

}  // namespace

TvVideoPlayerState::TvVideoPlayerState(TvPlayerParams params, std::shared_ptr<TvPlayerEnvironment> environment,
                                       QObject* parent)
    : QObject(parent), m_params(std::move(params)), m_env(std::move(environment)) {}

TvVideoPlayerState::TvVideoPlayerState(TvPlayerParams params, std::shared_ptr<TvPlayerEnvironment> environment,
                                       PlayerFlavour flavour, QObject* parent)
    : QObject(parent), m_params(std::move(params)), m_env(std::move(environment)),
      m_mobile(flavour == PlayerFlavour::mobile) {}

void TvVideoPlayerState::afterHandOver() {
    resetControlsTimer();
    QTimer::singleShot(0, this, [this] {
        if (m_mounted) Q_EMIT focusRequested();
    });
}

void TvVideoPlayerState::showSlowConnectionNotice() { showSkipToast(text(int(PlayerText::slowConnection))); }

StallWatchdog& TvVideoPlayerState::stallWatchdog() {
    if (!m_stallWatchdog)
        m_stallWatchdog = std::make_unique<StallWatchdog>(
            [this] {
                if (m_mounted) handleRuntimeFailure();
            },
            m_stallTimeout);
    return *m_stallWatchdog;
}

TvVideoPlayerState::~TvVideoPlayerState() { dispose(); }

const std::vector<HlsAudioTrack>& TvVideoPlayerState::audioTracks() const {
    static const std::vector<HlsAudioTrack> none;
    return m_audioTracks ? *m_audioTracks : none;
}

QObject* TvVideoPlayerState::controllerObject() const { return dynamic_cast<QObject*>(m_controller.get()); }

QObject* TvVideoPlayerState::videoControllerObject() const {
    return dynamic_cast<QObject*>(m_pendingController ? m_pendingController.get() : m_controller.get());
}

QString TvVideoPlayerState::captionText() const { return QString::fromStdString(m_playerValue.captionText); }

void TvVideoPlayerState::setLocale(const QString& locale) {
    if (locale == m_locale) return;
    m_locale = locale;
    publish();
}

QString TvVideoPlayerState::text(int id) const { return playerText(PlayerText(id), m_locale.toStdString()); }

QString TvVideoPlayerState::nextEpisodeLabel() const {
    if (!m_params.episodes || m_currentEpisodeIndex + 1 >= int(m_params.episodes->size()))
        return text(int(PlayerText::nextEpisode));
    return formatEpisodeLabel((*m_params.episodes)[std::size_t(m_currentEpisodeIndex + 1)]);
}

QString TvVideoPlayerState::countdownText() const {
    return text(int(m_autoplayCountdown == 1 ? PlayerText::upNextInOne : PlayerText::upNextIn)).arg(m_autoplayCountdown);
}

QVariantMap TvVideoPlayerState::texts() const {
    return {{QStringLiteral("loading"), text(int(PlayerText::loadingVideo))},
            {QStringLiteral("retry"), text(int(PlayerText::retry))},
            {QStringLiteral("upNext"), text(int(PlayerText::upNext))},
            {QStringLiteral("cancel"), text(int(PlayerText::cancel))},
            {QStringLiteral("play"), text(int(PlayerText::play))},
            {QStringLiteral("seasonCompleted"), text(int(PlayerText::seasonCompleted))},
            {QStringLiteral("backToAnime"), text(int(PlayerText::backToAnime))},
            {QStringLiteral("backToSeries"), text(int(PlayerText::backToSeries))},
            {QStringLiteral("live"), text(int(PlayerText::liveTag))},
            {QStringLiteral("hint"), text(int(PlayerText::overlayHint))}};
}

QVariantMap TvVideoPlayerState::playerValueMap() const {
    const VideoPlayerValue& v = m_playerValue;
    return {{QStringLiteral("position"), qint64(v.position.count())},
            {QStringLiteral("duration"), qint64(v.duration.count())},
            {QStringLiteral("isPlaying"), v.isPlaying},
            {QStringLiteral("isBuffering"), v.isBuffering},
            {QStringLiteral("isInitialized"), v.isInitialized},
            {QStringLiteral("aspectRatio"), v.aspectRatio}};
}

void TvVideoPlayerState::publish(bool rows) {
    if (rows) {
        std::vector<TvPlayerOptionModel::Row> shown;
        if (hudPopupOpen)
            for (TvPlayerOption& row : hudOptions()) shown.push_back({std::move(row.label), std::move(row.badge), row.selected});
        m_optionModel->setRows(std::move(shown), focusedOptionIndex);
    } else {
        m_optionModel->setFocusedIndex(focusedOptionIndex);
    }
    // The properties are read through the meta-object, so none can be left out of the comparison.
    const QMetaObject& meta = staticMetaObject;
    static const int playerValueSignal = meta.indexOfSignal("playerValueChanged()");
    m_published.resize(std::size_t(meta.propertyCount()));
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
        const QMetaProperty property = meta.property(i);
        const QMetaMethod notify = property.notifySignal();
        if (!notify.isValid() || notify.methodIndex() == playerValueSignal) continue;
        QVariant value = property.read(this);
        QVariant& last = m_published[std::size_t(i)];
        if (last.isValid() && last == value) continue;
        last = std::move(value);
        notify.invoke(this, Qt::DirectConnection);
    }
    Q_EMIT changed();
}

// --- Set-up, life cycle, disposal ---------------------------------------------------------------

void TvVideoPlayerState::setUp() {
    if (m_mounted) return;
    m_mounted = true;
    // Application suspended or hidden (not a loss of focus): pause and save.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (m_mounted && (state == Qt::ApplicationSuspended || state == Qt::ApplicationHidden))
                applicationSuspended();
        });
    m_currentEpisodeIndex = m_params.initialEpisodeIndex.value_or(0);
    QTimer::singleShot(0, this, [this] {
        if (m_mounted) publishPlayedEpisode();
    });
    if (m_params.sources && !m_params.sources->empty()) {
        HiveStorageService& storage = m_env->storage();
        m_sources = demoteFailingSources(*m_params.sources,
                                         [&storage](const std::string& key) { return storage.streamSourceFailures(key); });
    } else if (m_params.fallbackResolver) {
        PlaybackSource fallback;
        fallback.id = "default";
        fallback.label = "Default";
        fallback.loadStream = m_params.fallbackResolver;
        m_sources.push_back(std::move(fallback));
    }
}

void TvVideoPlayerState::surroundingsAvailable() {
    if (!m_mounted || m_startRequested) return;
    m_startRequested = true;
    StartOptions options;
    options.selectFastestStream = true;
    auto start = initPlayer(m_params.startPosition, options);
}

void TvVideoPlayerState::applicationSuspended() {
    if (m_mobile) return;
    if (!m_controller || !m_controller->value().isInitialized) return;
    if (m_controller->value().isPlaying) {
        auto pausing = [](std::shared_ptr<VideoController> c) -> QCoro::Task<> {
            try {
                co_await c->pause();
            } catch (...) {
            }
        }(m_controller);
    }
    savePlaybackProgress();
}

void TvVideoPlayerState::dispose() {
    if (!m_mounted) return;
    ++m_initGeneration;
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) disconnect(gui, nullptr, this, nullptr);
    if (!m_mobile) savePlaybackProgress();
    m_mounted = false;
    if (m_stallWatchdog) m_stallWatchdog->dispose();
    cancel(m_autoplayTimer);
    cancel(m_toastTimer);
    m_controlsTimer.cancel();
    m_seekTimer.cancel();
    m_longPressTimer.cancel();
    disposeController(std::exchange(m_pendingController, nullptr));
    disposeController(std::exchange(m_controller, nullptr));
    if (auto prepared = std::exchange(m_preparedStream, nullptr)) auto releasing = prepared->dispose();
}

void TvVideoPlayerState::disposeController(std::shared_ptr<VideoController> controller) {
    disposeVideoController(std::move(controller), m_listenerId);
}

// --- Identity helpers ----------------------------------------------------------------------------

std::string TvVideoPlayerState::sourceKey(const PlaybackSource& source) const { return sourceKeyOf(source); }

bool TvVideoPlayerState::sourceMatches(const PlaybackSource& source, const std::string& key) const {
    return sourceKey(source) == key || source.id == key;
}

int TvVideoPlayerState::indexMatching(const std::string& key) const {
    for (std::size_t i = 0; i < m_sources.size(); ++i)
        if (sourceMatches(m_sources[i], key)) return int(i);
    return -1;
}

std::string TvVideoPlayerState::currentSourceId(const char* outside) const {
    if (m_mobile && !m_sources.empty())
        return m_sources[std::size_t(std::clamp(m_currentSourceIndex, 0, int(m_sources.size()) - 1))].id;
    if (m_currentSourceIndex >= 0 && m_currentSourceIndex < int(m_sources.size()))
        return m_sources[std::size_t(m_currentSourceIndex)].id;
    return outside;
}

std::optional<TvEpisode> TvVideoPlayerState::currentEpisode() const {
    if (!m_params.episodes || m_currentEpisodeIndex < 0 || m_currentEpisodeIndex >= int(m_params.episodes->size()))
        return std::nullopt;
    return (*m_params.episodes)[std::size_t(m_currentEpisodeIndex)];
}

std::optional<std::int64_t> TvVideoPlayerState::mediaId() const {
    if (m_params.tmdbId) return m_params.tmdbId;
    if (m_params.item) return m_params.item->id;
    return std::nullopt;
}

std::int64_t TvVideoPlayerState::seasonNumber() const {
    auto episode = currentEpisode();
    return episode ? episode->seasonNumber : 1;
}

std::int64_t TvVideoPlayerState::episodeNumber() const {
    auto episode = currentEpisode();
    return episode ? episode->episodeNumber : m_currentEpisodeIndex + 1;
}

std::optional<MediaCategory> TvVideoPlayerState::category() const { return mediaCategoryFor(m_params.mediaType); }

std::string TvVideoPlayerState::streamSourceCacheKey() const {
    return zelvik::app::streamSourceCacheKey(m_currentEpisodeIndex,
                                             m_params.item ? std::optional(m_params.item->id) : std::nullopt,
                                             m_params.malId, m_params.mediaType, m_params.tmdbId);
}

std::optional<milliseconds> TvVideoPlayerState::resumePosition(std::optional<milliseconds> given) const {
    if (given) return given;
    if (m_params.mediaType == "sports") return std::nullopt;
    if (m_params.startPosition && *m_params.startPosition > milliseconds(0)) return m_params.startPosition;
    auto id = mediaId();
    if (!id) return std::nullopt;
    const bool tv = m_params.mediaType == "tv";
    const bool episodic = tv || m_params.mediaType == "anime";
    const std::int64_t stored = m_env->storage().getSavedPositionMs(
        *id, m_params.mediaType, episodic ? std::optional(episodeNumber()) : std::nullopt,
        tv ? std::optional(seasonNumber()) : std::nullopt);
    if (stored > 0) return milliseconds(stored);
    return std::nullopt;
}

std::optional<milliseconds> TvVideoPlayerState::resumeAfterFailure() const {
    if (m_lastPosition > milliseconds(0)) return m_lastPosition;
    return std::nullopt;
}

// --- The start -----------------------------------------------------------------------------------

QCoro::Task<> TvVideoPlayerState::initPlayer(std::optional<milliseconds> startPosition, StartOptions options) {
    QPointer<TvVideoPlayerState> self(this);
    const int g = ++m_initGeneration;
    stallWatchdog().cancel();
    if (!m_mobile) log("[PLAYER] init gen=" + std::to_string(g) + " sources=" + std::to_string(m_sources.size()) +
        " index=" + std::to_string(m_currentSourceIndex) + " fallback=" + flag(options.isFallback) +
        " fastest=" + flag(options.selectFastestStream) + " reselect=" + flag(options.isReselect) +
        " source=" + currentSourceId("none"));
    if (!options.isFallback) m_recoveryTracker.reset();
    if (!options.isReselect) {
        m_forcedReselectCount = 0;
        m_env->setForcedSelectionSpeed(std::nullopt);
    }
    m_isLoading = true;
    m_errorMessage.reset();
    m_activeSubtitle.reset();
    expandedSubtitleLanguage.reset();
    m_showUpNext = false;
    m_showSeasonCompleted = false;
    m_autoplayCancelled = false;
    if (m_activeSkipInterval) m_activeSkipInterval.reset();
    hudPopupOpen = false;
    focusedOptionIndex = 0;
    m_subtitleTracks.clear();
    if (!options.reuseActiveProxySession) {
        m_audioTracks.reset();
        m_audioTrackIndex = 0;
        m_masterPlaylist.reset();
        m_masterPlaylistUri.reset();
        m_masterStreamUrl.reset();
    }
    publish();

    if (m_params.mediaType != "sports" && m_params.item) {
        QTimer::singleShot(0, this, [this, item = *m_params.item] {
            if (m_mounted) m_env->recordHistory(item);
        });
    }
    const std::optional<milliseconds> P = resumePosition(startPosition);
    cancel(m_autoplayTimer);
    cancel(m_toastTimer);
    m_toastText.reset();
    m_skipIntervals.clear();
    m_skippedIntervals.clear();
    disposeController(std::exchange(m_pendingController, nullptr));
    disposeController(std::exchange(m_controller, nullptr));
    m_listenerId.reset();
    // The last episode's caption and position must not stay on screen while the next one loads.
    m_playerValue = {};
    Q_EMIT playerValueChanged();
    if (!options.reuseActiveProxySession) {
        if (auto old = std::exchange(m_preparedStream, nullptr)) {
            auto releasing = old->dispose();
            co_await releasing;
        }
    }
    if (!self || !current(g)) co_return;
    if (m_sources.empty()) {
        m_isLoading = false;
        m_errorMessage = text(int(PlayerText::noStreams));
        publish();
        co_return;
    }

    std::optional<StreamRecordWithSubtitles> record = options.preselected;
    if (options.selectFastestStream && !options.isFallback && !options.preselected) {
        try {
            auto resolving = resolveFastestStream(g, options.isReselect);
            record = co_await resolving;
        } catch (...) {
            record.reset();
        }
        if (!self) co_return;
        if (!current(g)) {
            if (record) {
                auto closing = closeDiscardedSession(record->sessionId);
                co_await closing;
            }
            co_return;
        }
    }

    std::set<std::string> failureKeys;
    std::optional<std::string> sessionOfRecord;
    std::shared_ptr<VideoController> made;
    std::exception_ptr failure;
    std::string failureText;
    try {
        std::string S = currentSourceId("default");
        bool reusing = false;
        StreamRecordWithSubtitles stream;
        if (record) {
            stream = *record;
        } else if (options.reuseActiveProxySession && m_preparedStream) {
            stream.url = m_preparedStream->url;
            stream.headers = m_preparedStream->headers;
            reusing = true;
        } else {
            std::string lastError;
            auto loading = loadSourcesInOrder(g, failureKeys, S, lastError);
            auto loaded = co_await loading;
            if (!self) co_return;
            if (!current(g)) co_return;  // the loader closed what it got
            if (!loaded) throw std::runtime_error(lastError.empty() ? "Failed to resolve stream" : lastError);
            stream = std::move(*loaded);
        }
        sessionOfRecord = stream.sessionId;

        bool looksRight = true;
        if (!m_mobile) {
            auto checking = runtimeLooksRight(stream.url, stream.headers);
            looksRight = co_await checking;
        }
        if (!self) co_return;
        if (!current(g)) {
            auto closing = closeDiscardedSession(stream.sessionId);
            co_await closing;
            co_return;
        }
        if (!looksRight) throw std::runtime_error("Source " + S + " served content that is not this title");

        // The stream's own subtitles.
        std::vector<SubtitleTrack> tracks = stream.subtitles;
        const bool synthesises = !m_mobile || m_params.mediaType == "asian_drama" || S == "athena" || S == "asian_drama";
        if (tracks.empty() && synthesises && stream.subtitlesUrl && !stream.subtitlesUrl->empty()) {
            SubtitleTrack track;
            track.id = S + "_0";
            track.source = S;
            track.language = "english";
            track.label = "English";
            track.url = *stream.subtitlesUrl;
            track.format = lower(*stream.subtitlesUrl).find(".srt") != std::string::npos ? "srt" : "vtt";
            if (auto referer = stream.headers.find("Referer"); referer != stream.headers.end())
                track.referer = referer->second;
            tracks.push_back(std::move(track));
        }
        std::shared_ptr<std::optional<std::shared_ptr<const ClosedCaptionFile>>> captions;
        if (!tracks.empty()) {
            m_subtitleTracks = groupTracksByLanguage(tracks);
            // Mobile picks once playback has started, and opens the player without captions.
            if (auto picked = m_mobile ? std::nullopt : autoPick(m_subtitleTracks)) {
                m_activeSubtitle = picked;
                // Fetched beside the opening; a failure gives no captions.
                captions = std::make_shared<std::optional<std::shared_ptr<const ClosedCaptionFile>>>();
                auto fetching = [](std::shared_ptr<TvPlayerEnvironment> env, SubtitleTrack track, milliseconds offset,
                                   decltype(captions) into) -> QCoro::Task<> {
                    try {
                        auto file = co_await env->captionFile(track, offset);
                        *into = file;
                    } catch (...) {
                        *into = std::shared_ptr<const ClosedCaptionFile>();
                    }
                }(m_env, *picked, m_subtitleOffset, captions);
            }
            publish();
        }
        if (!current(g)) {
            auto closing = closeDiscardedSession(stream.sessionId);
            co_await closing;
            co_return;
        }

        loadSkipIntervals(g, stream.malId ? stream.malId : m_params.malId);

        // Container and preparation.
        const std::string& t = m_params.mediaType;
        const bool movieLike = (t == "movie" || t == "tv" || t == "asian_drama") && m_params.item.has_value();
        const std::string path = pathOf(stream.url);
        bool isHls = false, isDash = false;
        std::shared_ptr<PreparedPlayableStream> prepared;
        if (reusing) {
            isHls = true;
            prepared = m_preparedStream;
        } else {
            std::string container = "unknown";
            const bool named = endsWith(path, ".m3u8") || endsWith(path, ".mpd") || endsWith(path, ".mp4") ||
                               endsWith(path, ".m4v") || endsWith(path, ".mkv") || endsWith(path, ".webm");
            if (movieLike && !named) {
                auto detecting = m_env->detectContainer(stream.url, stream.headers);
                container = co_await detecting;
                if (!self) co_return;
            }
            isHls = movieLike && (endsWith(path, ".m3u8") || container == "hls");
            isDash = movieLike && (endsWith(path, ".mpd") || container == "dash");
            const std::vector<std::string> preferredLanguages = preferredAudioLanguages(
                m_params.item ? m_params.item->originalLanguage : std::nullopt, m_env->settings().localeCode,
                QLocale::system().name().left(2).toStdString());
            const std::string masterUrl = stream.url;
            auto transform = [self, masterUrl, preferredLanguages](std::string master) -> std::string {
                auto tracks = parseHlsAudioTracks(master);
                int index = 0;
                if (self) {
                    self->m_masterPlaylist = master;
                    self->m_masterPlaylistUri = masterUrl;
                    self->m_masterStreamUrl = masterUrl;
                    const auto pending = std::exchange(self->pendingAudioTrackIndex, std::nullopt);
                    if (pending && (self->m_mobile || *pending < int(tracks.size()))) index = *pending;
                    else index = chooseInitialHlsAudioTrackIndex(tracks, preferredLanguages).value_or(0);
                    index = tracks.empty() ? 0 : std::clamp(index, 0, int(tracks.size()) - 1);
                    self->m_audioTrackIndex = index;
                    self->m_audioTracks = std::make_shared<std::vector<HlsAudioTrack>>(tracks);
                }
                auto rewritten = tracks.size() < 2 ? rewriteHlsAudio(master, preferredLanguages, masterUrl)
                                                   : rewriteHlsAudioAtIndex(master, index, masterUrl);
                return rewritten ? *rewritten : absolutizeHlsUris(master, masterUrl);
            };
            StreamProxyService& proxy = m_env->streamProxy();
            const bool hasSession = stream.sessionId && !stream.sessionId->empty();
            if (hasSession && isHls) {
                auto preparing = proxy.prepareHlsStream(stream.url, stream.headers, transform, stream.sessionId);
                prepared = co_await preparing;
            } else if (hasSession) {
                prepared = proxy.adoptEngineSession(stream.url, stream.headers, *stream.sessionId);
            } else if (isHls) {
                auto preparing = proxy.prepareHlsStream(stream.url, stream.headers, transform);
                prepared = co_await preparing;
            } else if (isDash) {
                prepared = proxy.prepareDashStream(stream.url, stream.headers);
            } else if (t == "sports" && !isProxiableMp4Url(stream.url)) {
                // Opened as HLS whatever its path, so carried as HLS.
                auto preparing = proxy.prepareLiveHlsStream(stream.url, stream.headers);
                prepared = co_await preparing;
            } else {
                auto preparing = proxy.prepareMp4Stream(stream.url, stream.headers);
                prepared = co_await preparing;
            }
            if (!self) {
                if (prepared) auto releasing = prepared->dispose();
                co_return;
            }
        }
        if (!isHls) pendingAudioTrackIndex.reset();
        if (!current(g)) {
            if (prepared && prepared != m_preparedStream) auto releasing = prepared->dispose();
            co_return;
        }
        m_preparedStream = prepared;
        if (!m_mobile) {
            const QUrl url(QString::fromStdString(prepared->url));
            std::string names;
            for (const auto& [name, value] : prepared->headers) names += (names.empty() ? "" : ",") + name;
            log("[PLAYER] resolved source=" + S + " host=" + (url.isValid() && !url.host().isEmpty() ? url.host().toStdString() : "?") +
                " path=" + (url.isValid() ? url.path().toStdString() : "?") + " hls=" + flag(isHls) +
                " dash=" + flag(isDash) + " headers=" + names);
        }

        // Opening the player.
        const std::string localUrl = lower(prepared->url);
        VideoSource source;
        source.url = prepared->url;
        source.headers = prepared->headers;
        source.formatHint = (isHls || localUrl.find(".m3u8") != std::string::npos || t == "sports") ? VideoFormatHint::hls
                            : (isDash || localUrl.find(".mpd") != std::string::npos)               ? VideoFormatHint::dash
                                                                                                  : VideoFormatHint::none;
        if (captions && captions->has_value()) source.captions = **captions;
        made = m_env->makeController(source);
        m_pendingController = made;
        publish();  // the screen's video item binds it: the opening needs its surface
        auto initializing = made->initialize();
        co_await initializing;
        if (!self) {
            auto ending = made->dispose();
            co_return;
        }
        if (!m_mobile) {
            const VideoPlayerValue& v = made->value();
            log("[PLAYER] initialized duration=" + std::to_string(v.duration.count()) + "ms size=" + std::to_string(v.width) +
                "x" + std::to_string(v.height));
        }
        auto stopIfSuperseded = [&] {
            if (current(g)) return false;
            disposeController(made);
            if (m_pendingController == made) m_pendingController.reset();
            return true;
        };
        if (stopIfSuperseded()) co_return;
        // Captions that arrived after the opening was asked for.
        if (captions && captions->has_value() && !source.captions && **captions) made->setClosedCaptionFile(**captions);
        if (P && *P > milliseconds(0)) {
            auto seeking = made->seekTo(*P);
            co_await seeking;
        } else if (t != "sports") {
            auto seeking = made->seekTo(milliseconds(0));
            co_await seeking;
        }
        if (!self) co_return;
        if (stopIfSuperseded()) co_return;
        m_listenerId = made->addListener([this, weak = QPointer<TvVideoPlayerState>(this)] {
            if (weak) videoPlayerListener();
        });
        auto playing = made->play();
        co_await playing;
        if (!self) co_return;
        if (stopIfSuperseded()) co_return;

        m_controller = made;
        m_pendingController.reset();
        m_isLoading = false;
        m_playerValue = made->value();
        publish();
        Q_EMIT playerValueChanged();
        // A stream that stalls during the opening sends no further change: the watchdog looks now.
        if (m_playerValue.isInitialized && !m_playerValue.hasError()) stallWatchdog().observe(m_playerValue, m_isLoading);
        afterHandOver();
        if (m_mobile && !m_subtitleTracks.empty()) {
            auto picking = [](QPointer<TvVideoPlayerState> self, std::vector<SubtitleTrack> tracks, int g) -> QCoro::Task<> {
                if (!self) co_return;
                if (auto picked = self->autoPick(tracks); picked && self->current(g)) {
                    auto applying = self->applySubtitleTrack(*picked, false);
                    co_await applying;
                }
            }(self, m_subtitleTracks, g);
        }
        // A caption file that arrives after the opening still belongs to this start.
        if (captions && !captions->has_value() && m_activeSubtitle) {
            // Only while that track is still the active one at the delay it was fetched with.
            auto late = [](QPointer<TvVideoPlayerState> self, int g, decltype(captions) into,
                           std::shared_ptr<VideoController> controller, SubtitleTrack track,
                           milliseconds offset) -> QCoro::Task<> {
                while (self && self->current(g) && !into->has_value()) co_await QCoro::sleepFor(milliseconds(20));
                if (self && self->current(g) && into->has_value() && **into && self->m_activeSubtitle == track &&
                    self->m_subtitleOffset == offset)
                    controller->setClosedCaptionFile(**into);
            }(self, g, captions, made, *m_activeSubtitle, m_subtitleOffset);
        }
        const bool external = ((t == "movie" || t == "tv" || t == "asian_drama") && m_params.tmdbId) ||
                              (t == "anime" && (m_params.item || m_params.malId));
        if (external) auto fetching = fetchExternalSubtitles(g);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        if (made) auto ending = made->dispose();
        co_return;
    }
    if (made && m_pendingController == made) m_pendingController.reset();
    if (made) disposeController(made);
    // A refused stream says why; so does one the engine's guard stopped once the player asked.
    std::optional<StreamRefusal> refusal = streamRefusalOf(failure);
    if (!refusal && m_preparedStream && current(g)) {
        auto explaining = m_env->streamProxy().explainFailure(m_preparedStream);
        refusal = co_await explaining;
        if (!self) co_return;
    }
    std::optional<QString> shown;
    if (refusal) {
        shown = text(int(*refusal == StreamRefusal::format ? PlayerText::streamRefusedFormat
                         : *refusal == StreamRefusal::blockedAddress ? PlayerText::streamRefusedAddress
                                                             : PlayerText::streamRefusedUnsafe));
    }
    auto handling = handleStartFailure(g, P, sessionOfRecord, std::move(failureKeys), describe(failure), std::move(shown));
    co_await handling;
}

QCoro::Task<std::optional<StreamRecordWithSubtitles>> TvVideoPlayerState::loadSourcesInOrder(
    int generation, std::set<std::string>& failureKeys, std::string& producer, std::string& lastError) {
    QPointer<TvVideoPlayerState> self(this);
    int i = m_currentSourceIndex;
    while (i < int(m_sources.size())) {
        const PlaybackSource source = m_sources[std::size_t(i)];
        if (m_wrongContentSourceIds.count(source.id)) {
            m_currentSourceIndex = ++i;
            continue;
        }
        producer = source.id;
        std::optional<StreamRecordWithSubtitles> record;
        try {
            if (source.resolveStream) {
                auto resolving = source.resolveStream(m_currentEpisodeIndex);
                record = co_await resolving;
            } else {
                auto loading = source.loadStream(m_currentEpisodeIndex);
                StreamRecord plain = co_await loading;
                StreamRecordWithSubtitles full;
                static_cast<StreamRecord&>(full) = std::move(plain);
                record = std::move(full);
            }
        } catch (...) {
            lastError = describe(std::current_exception());
        }
        if (!self) co_return std::nullopt;
        if (record) {
            if (!current(generation)) {
                auto closing = closeDiscardedSession(record->sessionId);
                co_await closing;
                co_return std::nullopt;
            }
            co_return record;
        }
        if (!current(generation)) co_return std::nullopt;
        auto forgetting = forgetRememberedSourceIfMatched(source);
        co_await forgetting;
        if (!self) co_return std::nullopt;
        auto recording = recordFailureOnce(failureKeys, source);
        co_await recording;
        if (!self) co_return std::nullopt;
        if (i + 1 >= int(m_sources.size())) break;
        m_currentSourceIndex = ++i;
        if (!m_mobile) showSkipToast(text(int(PlayerText::fallbackToNext)));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<StreamRecordWithSubtitles>> TvVideoPlayerState::resolveFastestStream(int g, bool isReselect) {
    QPointer<TvVideoPlayerState> self(this);
    const auto cat = category();
    // Mobile measures only when asked to or when the setting is on.
    if (m_mobile && !isReselect && !m_env->settings().autoSelectFastestStream) co_return std::nullopt;
    const bool hasVariants =
        std::any_of(m_sources.begin(), m_sources.end(), [](const PlaybackSource& s) { return bool(s.loadVariants); });
    if (!hasVariants || !cat) co_return std::nullopt;
    HiveStorageService& storage = m_env->storage();
    const AppSettings settings = m_env->settings();
    std::unique_ptr<PlayerStreamSelection> selection;
    auto build = [&] {
        std::vector<PlaybackSource> offered;
        for (const PlaybackSource& s : m_sources)
            if (!m_wrongContentSourceIds.count(s.id)) offered.push_back(s);
        return m_env->buildSelection(std::move(offered), m_currentEpisodeIndex, settings.preferredResolution,
                                     m_params.mediaType + ":" + m_params.title);
    };

    std::optional<std::string> remembered;
    int r = -1;
    if (!isReselect) {
        remembered = m_env->sessionMemory().read(*cat);
        if (remembered) r = indexMatching(*remembered);
    }
    if (r >= 0 && storage.streamSourceFailures(*remembered) < 2) {
        selection = build();
        auto finding = selection->bestVariantFor(*remembered);
        auto variant = co_await finding;
        if (!self) co_return std::nullopt;
        if (!current(g)) {
            if (variant) {
                auto closing = closeDiscardedSession(variant->sessionId);
                co_await closing;
            }
            co_return std::nullopt;
        }
        if (variant) {
            m_currentSourceIndex = r;
            co_return variant->toStreamRecord();
        }
        auto forgetting = forgetRememberedSourceIfMatched(m_sources[std::size_t(r)]);
        co_await forgetting;
        if (!self) co_return std::nullopt;
    } else if (r >= 0) {
        auto forgetting = forgetRememberedSourceIfMatched(m_sources[std::size_t(r)]);
        co_await forgetting;
        if (!self) co_return std::nullopt;
        remembered.reset();
    }

    if (!isReselect || m_mobile) {
        const std::string key = streamSourceCacheKey();
        std::optional<std::string> preferred = storage.getPreferredStreamSource(key);
        if (preferred && storage.streamSourceFailures(*preferred) > 1) {
            auto clearing = storage.clearPreferredStreamSource(key);
            co_await clearing;
            if (!self) co_return std::nullopt;
            preferred.reset();
        }
        if (preferred) {
            const int p = indexMatching(*preferred);
            if (p >= 0) {
                if (!selection) selection = build();
                auto checking = selection->quickCheck(*preferred);
                auto outcome = co_await checking;
                if (!self) co_return std::nullopt;
                if (!current(g)) {
                    if (outcome) {
                        auto closing = closeDiscardedSession(outcome->sessionId ? outcome->sessionId : outcome->variant.sessionId);
                        co_await closing;
                    }
                    co_return std::nullopt;
                }
                if (outcome) {
                    m_currentSourceIndex = p;
                    co_return outcome->variant.toStreamRecord();
                }
                auto recording = storage.recordStreamSourceFailure(sourceKey(m_sources[std::size_t(p)]));
                co_await recording;
                if (!self) co_return std::nullopt;
            }
            auto clearing = storage.clearPreferredStreamSource(key);
            co_await clearing;
            if (!self) co_return std::nullopt;
        }
    }

    if (!(isReselect || remembered || settings.autoSelectFastestStream)) co_return std::nullopt;
    // The dialog opens once the current frame has ended.
    co_await QCoro::sleepFor(milliseconds(0));
    if (!self || !m_mounted) co_return std::nullopt;
    if (!selection) selection = build();
    std::optional<std::string> dialogSubtitle;
    if (auto episode = currentEpisode()) {
        const std::string name = trimmed(episode->name);
        const std::string numbers =
            "S" + std::to_string(episode->seasonNumber) + " · E" + std::to_string(episode->episodeNumber);
        dialogSubtitle = !name.empty() && lower(name) != "episode " + std::to_string(episode->episodeNumber)
                             ? numbers + " — " + name
                             : numbers;
    } else if (m_params.subtitle && !trimmed(*m_params.subtitle).empty()) {
        dialogSubtitle = trimmed(*m_params.subtitle);
    } else if (m_params.item && !m_params.item->year().empty()) {
        dialogSubtitle = m_params.item->year();
    }
    std::optional<std::string> backdrop;
    if (m_params.item && m_params.item->backdropPath && !m_params.item->backdropPath->empty())
        backdrop = m_params.item->backdropUrl();
    else if (m_params.item && m_params.item->posterPath && !m_params.item->posterPath->empty())
        backdrop = m_params.item->posterUrl();
    auto showing = selection->showDialog(m_params.title, dialogSubtitle, backdrop);
    auto outcome = co_await showing;
    if (!self) co_return std::nullopt;
    if (m_mounted && !m_mobile) Q_EMIT focusRequested();
    if (!current(g)) {
        if (outcome) {
            auto closing = closeDiscardedSession(outcome->sessionId ? outcome->sessionId : outcome->variant.sessionId);
            co_await closing;
        }
        co_return std::nullopt;
    }
    if (!outcome) co_return std::nullopt;
    const StreamVariant& variant = outcome->variant;
    int w = -1;
    for (std::size_t i = 0; i < m_sources.size() && w < 0; ++i)
        if (m_sources[i].id == variant.sourceId || sourceKey(m_sources[i]) == variant.sourceId) w = int(i);
    if (w >= 0) m_currentSourceIndex = w;
    const std::string winnerKey = w >= 0 ? sourceKey(m_sources[std::size_t(w)]) : variant.sourceId;
    m_env->sessionMemory().remember(*cat, winnerKey);
    if (outcome->degraded && !m_mobile) showSlowConnectionNotice();
    StreamRecordWithSubtitles winner = variant.toStreamRecord();
    if (outcome->sessionId) winner.sessionId = outcome->sessionId;
    auto storing = storage.setPreferredStreamSource(streamSourceCacheKey(), winnerKey);
    co_await storing;
    // Mobile tells of a degraded winner once it is stored.
    if (self && outcome->degraded && m_mobile) showSlowConnectionNotice();
    co_return winner;
}

QCoro::Task<bool> TvVideoPlayerState::runtimeLooksRight(std::string url, engine_binding::Headers headers) {
    QPointer<TvVideoPlayerState> self(this);
    const auto expected = m_params.expectedRuntimeMinutes;
    if (!expected || *expected <= 0 || lower(url).find(".m3u8") == std::string::npos) co_return true;
    auto probing = m_env->hlsDurationSeconds(url, headers);
    const std::optional<double> seconds = co_await probing;
    if (!self || !seconds || *seconds <= 0) co_return true;
    if (runtimeMatchesStream(*expected, *seconds)) co_return true;
    const bool inside = m_currentSourceIndex >= 0 && m_currentSourceIndex < int(m_sources.size());
    m_wrongContentSourceIds.insert(inside ? m_sources[std::size_t(m_currentSourceIndex)].id : std::string());
    log("[PLAYER] wrong content source=" + currentSourceId("?") + " stream=" +
        std::to_string(std::llround(*seconds / 60.0)) + "min expected=" + std::to_string(*expected) + "min");
    co_return false;
}

QCoro::Task<> TvVideoPlayerState::forgetRememberedSourceIfMatched(const PlaybackSource& source) {
    auto forgetting = zelvik::app::forgetRememberedSourceIfMatched(streamSourceCacheKey(), m_params.mediaType,
                                                                   m_env->sessionMemory(), m_env->storage(), source);
    co_await forgetting;
}

QCoro::Task<> TvVideoPlayerState::recordFailureOnce(std::set<std::string>& failureKeys, const PlaybackSource& source) {
    auto recording = recordFailureOncePerEvent(failureKeys, source, m_env->storage());
    co_await recording;
}

QCoro::Task<> TvVideoPlayerState::closeDiscardedSession(std::optional<std::string> sessionId) {
    if (!sessionId || sessionId->empty()) co_return;
    if (m_preparedStream && m_preparedStream->sessionId == sessionId) co_return;
    auto closing = m_env->streamProxy().closeSessionQuietly(*sessionId);
    co_await closing;
}

// --- Failure, recovery and re-selection -----------------------------------------------------------

QCoro::Task<> TvVideoPlayerState::handleStartFailure(int g, std::optional<milliseconds> resume,
                                                     std::optional<std::string> sessionId,
                                                     std::set<std::string> failureKeys, std::string error,
                                                     std::optional<QString> shownError) {
    QPointer<TvVideoPlayerState> self(this);
    if (!m_mobile)
        log("[PLAYER] init failed gen=" + std::to_string(g) + " mounted=" + flag(m_mounted) +
        " source=" + currentSourceId("none") + " error=" + error);
    auto closing = closeDiscardedSession(sessionId);
    co_await closing;
    if (!self) co_return;
    if (g == m_initGeneration) {
        if (auto prepared = std::exchange(m_preparedStream, nullptr)) {
            auto releasing = prepared->dispose();
            co_await releasing;
            if (!self) co_return;
        }
    }
    if (!current(g)) co_return;
    if (m_currentSourceIndex >= 0 && m_currentSourceIndex < int(m_sources.size())) {
        const PlaybackSource source = m_sources[std::size_t(m_currentSourceIndex)];
        auto forgetting = forgetRememberedSourceIfMatched(source);
        co_await forgetting;
        if (!self) co_return;
        auto recording = recordFailureOnce(failureKeys, source);
        co_await recording;
        if (!self) co_return;
    }
    if (m_currentSourceIndex + 1 < int(m_sources.size())) {
        ++m_currentSourceIndex;
        m_recoveryTracker.markFallbackUsed();
        StartOptions options;
        options.isFallback = true;
        auto next = initPlayer(resume, options);
        // After the start began: its teardown clears the toast.
        if (self && !m_mobile) showSkipToast(text(int(PlayerText::fallbackToNext)));
        co_return;
    }
    m_isLoading = false;
    m_errorMessage = shownError ? *shownError : text(int(PlayerText::videoPlaybackFailed));
    publish();
}

bool TvVideoPlayerState::currentSourceIsRemembered() const {
    const auto cat = category();
    if (!cat || m_currentSourceIndex < 0 || m_currentSourceIndex >= int(m_sources.size())) return false;
    const auto remembered = m_env->sessionMemory().read(*cat);
    return remembered && sourceMatches(m_sources[std::size_t(m_currentSourceIndex)], *remembered);
}

bool TvVideoPlayerState::canForceReselect() const {
    return m_sources.size() > 1 && category().has_value() && m_forcedReselectCount < 1;
}

void TvVideoPlayerState::handleRuntimeFailure() {
    stallWatchdog().suspend();
    if (currentSourceIsRemembered() && canForceReselect()) {
        restartWithFastestSelection(m_lastPosition > milliseconds(0) ? m_lastPosition : milliseconds(0));
        return;
    }
    fallBackOrFail(true);
}

void TvVideoPlayerState::fallBackOrFail(bool announceFallback) {
    StartOptions options;
    options.isFallback = true;
    switch (m_recoveryTracker.decide(m_currentSourceIndex + 1 < int(m_sources.size()))) {
    case PlaybackRecovery::fallbackSource: {
        ++m_currentSourceIndex;
        auto next = initPlayer(resumeAfterFailure(), options);
        if (announceFallback) showSkipToast(text(int(PlayerText::fallbackToNext)));
        return;
    }
    case PlaybackRecovery::retrySource: {
        auto again = initPlayer(resumeAfterFailure(), options);
        return;
    }
    case PlaybackRecovery::surfaceError: break;
    }
    if (m_currentSourceIndex >= 0 && m_currentSourceIndex < int(m_sources.size())) {
        const PlaybackSource source = m_sources[std::size_t(m_currentSourceIndex)];
        auto forgetting = forgetRememberedSourceIfMatched(source);
        auto recording = m_env->storage().recordStreamSourceFailure(sourceKey(source));
    }
    m_isLoading = false;
    m_errorMessage = text(int(PlayerText::playbackFailedRetry));
    publish();
}

void TvVideoPlayerState::restartWithFastestSelection(milliseconds position) {
    if (auto cat = category()) m_env->sessionMemory().forget(*cat);
    ++m_forcedReselectCount;
    m_env->setForcedSelectionSpeed(StreamSelectionSpeed::thorough);
    StartOptions options;
    options.selectFastestStream = true;
    options.isReselect = true;
    QPointer<TvVideoPlayerState> self(this);
    auto start = initPlayer(position, options);
    // After the start began: its teardown clears the toast.
    if (self && m_mounted) showSkipToast(text(int(PlayerText::reselecting)));
}

void TvVideoPlayerState::triggerLongPressReselect() {
    if (m_sources.size() <= 1 || !category() || hudPopupOpen) return;
    const milliseconds position = m_controller ? m_controller->value().position : m_lastPosition;
    const bool wasPlaying = m_controller ? m_controller->value().isPlaying : true;
    auto reselecting = reselectFastestStream(position, wasPlaying);
}

QCoro::Task<> TvVideoPlayerState::reselectFastestStream(milliseconds position, bool wasPlaying) {
    QPointer<TvVideoPlayerState> self(this);
    if (auto cat = category()) m_env->sessionMemory().forget(*cat);
    m_env->setForcedSelectionSpeed(StreamSelectionSpeed::thorough);
    StartOptions options;
    options.selectFastestStream = true;
    options.isReselect = true;
    auto start = initPlayer(position, options);
    co_await start;
    if (!self || wasPlaying || !m_mounted || !m_controller) co_return;
    try {
        auto pausing = m_controller->pause();
        co_await pausing;
    } catch (...) {
    }
}

void TvVideoPlayerState::retryPlayback() {
    m_recoveryTracker.reset();
    m_errorMessage.reset();
    publish();
    StartOptions options;
    options.selectFastestStream = true;
    options.isReselect = true;
    auto start = initPlayer(resumeAfterFailure(), options);
}

bool TvVideoPlayerState::stallTimerRunning() const { return m_stallWatchdog && m_stallWatchdog->isTimerRunning(); }

// --- Listener, progress, completion, next episode -------------------------------------------------

void TvVideoPlayerState::videoPlayerListener() {
    if (!m_mounted || !m_controller || m_isLoading) return;
    const VideoPlayerValue value = m_controller->value();
    if (value.hasError()) {
        log("[PLAYER] runtime error source=" + currentSourceId("none") + " error=" + *value.errorDescription);
        handleRuntimeFailure();
        return;
    }
    if (!value.isInitialized) return;
    stallWatchdog().observe(value, m_isLoading);
    if (m_coveredByRoute && value.isPlaying) {
        auto pausing = m_controller->pause();
        return;
    }
    if (value.isPlaying) {
        m_lastPosition = value.position;
        checkSkipIntervals(value.position);
        if (!m_controller) return;
        const auto now = std::chrono::steady_clock::now();
        if (!m_lastProgressSave || now - *m_lastProgressSave >= std::chrono::seconds(5)) {
            m_lastProgressSave = now;
            savePlaybackProgress();
        }
    }
    if (m_params.mediaType != "sports" && value.duration > std::chrono::seconds(5) &&
        value.position >= value.duration - milliseconds(600))
        handlePlaybackCompleted();
    m_playerValue = value;
    Q_EMIT playerValueChanged();
}

void TvVideoPlayerState::savePlaybackProgress(bool forceClear) {
    const std::string& type = m_params.mediaType;
    const auto id = mediaId();
    if (type == "sports" || !id) return;
    const std::int64_t position = m_controller ? m_controller->value().position.count() : 0;
    const std::int64_t duration = m_controller ? m_controller->value().duration.count() : 0;
    const bool tv = type == "tv";
    const bool episodic = tv || type == "anime";
    const auto season = tv ? std::optional(seasonNumber()) : std::nullopt;
    const auto episode = episodic ? std::optional(episodeNumber()) : std::nullopt;
    HiveStorageService& storage = m_env->storage();
    if (forceClear) {
        auto clearing = storage.savePlaybackPosition(*id, type, season, episode, 0, duration);
        return;
    }
    if (duration <= 0) return;
    maybeScrobble(position, duration);
    auto saving = storage.savePlaybackPosition(*id, type, season, episode, position, duration);
    if (episodic) {
        auto progress = storage.saveSeriesProgress(*id, type, seasonNumber(), episodeNumber(), m_currentEpisodeIndex,
                                                   position, duration);
    }
}

void TvVideoPlayerState::maybeScrobble(std::int64_t positionMs, std::int64_t durationMs) {
    if (m_params.mediaType != "anime" || !m_mounted) return;
    const std::optional<std::int64_t> anilistId =
        m_params.item && m_params.item->mediaType == "anilist" ? std::optional(m_params.item->id) : std::nullopt;
    m_env->scrobble(
        ScrobbleCall{durationMs, episodeNumber(), positionMs, m_params.title, m_params.totalEpisodes, anilistId});
}

void TvVideoPlayerState::handlePlaybackCompleted() {
    if (m_showUpNext || m_showSeasonCompleted) return;
    if (m_controller && m_controller->value().isInitialized)
        maybeScrobble(m_controller->value().position.count(), m_controller->value().duration.count());
    savePlaybackProgress(true);
    if (m_params.mediaType == "movie") return;
    if (!m_env->settings().autoNextEnabled) {
        m_showSeasonCompleted = true;
        controlsVisible = true;
        publish();
        return;
    }
    if (m_params.episodes && m_currentEpisodeIndex + 1 < int(m_params.episodes->size())) {
        m_showUpNext = true;
        m_autoplayCountdown = 5;
        controlsVisible = true;
        cancel(m_autoplayTimer);
        m_autoplayTimer = std::make_unique<QTimer>();
        connect(m_autoplayTimer.get(), &QTimer::timeout, this, [this] {
            if (!m_mounted) return;
            if (m_autoplayCountdown <= 1) {
                cancel(m_autoplayTimer);
                playNextEpisode();
                return;
            }
            --m_autoplayCountdown;
            publish();
        });
        m_autoplayTimer->start(1000);
        publish();
        return;
    }
    m_showSeasonCompleted = true;
    controlsVisible = true;
    publish();
}

void TvVideoPlayerState::playNextEpisode() {
    cancel(m_autoplayTimer);
    if (!m_params.episodes || m_currentEpisodeIndex + 1 >= int(m_params.episodes->size())) return;
    ++m_currentEpisodeIndex;
    m_showUpNext = false;
    publish();
    publishPlayedEpisode();
    StartOptions options;
    options.selectFastestStream = true;
    auto start = initPlayer(milliseconds(0), options);
}

void TvVideoPlayerState::cancelAutoplay() {
    cancel(m_autoplayTimer);
    m_showUpNext = false;
    publish();
}

void TvVideoPlayerState::publishPlayedEpisode() {
    const auto id = mediaId();
    const auto episode = currentEpisode();
    if (!id || !episode) return;
    m_env->publishPlayedEpisode(PlayedEpisode{m_currentEpisodeIndex, *id, episode->seasonNumber});
}

// --- Skips, toast, subtitles ------------------------------------------------------------------------

void TvVideoPlayerState::loadSkipIntervals(int generation, std::optional<std::int64_t> malId) {
    SkipLookup lookup{malId, episodeNumber(), seasonNumber(), m_params.mediaType, m_params.title, m_params.tmdbId};
    auto loading = [](QPointer<TvVideoPlayerState> self, int g, std::shared_ptr<TvPlayerEnvironment> env,
                      SkipLookup lookup) -> QCoro::Task<> {
        auto asking = env->skipIntervals(std::move(lookup));
        auto intervals = co_await asking;
        if (!self || !self->current(g) || intervals.empty()) co_return;
        self->m_skipIntervals = std::move(intervals);
        self->publish();
    }(QPointer<TvVideoPlayerState>(this), generation, m_env, std::move(lookup));
}

void TvVideoPlayerState::checkSkipIntervals(milliseconds position) {
    if (m_skipIntervals.empty() || !m_controller) return;
    for (const SkipInterval& interval : m_skipIntervals) {
        if (!(interval.start <= position && position < interval.end)) continue;
        if (std::find(m_skippedIntervals.begin(), m_skippedIntervals.end(), interval) != m_skippedIntervals.end())
            continue;
        m_skippedIntervals.push_back(interval);
        auto seeking = m_controller->seekTo(interval.end);
        showSkipToast(text(int(PlayerText::skipped)).arg(QString::fromStdString(interval.label)));
        return;
    }
}

void TvVideoPlayerState::showSkipToast(QString message) {
    cancel(m_toastTimer);
    m_toastText = std::move(message);
    publish();
    m_toastTimer = std::make_unique<QTimer>();
    m_toastTimer->setSingleShot(true);
    connect(m_toastTimer.get(), &QTimer::timeout, this, [this] {
        if (!m_mounted) return;
        m_toastText.reset();
        publish();
    });
    m_toastTimer->start(2500);
}

QCoro::Task<> TvVideoPlayerState::fetchExternalSubtitles(int generation) {
    QPointer<TvVideoPlayerState> self(this);
    const std::string& type = m_params.mediaType;
    std::string lookupType = type;
    if (type == "asian_drama") {
        if (m_params.episodes && !m_params.episodes->empty()) lookupType = "tv";
        else if (m_params.item && m_params.item->mediaType == "tv") lookupType = "tv";
        else lookupType = "movie";
    }
    SubtitleQuery query;
    query.mediaType = lookupType;
    const bool mobileTmdb = type == "movie" || type == "tv" || type == "asian_drama";
    if (!m_mobile || mobileTmdb) query.tmdbId = m_params.tmdbId;
    if (lookupType == "tv") query.season = seasonNumber();
    if (lookupType == "tv" || lookupType == "anime") query.episode = episodeNumber();
    if (!m_mobile || type == "anime") {
        query.malId = m_params.malId;
        if (m_params.item) query.anilistId = m_params.item->id;
    }
    try {
        auto asking = m_env->externalSubtitles(query);
        std::vector<SubtitleTrack> tracks = co_await asking;
        if (!self || !current(generation)) co_return;
        if (type == "asian_drama" && tracks.empty()) co_return;
        m_subtitleTracks = tracks;
        publish();
        if (auto picked = autoPick(tracks)) {
            auto applying = applySubtitleTrack(*picked, false);
            co_await applying;
        }
    } catch (...) {
    }
}

std::optional<SubtitleTrack> TvVideoPlayerState::autoPick(const std::vector<SubtitleTrack>& tracks) const {
    const AppSettings& settings = m_env->settings();
    if (!settings.subtitlesEnabled) return std::nullopt;
    const std::string preferred = lower(settings.preferredSubtitleLanguage.value_or(""));
    if (preferred == "off") return std::nullopt;
    auto find = [&](const std::string& word) -> std::optional<SubtitleTrack> {
        for (const SubtitleTrack& track : tracks)
            if (lower(track.language) == word || lower(track.label).find(word) != std::string::npos) return track;
        return std::nullopt;
    };
    if (!preferred.empty())
        if (auto found = find(preferred)) return found;
    const std::string word = settings.localeCode == "zh" ? "chinese" : settings.localeCode == "vi" ? "vietnamese" : "english";
    return find(word);
}

QCoro::Task<> TvVideoPlayerState::applySubtitleTrack(std::optional<SubtitleTrack> track, bool saveToStorage) {
    QPointer<TvVideoPlayerState> self(this);
    m_activeSubtitle = track;
    if (!m_mobile) {
        expandedSubtitleLanguage.reset();
        hudPopupOpen = false;
    }
    publish();
    // Only the newest pick with the delay it was made under may set the captions.
    const std::uint64_t request = ++m_captionRequest;
    if (!track) {
        if (m_controller) m_controller->setClosedCaptionFile(nullptr);
        if (saveToStorage) auto storing = m_env->setPreferredSubtitleLanguage(std::string("off"));
    } else {
        try {
            const milliseconds offset = m_subtitleOffset;
            auto fetching = m_env->captionFile(*track, offset);
            auto file = co_await fetching;
            if (!self || (m_mobile && !m_mounted)) co_return;
            if (request == m_captionRequest && m_activeSubtitle == track && m_subtitleOffset == offset && m_controller)
                m_controller->setClosedCaptionFile(file);
            if (saveToStorage) auto storing = m_env->setPreferredSubtitleLanguage(track->language);
        } catch (...) {
            if (!self) co_return;
        }
    }
    if (m_mobile) co_return;
    resetControlsTimer();
    QTimer::singleShot(0, this, [this] {
        if (m_mounted) Q_EMIT focusRequested();
    });
}


}  // namespace zelvik::app

/*
 * Gives a player screen its access to the app, by passing requests on to the service pointers in
 * TvPlayerServices. Slow requests are coroutines that start the service's task, wait for it and
 * hand back its result. A stream selection is built from the forced speed or else the stored one,
 * and wrapped so that its searches and its dialog share one selector. Forced speeds, the played
 * episode and the session's source memory sit in TvPlayerProviders and outlast the screen, while
 * the scrobble tracker belongs to one environment.
 */
#include "features/player/app_tv_player_environment.hpp"

#include "core/anilist/anilist_auth_provider.hpp"
#include "core/anilist/anilist_list_provider.hpp"
#include "core/api/anilist_service.hpp"
#include "core/services/caption_file.hpp"
#include "core/services/corvane_subtitle_service.hpp"
#include "core/services/stream_container_detector_io.hpp"
#include "core/services/stream_proxy_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "features/player/playback_source.hpp"
#include "features/player/shared/anilist_scrobbler.hpp"
#include "features/player/shared/player_shared.hpp"
#include "features/player/shared/player_state_helpers.hpp"
#include "features/player/stream_selector.hpp"
#include "features/player/video/video_player_controller.hpp"
#include "features/player/widgets/fastest_stream_dialog.hpp"
#include "core/services/skip_service.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <QPointer>

namespace zelvik::app {

// The value is stored before the signal goes out, so a directly connected slot already reads the
// new episode. Setting the same episode again signals again.
void TvPlayerProviders::setPlayedEpisode(PlayedEpisode episode) {
    m_played = episode;
    Q_EMIT playedEpisodeChanged();
}

namespace {

// Both the quick check and the dialog answer through here, so a winner has the same form whichever
// way it was found.
FastestStreamWinner winnerOf(const StreamSelectionOutcome& outcome) {
    return FastestStreamWinner{outcome.variant, outcome.degraded, outcome.sessionId};
}

// The fastest-stream selector, and its dialog over the player screen.
class AppSelection : public PlayerStreamSelection {
public:
    // The host is held weakly: the QPointer turns null when the item is destroyed. The selector is
    // shared, because a running search holds it too.
    AppSelection(std::shared_ptr<StreamSelector> selector, QPointer<QQuickItem> host)
        : m_selector(std::move(selector)), m_host(std::move(host)) {}
    // The local copy keeps the selector alive while the search is suspended, even if this object
    // is destroyed meanwhile. After that copy nothing here reads a member.
    QCoro::Task<std::optional<StreamVariant>> bestVariantFor(std::string key) override {
        auto selector = m_selector;
        auto finding = selector->bestVariantFor(std::move(key));
        co_return co_await finding;
    }
    QCoro::Task<std::optional<FastestStreamWinner>> quickCheck(std::string key) override {
        auto selector = m_selector;
        auto checking = selector->quickCheck(std::move(key));
        auto outcome = co_await checking;
        if (!outcome) co_return std::nullopt;
        co_return winnerOf(*outcome);
    }
    // Opens the dialog over the host and waits for its outcome. A missing subtitle or backdrop is
    // passed as an empty string, and a dialog that ends without an outcome gives none.
    QCoro::Task<std::optional<FastestStreamWinner>> showDialog(std::string title, std::optional<std::string> subtitle,
                                                               std::optional<std::string> backdropUrl) override {
        auto selector = m_selector;
        // The item may have been destroyed since the selection was built. Without it no dialog
        // opens, and the caller gets the same answer as for a dialog without a winner.
        if (!m_host) co_return std::nullopt;
        auto showing = showFastestStreamDialog(m_host, selector, QString::fromStdString(title),
                                               QString::fromStdString(subtitle.value_or("")),
                                               QString::fromStdString(backdropUrl.value_or("")),
                                               selector->preferredHeight());
        auto outcome = co_await showing;
        if (!outcome) co_return std::nullopt;
        co_return winnerOf(*outcome);
    }

private:
    std::shared_ptr<StreamSelector> m_selector;
    QPointer<QQuickItem> m_host;
};

// Owns none of the raw service pointers, so they must outlive it. Storage, settings, history,
// proxy, subtitles and providers are used directly and must be set; the anime audio mode and the
// three AniList services may be null.
class AppEnvironment : public TvPlayerEnvironment {
public:
    // Reads the providers from the member, since the parameter has been moved from by then.
    explicit AppEnvironment(TvPlayerServices services) : m_s(std::move(services)), m_providers(m_s.providers) {}

    HiveStorageService& storage() override { return *m_s.storage; }
    const AppSettings& settings() const override { return m_s.settings->settings(); }
    // The task is a named local, so it stays in the coroutine's frame until the store has
    // finished.
    QCoro::Task<> setPreferredSubtitleLanguage(std::optional<std::string> language) override {
        auto storing = m_s.settings->setPreferredSubtitleLanguage(std::move(language));
        co_await storing;
    }
    // The result is dropped: the caller isn't told when the entry has been stored.
    void recordHistory(const MediaItem& item) override { auto recording = m_s.history->record(item); }
    StreamProxyService& streamProxy() override { return *m_s.streamProxy; }
    QCoro::Task<std::vector<SubtitleTrack>> externalSubtitles(SubtitleQuery query) override {
        auto asking = m_s.subtitles->getSubtitles(std::move(query));
        co_return co_await asking;
    }
    QCoro::Task<std::shared_ptr<const ClosedCaptionFile>> captionFile(SubtitleTrack track,
                                                                     std::chrono::milliseconds offset) override {
        auto fetching = m_s.subtitles->fetchClosedCaptionFile(std::move(track), offset);
        co_return co_await fetching;
    }
    QCoro::Task<std::vector<SkipInterval>> skipIntervals(SkipLookup lookup) override {
        // The loader delivers through a callback, so the callback and this coroutine share one
        // vector. It starts empty, which is the answer when the callback doesn't run.
        auto found = std::make_shared<std::vector<SkipInterval>>();
        const bool tv = lookup.mediaType == "tv";
        // The season goes along only for "tv"; other media types pass none, even when the lookup
        // carries a season number.
        auto loading = loadSkipIntervals(
            lookup.malId, lookup.episodeNumber, [] { return true; }, lookup.mediaType,
            [found](std::vector<SkipInterval> intervals) { *found = std::move(intervals); },
            SkipIntervalSources{m_s.skip, malIdLookup()}, tv ? std::optional(lookup.seasonNumber) : std::nullopt,
            m_s.settings->settings(), lookup.title, lookup.tmdbId);
        co_await loading;
        auto copy = *found;
        co_return copy;
    }
    QCoro::Task<std::string> detectContainer(std::string url, engine_binding::Headers headers) override {
        auto detecting = detectStreamContainer(std::move(url), std::move(headers), m_s.addressCheck);
        const StreamContainerFormat format = co_await detecting;
        co_return std::string(streamContainerFormatName(format));
    }
    QCoro::Task<std::optional<double>> hlsDurationSeconds(std::string url, engine_binding::Headers headers) override {
        // Made at the first call and kept until the program ends, so later probes reuse it
        // whichever environment asks.
        static const ApiClient client = makeStreamProbeClient();
        auto probing = hlsPlaylistDurationSeconds(std::move(url), std::move(headers), client, m_s.addressCheck);
        co_return co_await probing;
    }
    std::shared_ptr<VideoController> makeController(VideoSource source) override {
        return VideoPlayerController::create(std::move(source));
    }
    SessionSourceMemory& sessionMemory() override { return m_providers->sessionMemory; }
    // Writes the slot of this player's flavour, the same one buildSelection reads. None removes
    // the override.
    void setForcedSelectionSpeed(std::optional<StreamSelectionSpeed> speed) override {
        if (m_s.mobile) m_providers->setMobileForcedSelectionSpeed(speed);
        else m_providers->setForcedSelectionSpeed(speed);
    }
    std::unique_ptr<PlayerStreamSelection> buildSelection(std::vector<PlaybackSource> sources, int episodeIndex,
                                                          int preferredHeight, std::string telemetryLabel) override {
        // A forced speed wins over the stored setting. It isn't cleared here, so it also holds for
        // later selections until it is set again.
        const auto forced = m_s.mobile ? m_providers->mobileForcedSelectionSpeed() : m_providers->forcedSelectionSpeed();
        const StreamSelectionSpeed speed = forced.value_or(m_s.settings->settings().streamSelectionSpeed);
        auto selector = std::make_shared<StreamSelector>(m_s.engine, episodeIndex, preferredHeight, std::move(sources),
                                                         speed, std::move(telemetryLabel));
        return std::make_unique<AppSelection>(std::move(selector), m_s.dialogHost);
    }
    void publishPlayedEpisode(PlayedEpisode episode) override { m_providers->setPlayedEpisode(episode); }
    void scrobble(ScrobbleCall call) override {
        // All three services are needed: one to look up the title, one to tell whether an account
        // is linked and one to move the list entry.
        if (!m_s.anilist || !m_s.anilistAuth || !m_s.anilistList) return;
        // One tracker per screen: an episode moves the entry once, and the title is looked up once.
        if (!m_tracker) m_tracker = std::make_shared<AnilistScrobbleTracker>(call.anilistId);
        AnilistScrobbleServices services;
        // The callbacks capture service pointers instead of this object, because the scrobble may
        // still run after the environment is gone. The setting is read when the callback runs.
        services.autoScrobbleOn = [settings = m_s.settings] { return settings->settings().anilistAutoScrobble; };
        services.linked = [auth = m_s.anilistAuth] { return auth->linked(); };
        services.findAniListId = [anilist = m_s.anilist](std::string title) { return anilistIdOf(*anilist, title); };
        services.scrobbleEpisode = [list = m_s.anilistList](std::int64_t episode, std::int64_t mediaId,
                                                            std::optional<std::int64_t> total) {
            return list->scrobbleEpisode(episode, mediaId, total);
        };
        // Not awaited, so playback doesn't wait for the list. The services and the call move into
        // the coroutine, and the tracker is shared with it.
        auto running = runScrobble(std::move(services), std::move(call), m_tracker);
    }
    QCoro::Task<> setPreferredResolution(int height) override {
        auto storing = m_s.settings->setPreferredResolution(height);
        co_await storing;
    }
    // The live mode wins; without a mode object the stored preference answers.
    std::string animeAudioMode() const override {
        return m_s.animeAudioMode ? m_s.animeAudioMode->mode() : settings().preferredAnimeAudio;
    }
    // Does nothing without a mode object; the stored preference isn't changed from here.
    void setAnimeAudioMode(std::string mode) override {
        if (m_s.animeAudioMode) m_s.animeAudioMode->setMode(std::move(mode));
    }

private:
    // Takes the service by value, so the suspended coroutine works on its own copy. A title
    // without an AniList id gives none.
    static QCoro::Task<std::optional<std::int64_t>> anilistIdOf(AniListService service, std::string title) {
        auto finding = service.findAniListIdsByTitle(std::move(title));
        const AniListIds ids = co_await finding;
        co_return ids.anilistId;
    }
    // Holds the tracker until the scrobble ends, as the screen may go first.
    static QCoro::Task<> runScrobble(AnilistScrobbleServices services, ScrobbleCall call,
                                     std::shared_ptr<AnilistScrobbleTracker> tracker) {
        // An unknown episode count stays none and isn't turned into 0.
        std::optional<std::int64_t> total;
        if (call.totalEpisodes) total = *call.totalEpisodes;
        auto scrobbling = scrobbleAnimePlayback(std::move(services), call.durationMs, call.episodeNumber,
                                                call.positionMs, std::move(call.title), total, *tracker);
        co_await scrobbling;
    }
    // Without AniList the returned function is empty. Otherwise it owns a copy of the service, and
    // "mutable" lets the call use that copy as non-const.
    std::function<QCoro::Task<std::optional<std::int64_t>>(std::string)> malIdLookup() const {
        if (!m_s.anilist) return {};
        return [service = *m_s.anilist](std::string title) mutable { return service.findMalIdByTitle(std::move(title)); };
    }

    // Must stay declared before m_providers, which is initialised from it.
    TvPlayerServices m_s;
    TvPlayerProviders* m_providers;
    // Empty until the first scrobble. That call's AniList id sets up the tracker, and later calls
    // reuse it.
    std::shared_ptr<AnilistScrobbleTracker> m_tracker;
};

}  // namespace

// Each call makes a new environment with its own tracker, while environments given the same
// providers share the forced speeds and the source memory.
std::shared_ptr<TvPlayerEnvironment> makeAppTvPlayerEnvironment(TvPlayerServices services) {
    return std::make_shared<AppEnvironment>(std::move(services));
}

}  // namespace zelvik::app

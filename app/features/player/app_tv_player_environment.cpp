#include "features/player/app_tv_player_environment.hpp"

#include "core/services/caption_file.hpp"
#include "core/services/corvane_subtitle_service.hpp"
#include "core/services/stream_container_detector_io.hpp"
#include "core/services/stream_proxy_service.hpp"
#include "core/storage/hive_storage/library_notifiers.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"
#include "features/player/video/video_player_controller.hpp"
#include "core/services/skip_service.hpp"
#include "core/storage/hive_storage/hive_storage_service.hpp"

#include <QPointer>

namespace zelvik::app {

void TvPlayerProviders::setPlayedEpisode(PlayedEpisode episode) {
    m_played = episode;
    Q_EMIT playedEpisodeChanged();
}

namespace {

// Until the fastest-stream selector is wired to the player: no measurement, no dialog; the
// sources are asked in order.
class NoSelection : public PlayerStreamSelection {
public:
    QCoro::Task<std::optional<StreamVariant>> bestVariantFor(std::string) override { co_return std::nullopt; }
    QCoro::Task<std::optional<FastestStreamWinner>> quickCheck(std::string) override { co_return std::nullopt; }
    QCoro::Task<std::optional<FastestStreamWinner>> showDialog(std::string, std::optional<std::string>,
                                                               std::optional<std::string>) override {
        co_return std::nullopt;
    }
};

class AppEnvironment : public TvPlayerEnvironment {
public:
    explicit AppEnvironment(TvPlayerServices services) : m_s(std::move(services)), m_providers(m_s.providers) {}

    HiveStorageService& storage() override { return *m_s.storage; }
    const AppSettings& settings() const override { return m_s.settings->settings(); }
    QCoro::Task<> setPreferredSubtitleLanguage(std::optional<std::string> language) override {
        auto storing = m_s.settings->setPreferredSubtitleLanguage(std::move(language));
        co_await storing;
    }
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
        const AppSettings settings = m_s.settings->settings();
        SkipService& skip = *m_s.skip;
        if (lookup.mediaType == "sports") co_return std::vector<SkipInterval>{};
        if (lookup.mediaType == "anime") {
            if (!settings.aniSkipEnabled || !lookup.malId) co_return std::vector<SkipInterval>{};
            auto asking = skip.getAnimeSkipTimes(*lookup.malId, lookup.episodeNumber);
            co_return co_await asking;
        }
        if (!lookup.tmdbId || !settings.introDbEnabled) co_return std::vector<SkipInterval>{};
        const bool tv = lookup.mediaType == "tv";
        auto asking = skip.getTmdbSkipTimes(*lookup.tmdbId, tv ? std::optional(lookup.seasonNumber) : std::nullopt,
                                            tv ? std::optional(lookup.episodeNumber) : std::nullopt);
        auto intervals = co_await asking;
        if (intervals.empty() && tv && settings.aniSkipEnabled && lookup.malId) {
            auto anime = skip.getAnimeSkipTimes(*lookup.malId, lookup.episodeNumber);
            intervals = co_await anime;
        }
        co_return intervals;
    }
    QCoro::Task<std::string> detectContainer(std::string url, engine_binding::Headers headers) override {
        auto detecting = detectStreamContainer(std::move(url), std::move(headers), m_s.addressCheck);
        const StreamContainerFormat format = co_await detecting;
        co_return std::string(streamContainerFormatName(format));
    }
    QCoro::Task<std::optional<double>> hlsDurationSeconds(std::string, engine_binding::Headers) override {
        co_return std::nullopt;
    }
    std::shared_ptr<VideoController> makeController(VideoSource source) override {
        return VideoPlayerController::create(std::move(source));
    }
    std::optional<std::string> rememberedSource(MediaCategory category) const override {
        auto it = m_providers->rememberedSources.find(category);
        if (it == m_providers->rememberedSources.end()) return std::nullopt;
        return it->second;
    }
    void rememberSource(MediaCategory category, std::string key) override {
        if (!key.empty()) m_providers->rememberedSources[category] = std::move(key);
    }
    void forgetSource(MediaCategory category) override { m_providers->rememberedSources.erase(category); }
    void setForcedSelectionSpeed(std::optional<StreamSelectionSpeed> speed) override {
        m_providers->setForcedSelectionSpeed(speed);
    }
    std::unique_ptr<PlayerStreamSelection> buildSelection(std::vector<PlaybackSource>, int, int, std::string) override {
        return std::make_unique<NoSelection>();
    }
    void publishPlayedEpisode(PlayedEpisode episode) override { m_providers->setPlayedEpisode(episode); }
    void scrobble(ScrobbleCall) override {}

private:
    TvPlayerServices m_s;
    TvPlayerProviders* m_providers;
};

}  // namespace

std::shared_ptr<TvPlayerEnvironment> makeAppTvPlayerEnvironment(TvPlayerServices services) {
    return std::make_shared<AppEnvironment>(std::move(services));
}

}  // namespace zelvik::app

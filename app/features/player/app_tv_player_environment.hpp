// The TV player's environment in the app: the container's storage, settings and stream services,
// and the player's global state (remembered sources, forced speed, played episode).
#pragma once

#include "features/player/tv_player_environment.hpp"

#include "features/player/session_source_memory.hpp"

#include <QObject>
#include <QPointer>
#include <QQuickItem>

#include <map>
#include <memory>
#include <optional>

namespace zelvik::app {

class HiveStorageService;
class SettingsNotifier;
class HistoryNotifier;
class StreamProxyService;
class CorvaneSubtitleService;
class SkipService;
class OutsideAddressCheck;
class ZelvikEngineClient;
class AnimeAudioMode;
class AniListService;
class AnilistAuthNotifier;
class AnilistListNotifier;

// The player's global providers: they live for the whole run.
class TvPlayerProviders : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // tvPlayedEpisodeProvider: the episode the TV player moved to; nobody clears it.
    const std::optional<PlayedEpisode>& playedEpisode() const { return m_played; }
    void setPlayedEpisode(PlayedEpisode episode);
    // tvForcedSelectionSpeedProvider.
    std::optional<StreamSelectionSpeed> forcedSelectionSpeed() const { return m_forcedSpeed; }
    void setForcedSelectionSpeed(std::optional<StreamSelectionSpeed> speed) { m_forcedSpeed = speed; }
    // mobileForcedSelectionSpeedProvider: the touch player's own, so that neither player's starts
    // clear the other's override.
    std::optional<StreamSelectionSpeed> mobileForcedSelectionSpeed() const { return m_mobileForcedSpeed; }
    void setMobileForcedSelectionSpeed(std::optional<StreamSelectionSpeed> speed) { m_mobileForcedSpeed = speed; }
    // sessionSourceMemoryProvider: the source that last won a selection, per media category.
    SessionSourceMemory sessionMemory;

Q_SIGNALS:
    void playedEpisodeChanged();

private:
    std::optional<PlayedEpisode> m_played;
    std::optional<StreamSelectionSpeed> m_forcedSpeed;
    std::optional<StreamSelectionSpeed> m_mobileForcedSpeed;
};

// The app's services the player uses; they outlive every player screen.
struct TvPlayerServices {
    HiveStorageService* storage = nullptr;
    SettingsNotifier* settings = nullptr;
    HistoryNotifier* history = nullptr;
    StreamProxyService* streamProxy = nullptr;
    CorvaneSubtitleService* subtitles = nullptr;
    SkipService* skip = nullptr;
    std::shared_ptr<const OutsideAddressCheck> addressCheck;
    std::shared_ptr<ZelvikEngineClient> engine;  // none: the sources are asked in order
    TvPlayerProviders* providers = nullptr;
    AnimeAudioMode* animeAudioMode = nullptr;  // animeAudioModeProvider; none: the stored preference
    // AniList: title lookups (ids for scrobbles, MyAnimeList ids for skip times) and the list a
    // watched episode moves forward. Any of them none: no scrobble and no lookup.
    AniListService* anilist = nullptr;
    AnilistAuthNotifier* anilistAuth = nullptr;
    AnilistListNotifier* anilistList = nullptr;
    // The item the fastest-stream dialog opens over (in a page stack); none: no dialog.
    QPointer<QQuickItem> dialogHost;
    // For the touch player: its selections read and set the mobile forced speed.
    bool mobile = false;
};

// One per screen.
std::shared_ptr<TvPlayerEnvironment> makeAppTvPlayerEnvironment(TvPlayerServices services);

}  // namespace zelvik::app

// Opens the TV player screen. One launcher per app run (the container's): it owns the player's
// global providers, so the remembered sources, the forced selection speed and the played episode
// outlive every screen.
//
//   launcher.open(detailPage, params);                       // a catalogue title (TvPlayerParams)
//   launchPlayback(build, liveScreen, launcher.builder(), …) // a live event or channel
//
// The screen is pushed as a page (TvVideoPlayerPage.qml) on the page stack the calling item lies
// in; it starts playing once shown, and Back pops and disposes it. QML finds the launcher with
// TvPlayerLauncher::of(item).
#pragma once

#include "features/player/shared/launch_helpers.hpp"
#include "features/player/tv_player_state.hpp"

#include <QObject>
#include <QPointer>

#include <functional>

class QQuickItem;

namespace zelvik::app {

struct TvPlayerServices;
class TvPlayerProviders;

class TvPlayerLauncher : public QObject {
    Q_OBJECT

public:
    // The QML engine property holding the app's launcher.
    static constexpr const char* kEngineProperty = "zelvikTvPlayerLauncher";

    // `services` answers the app's services for a new screen (providers and dialog host are set here).
    explicit TvPlayerLauncher(std::function<TvPlayerServices()> services, QObject* parent = nullptr);
    ~TvPlayerLauncher() override;

    // tvPlayedEpisodeProvider, tvForcedSelectionSpeedProvider and sessionSourceMemoryProvider.
    TvPlayerProviders& providers() { return *m_providers; }

    // The player page for `params`, to be pushed on a page stack.
    PlayerPage page(TvPlayerParams params);
    // Pushes the player for `params` on `context`'s page stack; false when it lies in none.
    bool open(QQuickItem* context, TvPlayerParams params);
    // launchPlayback's player builder: the screen with just title, subtitle, media type and sources.
    PlayerBuilder builder();

    // The launcher set on `item`'s QML engine, or null.
    static TvPlayerLauncher* of(QObject* item);

private:
    friend class TvPlayerRequest;
    TvPlayerServices servicesFor(QQuickItem* page) const;

    std::function<TvPlayerServices()> m_services;
    TvPlayerProviders* m_providers;
};

// What a player page is pushed with: the screen's parameters until the page makes its state.
class TvPlayerRequest : public QObject {
    Q_OBJECT

public:
    TvPlayerRequest(TvPlayerParams params, TvPlayerLauncher* launcher);
    // The screen's state for `page` (the fastest-stream dialog opens over it), set up and owned by
    // the page; null when asked twice or when the launcher is gone.
    Q_INVOKABLE QObject* start(QQuickItem* page);

private:
    TvPlayerParams m_params;
    QPointer<TvPlayerLauncher> m_launcher;
    bool m_started = false;
};

}  // namespace zelvik::app

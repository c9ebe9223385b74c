// The sports page's state: the events of one category from the sports feed, narrowed by league and
// to live events. Only the newest load of the current category may publish; the holder goes with
// its page.
#pragma once

#include "core/models/playback_source.hpp"
#include "core/models/sports_event.hpp"
#include "features/player/shared/launch_helpers.hpp"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

class SportsService;

using SportsEventList = std::shared_ptr<const std::vector<SportsEvent>>;

struct SportsState {
    std::string selectedCategory = "basketball";
    SportsEventList events = std::make_shared<const std::vector<SportsEvent>>();  // of the last good load
    bool isLoading = false;
    std::optional<std::string> error;  // the last failed load's text
    bool liveOnly = false;
    std::string selectedLeague = "all";

    // A copy with the error replaced (none unless given): every change but a failure clears it.
    SportsState copyWith(std::optional<std::string> nextError = std::nullopt) const;
    // Positions in `events` of the league (trimmed, exact) and, with liveOnly, live events.
    std::vector<int> filteredIndices() const;
    // The distinct trimmed league texts, ordered without regard to case, an "nba" one first.
    std::vector<std::string> availableLeagues() const;
};

// What the holder calls: the feed and an event's playback sources.
struct SportsServices {
    std::function<QCoro::Task<std::vector<SportsEvent>>(std::string category, bool force)> fetchEvents;
    std::function<std::vector<PlaybackSource>(const SportsEvent&)> buildPlaybackSources;

    static SportsServices over(const SportsService& service);
};

class SportsNotifier : public QObject {
    Q_OBJECT
public:
    explicit SportsNotifier(SportsServices services, QObject* parent = nullptr);
    ~SportsNotifier() override;

    const SportsState& state() const { return m_state; }
    const SportsServices& services() const { return m_services; }

    QCoro::Task<> loadEvents(bool force = false);
    QCoro::Task<> refresh() { return loadEvents(true); }
    // A new category resets the league to "all" and loads; the selected one does nothing.
    void selectCategory(const std::string& category);
    void selectLeague(const std::string& league);
    void toggleLiveOnly();
    // Makes every load still running stale; idempotent.
    void dispose();

Q_SIGNALS:
    void stateChanged();

private:
    void publish(SportsState next);

    SportsServices m_services;
    SportsState m_state;
    int m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// sportsProvider: makes a page's holder over the services of the moment, which starts loading
// at once; also what a page opens events with (the player builder) and reads the time from.
class SportsProvider : public QObject {
    Q_OBJECT
public:
    SportsProvider(std::function<SportsServices()> services, PlayerBuilder player, QObject* parent = nullptr);

    std::unique_ptr<SportsNotifier> make() const;
    const PlayerBuilder& playerBuilder() const { return m_player; }
    // Epoch milliseconds of the present; the system clock unless replaced.
    std::function<std::int64_t()> nowMs;

    // The engine property through which start-up hands the provider to the sports page.
    static constexpr const char* kEngineProperty = "zelvikSportsProvider";

private:
    std::function<SportsServices()> m_services;
    PlayerBuilder m_player;
};

// The kickoff badge of an event that is not live: "Started", "In 12m", "Today 19:30" or
// "03/14 19:30" in local time; empty for an unknown match time (below 1, or past the year 9999, as
// a stamp in milli- or microseconds would be).
std::string formatKickoff(std::int64_t matchSeconds, std::int64_t nowMs);

}  // namespace zelvik::app

/*
 * Loads the events of a sports category and keeps them with the user's filters in one SportsState
 * value. Changes follow one path: copy the state, alter the copy, then publish it, which stores it
 * and emits stateChanged. Choosing a category or refreshing starts loadEvents, while the league
 * and live filters only change the state, since filteredIndices works on events already held.
 * Loads can overlap, so a generation number and a shared alive flag decide whether a result may
 * still be published. SportsProvider::make builds the notifier and starts its first load.
 */
#include "features/sports/providers/sports_provider.hpp"

#include "core/services/sports/sports_service.hpp"

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>

namespace zelvik::app {

namespace {

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

std::string twoDigits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

SportsState SportsState::copyWith(std::optional<std::string> nextError) const {
    SportsState next = *this;
    next.error = std::move(nextError);
    return next;
}

// Returns positions instead of events so that the shared vector needs no copying. The league must
// match in case: " NBA " in the feed fits a selected "NBA", but "nba" does not.
std::vector<int> SportsState::filteredIndices() const {
    std::vector<int> out;
    const bool anyLeague = selectedLeague == "all";
    for (std::size_t i = 0; i < events->size(); ++i) {
        const SportsEvent& event = (*events)[i];
        if (!anyLeague && (!event.league || trimmed(*event.league) != selectedLeague)) continue;
        if (liveOnly && !event.isLive()) continue;
        out.push_back(static_cast<int>(i));
    }
    return out;
}

std::vector<std::string> SportsState::availableLeagues() const {
    std::set<std::string> seen;
    std::vector<std::pair<std::string, std::string>> leagues;  // lower-cased, as shown
    for (const SportsEvent& event : *events) {
        if (!event.league) continue;
        std::string league = trimmed(*event.league);
        // insert reports false for a text already seen, so the first occurrence counts. The test
        // respects case, and "NBA" and "nba" therefore stay separate entries.
        if (league.empty() || !seen.insert(league).second) continue;
        // std::move is only a cast here: lower() has read the text before the pair's constructor
        // takes it.
        leagues.emplace_back(lower(league), std::move(league));
    }
    // Stable, so leagues that differ only in case keep their feed order.
    std::stable_sort(leagues.begin(), leagues.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto nba = std::find_if(leagues.begin(), leagues.end(), [](const auto& l) { return l.first == "nba"; });
    // Moves one entry to the front and keeps the order of the rest: epl, laliga, nba becomes nba,
    // epl, laliga.
    if (nba != leagues.end()) std::rotate(leagues.begin(), nba, nba + 1);
    std::vector<std::string> out;
    out.reserve(leagues.size());
    for (auto& l : leagues) out.push_back(std::move(l.second));
    return out;
}

SportsServices SportsServices::over(const SportsService& service) {
    // Both functions hold their own copy of the service, so the argument need not outlive this
    // call.
    return {[service](std::string category, bool force) { return service.fetchEvents(std::move(category), force); },
            [service](const SportsEvent& event) { return service.buildPlaybackSources(event); }};
}

SportsNotifier::SportsNotifier(SportsServices services, QObject* parent)
    : QObject(parent), m_services(std::move(services)) {}

SportsNotifier::~SportsNotifier() { dispose(); }

void SportsNotifier::dispose() {
    ++m_generation;
    *m_alive = false;
}

void SportsNotifier::publish(SportsState next) {
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

QCoro::Task<> SportsNotifier::loadEvents(bool force) {
    if (!*m_alive) co_return;
    // Makes earlier loads stale: if load 1 is waiting when load 2 starts, load 1 later finds 2
    // here and publishes nothing.
    const int generation = ++m_generation;
    const std::string category = m_state.selectedCategory;
    SportsState loading = m_state.copyWith();
    loading.isLoading = true;
    publish(std::move(loading));

    // Taken before the wait, because afterwards `this` may no longer exist.
    auto alive = m_alive;
    std::vector<SportsEvent> events;
    std::optional<std::string> failure;
    try {
        if (!m_services.fetchEvents) throw std::runtime_error("Sports are not available");
        auto fetching = m_services.fetchEvents(category, force);
        events = co_await fetching;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // The flag must be tested first, since the other tests read members. It stands after the catch
    // blocks so that a stale failure is dropped just like a stale result.
    if (!*alive || generation != m_generation || m_state.selectedCategory != category) co_return;
    if (failure) {
        SportsState failed = m_state.copyWith(std::move(failure));
        failed.isLoading = false;
        publish(std::move(failed));
        co_return;
    }
    // Copied from the present state, not from the one before the wait, so a filter changed during
    // the load is kept.
    SportsState done = m_state.copyWith();
    if (done.selectedLeague != "all") {
        const bool kept = std::any_of(events.begin(), events.end(), [&](const SportsEvent& e) {
            return e.league && trimmed(*e.league) == done.selectedLeague;
        });
        // A chosen league that the new events lack would leave an empty list, so the choice
        // returns to "all".
        if (!kept) done.selectedLeague = "all";
    }
    done.events = std::make_shared<const std::vector<SportsEvent>>(std::move(events));
    done.isLoading = false;
    publish(std::move(done));
}

void SportsNotifier::selectCategory(const std::string& category) {
    if (category == m_state.selectedCategory) return;
    SportsState next = m_state.copyWith();
    next.selectedCategory = category;
    next.selectedLeague = "all";
    publish(std::move(next));
    loadEvents();
}

void SportsNotifier::selectLeague(const std::string& league) {
    if (league == m_state.selectedLeague) return;
    SportsState next = m_state.copyWith();
    next.selectedLeague = league;
    publish(std::move(next));
}

void SportsNotifier::toggleLiveOnly() {
    SportsState next = m_state.copyWith();
    next.liveOnly = !next.liveOnly;
    publish(std::move(next));
}

SportsProvider::SportsProvider(std::function<SportsServices()> services, PlayerBuilder player, QObject* parent)
    : QObject(parent),
      nowMs([] { return QDateTime::currentMSecsSinceEpoch(); }),
      m_services(std::move(services)),
      m_player(std::move(player)) {}

std::unique_ptr<SportsNotifier> SportsProvider::make() const {
    auto notifier = std::make_unique<SportsNotifier>(m_services ? m_services() : SportsServices{});
    // The task runs at once up to its first wait, so the returned notifier is already loading, or
    // has already failed if there is no fetch function. A caller that connects later must read
    // state() itself.
    notifier->loadEvents();
    return notifier;
}

std::string formatKickoff(std::int64_t matchSeconds, std::int64_t nowMs) {
    // The bound keeps the arithmetic below inside 64 bits.
    constexpr std::int64_t kLastSecond = 253'402'300'799;  // 9999-12-31T23:59:59Z
    if (matchSeconds < 1 || matchSeconds > kLastSecond) return {};
    const QDateTime kickoff = QDateTime::fromMSecsSinceEpoch(matchSeconds * 1000);
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    const std::int64_t micros = (matchSeconds * 1000 - nowMs) * 1000;
    if (micros < 0) return "Started";
    // Whole minutes, rounded down: with 720 seconds to go, 720,000,000 / 60,000,000 gives "In
    // 12m", and a match less than a minute away gives "In 0m".
    const std::int64_t minutes = micros / 60'000'000;
    if (minutes < 60) return "In " + std::to_string(minutes) + "m";
    const QTime time = kickoff.time();
    const std::string clock = twoDigits(time.hour()) + ":" + twoDigits(time.minute());
    // Comparing the day of the month is enough because the 24-hour limit rules out the same day of
    // another month. At 20:00, a match at 19:00 tomorrow is 23 hours away but gets its date, not
    // "Today".
    if (micros / 3'600'000'000LL < 24 && kickoff.date().day() == now.date().day()) return "Today " + clock;
    return twoDigits(kickoff.date().month()) + "/" + twoDigits(kickoff.date().day()) + " " + clock;
}

}  // namespace zelvik::app

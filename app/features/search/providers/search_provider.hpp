// Search by free text: films and series in TMDB or anime in AniList. The holder waits 400 ms after
// the last keystroke before it searches, and only the answer to the latest query in the present
// scope is ever published.
#pragma once

#include "core/api/anilist_service.hpp"
#include "core/models/media_item_list.hpp"
#include "core/storage/hive_storage/app_settings.hpp"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

class QTimer;

namespace zelvik::app {

class CancelToken;
class TmdbService;
class TmdbServiceProvider;
class SettingsNotifier;

struct SearchState {
    std::string query;  // as typed, not trimmed
    bool isLoading = false;
    MediaItemList results = makeItemList();  // of the last completed search
    std::optional<std::string> error;        // the last failed search's text
    SearchScope scope = SearchScope::moviesAndTv;

    // A copy with `isLoading` and `error` as given (no error when none is given).
    SearchState copyWith(bool isLoading, std::optional<std::string> error = std::nullopt) const;
};

struct SearchServices {
    std::shared_ptr<TmdbService> tmdb;
    std::optional<AniListService> anilist;
    std::chrono::milliseconds debounce{400};
};

class SearchNotifier : public QObject {
    Q_OBJECT
public:
    SearchNotifier(SearchServices services, SearchScope scope, QObject* parent = nullptr);
    ~SearchNotifier() override;

    const SearchState& state() const { return m_state; }
    int generation() const { return m_generation; }

    // Every change of the input: shows the query as loading and searches once typing pauses; a
    // blank text clears the results at once and sends nothing.
    void onQueryChanged(const std::string& text);
    // Searches now (a blank query clears).
    QCoro::Task<> executeSearch(std::string query);
    // A new scope empties the results and searches the present query there.
    QCoro::Task<> setScope(SearchScope scope);
    // Forgets query and results.
    void clear();
    // Stops the timer, cancels the search in flight and drops every answer to come; idempotent.
    void dispose();

Q_SIGNALS:
    void stateChanged();

private:
    void cancelActiveRequest();
    void publish(SearchState next);

    SearchServices m_services;
    SearchState m_state;
    QTimer* m_debounce;
    std::string m_pendingQuery;
    std::shared_ptr<CancelToken> m_token;
    int m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// searchProvider: makes the search page's holder from the services of the moment and the scope
// the settings hold; the page owns it, and makes a new one when the TMDB service is replaced.
class SearchProvider : public QObject {
    Q_OBJECT
public:
    // `anilist` (may be none) answers the anime scope.
    SearchProvider(TmdbServiceProvider& tmdb, SettingsNotifier& settings, AniListService* anilist = nullptr,
                   QObject* parent = nullptr);

    std::unique_ptr<SearchNotifier> make() const;
    SettingsNotifier& settings() const { return m_settings; }
    TmdbServiceProvider& tmdb() const { return m_tmdb; }

    // The engine property through which start-up hands the provider to the search page.
    static constexpr const char* kEngineProperty = "zelvikSearchProvider";

Q_SIGNALS:
    // A watched service was replaced: holders made before are out of date.
    void servicesChanged();

private:
    TmdbServiceProvider& m_tmdb;
    SettingsNotifier& m_settings;
    AniListService* m_anilist = nullptr;
};

}  // namespace zelvik::app

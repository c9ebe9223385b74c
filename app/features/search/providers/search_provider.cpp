/*
 * Runs the search page's queries and publishes each step as a whole new SearchState. Every
 * operation that replaces the current search stops the debounce timer, cancels the active token
 * and raises the generation. A search remembers the generation it started with and compares it
 * after its wait, so an outdated answer is dropped even when cancelling came too late.
 * SearchProvider builds the notifiers and passes on the signal that their TMDB service was
 * replaced.
 */
#include "features/search/providers/search_provider.hpp"

#include "core/api/api_client.hpp"
#include "core/api/tmdb_providers.hpp"
#include "core/api/tmdb_service.hpp"
#include "core/storage/hive_storage/settings_notifier.hpp"

#include <QString>
#include <QTimer>

#include <exception>
#include <stdexcept>

namespace zelvik::app {

namespace {

// Trims through QString just as executeSearch() does, so both agree on which queries count as
// blank.
bool isBlank(const std::string& text) { return QString::fromStdString(text).trimmed().isEmpty(); }

}  // namespace

SearchState SearchState::copyWith(bool loading, std::optional<std::string> nextError) const {
    // Query, results and scope carry over, so the previous results stay in the state while a new
    // search loads or after it fails; an old error does not.
    SearchState next = *this;
    next.isLoading = loading;
    next.error = std::move(nextError);
    return next;
}

SearchNotifier::SearchNotifier(SearchServices services, SearchScope scope, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_debounce(new QTimer(this)) {
    m_state.scope = scope;
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(m_services.debounce);
    // The pending text is read when the timer fires. With the default 400 ms, keystrokes at 0, 100
    // and 300 ms lead to one search, at 700 ms, for the last text.
    connect(m_debounce, &QTimer::timeout, this, [this] { executeSearch(m_pendingQuery); });
}

SearchNotifier::~SearchNotifier() { dispose(); }

void SearchNotifier::publish(SearchState next) {
    m_state = std::move(next);
    Q_EMIT stateChanged();
}

void SearchNotifier::cancelActiveRequest() {
    if (m_token) m_token->cancel();
    m_token.reset();
}

void SearchNotifier::onQueryChanged(const std::string& text) {
    m_debounce->stop();
    cancelActiveRequest();
    // Raised for blank text too, so a search still in flight cannot refill the results just
    // cleared.
    ++m_generation;
    if (!isBlank(text)) {
        SearchState next = m_state.copyWith(true);
        next.query = text;
        publish(std::move(next));
        m_pendingQuery = text;
        m_debounce->start();
    } else {
        SearchState next = m_state.copyWith(false);
        next.query.clear();
        next.results = makeItemList();
        publish(std::move(next));
    }
}

// The query is taken by value because the coroutine still compares it after its wait, when the
// caller's string may have changed or gone. The service gets the trimmed text, the state the text
// as typed.
QCoro::Task<> SearchNotifier::executeSearch(std::string query) {
    const std::string trimmed = QString::fromStdString(query).trimmed().toStdString();
    if (trimmed.empty()) {
        clear();
        co_return;
    }
    m_debounce->stop();
    cancelActiveRequest();
    const int requestGeneration = ++m_generation;
    const SearchScope scope = m_state.scope;
    auto token = CancelToken::create();
    m_token = token;
    SearchState loading = m_state.copyWith(true);
    loading.query = query;
    publish(std::move(loading));

    auto alive = m_alive;
    auto current = [&] {
        // The flag is held by the coroutine's own shared pointer and tested first: once the
        // notifier is destroyed, the members after it must not be read. If "bat" started as
        // generation 5 and "batman" as 6, the answer to "bat" fails at 5 against 6.
        return *alive && requestGeneration == m_generation && m_state.query == query && m_state.scope == scope;
    };
    std::vector<MediaItem> results;
    std::exception_ptr failure;
    try {
        if (scope == SearchScope::anime) {
            // Thrown inside the try, so a missing catalogue ends as an error in the state, like a
            // failed request.
            if (!m_services.anilist) throw std::runtime_error("The AniList catalogue is not available");
            // A local copy, since m_services goes away with the notifier while the search may
            // still be waiting; the shared pointer below does the same for TMDB.
            AniListService service = *m_services.anilist;
            auto searching = service.searchAnime(trimmed, token);
            results = co_await searching;
        } else {
            auto service = m_services.tmdb;
            auto searching = service->searchMulti(trimmed, token);
            results = co_await searching;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Nothing after the wait may touch the notifier before this check. It covers failures as well,
    // so an outdated search cannot publish its error.
    if (!current()) co_return;
    if (!failure) {
        m_token.reset();
        SearchState done = m_state.copyWith(false);
        done.results = makeItemList(std::move(results));
        publish(std::move(done));
        co_return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const ApiException& e) {
        if (e.kind() == ApiErrorKind::cancel) co_return;
        m_token.reset();
        publish(m_state.copyWith(false, e.what()));
    } catch (const std::exception& e) {
        m_token.reset();
        publish(m_state.copyWith(false, e.what()));
    } catch (...) {
        m_token.reset();
        publish(m_state.copyWith(false, "unknown error"));
    }
}

QCoro::Task<> SearchNotifier::setScope(SearchScope scope) {
    if (scope == m_state.scope) co_return;
    m_debounce->stop();
    cancelActiveRequest();
    ++m_generation;
    SearchState next = m_state.copyWith(false);
    next.scope = scope;
    next.results = makeItemList();
    // The new scope must be in the state before executeSearch(), which reads it from there to pick
    // the service.
    publish(std::move(next));
    if (!isBlank(m_state.query)) {
        auto searching = executeSearch(m_state.query);
        co_await searching;
    }
}

void SearchNotifier::clear() {
    m_debounce->stop();
    cancelActiveRequest();
    ++m_generation;
    // Starts from a default state, which also removes any error; only the scope is kept.
    SearchState next;
    next.scope = m_state.scope;
    publish(std::move(next));
}

// Clearing the shared flag tells suspended searches to stop and makes a second call return at
// once. The destructor calls this, so destroying the holder is enough to end its work.
void SearchNotifier::dispose() {
    if (!*m_alive) return;
    m_debounce->stop();
    cancelActiveRequest();
    ++m_generation;
    *m_alive = false;
}

SearchProvider::SearchProvider(TmdbServiceProvider& tmdb, SettingsNotifier& settings, AniListService* anilist,
                               QObject* parent)
    : QObject(parent), m_tmdb(tmdb), m_settings(settings), m_anilist(anilist) {
    connect(&tmdb, &TmdbServiceProvider::serviceChanged, this, &SearchProvider::servicesChanged);
}

std::unique_ptr<SearchNotifier> SearchProvider::make() const {
    SearchServices services;
    services.tmdb = m_tmdb.service();
    // With no AniList service the optional stays empty, and only a search in the anime scope
    // reports it.
    if (m_anilist) services.anilist = *m_anilist;
    return std::make_unique<SearchNotifier>(std::move(services), m_settings.settings().searchScope);
}

}  // namespace zelvik::app

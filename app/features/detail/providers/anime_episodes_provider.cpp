/*
 * Runs one lookup per catalogue at the same time for an anime title and publishes the combined
 * matches in the container's family. The provider counts watchers per query and keeps a single run
 * for them. Each lookup of a run fills its own slot and then lets checkEnd decide whether the run
 * is over, as the budget timer does too. The end of the run copies its value into the family
 * entry. A new source list replaces every run while the watcher counts stay.
 */
#include "features/detail/providers/anime_episodes_provider.hpp"

#include "core/services/resolver_providers.hpp"
#include "features/player/anime_sources.hpp"
#include "main/app_container.hpp"

#include <algorithm>

namespace zelvik::app {

std::vector<AnimeCatalogTarget> animeCatalogTargets(const std::vector<engine_binding::SourceDto>& sources) {
    std::vector<const engine_binding::SourceDto*> catalogues;
    for (const auto& s : sources)
        if (s.enabled && s.kind == "html" &&
            std::find(s.mediaTypes.begin(), s.mediaTypes.end(), "anime") != s.mediaTypes.end())
            catalogues.push_back(&s);
    // Stable, so sources of equal priority keep their list order. This order later decides which
    // match becomes the primary one.
    std::stable_sort(catalogues.begin(), catalogues.end(),
                     [](const auto* a, const auto* b) { return a->priority < b->priority; });
    std::vector<AnimeCatalogTarget> targets;
    if (catalogues.empty()) {
        for (const char* id : {"artemis", "demeter", "hestia", "dionysus"})
            targets.push_back({std::string(id) + "_catalog", id});
    }
    for (const auto* s : catalogues) {
        std::string video = s->id;
        // The suffix is 8 characters long: "artemis_catalog" gives "artemis". An id without it
        // serves as both ids unchanged.
        if (const auto at = video.find("_catalog"); at != std::string::npos) video.erase(at, 8);
        targets.push_back({s->id, std::move(video)});
    }
    // Comes last so that it covers the built-in fallback too. The list may end up empty, which a
    // run accepts and finishes at once.
    std::erase_if(targets, [](const AnimeCatalogTarget& t) { return isDirectAnimeSource(t.videoSourceId); });
    return targets;
}

// m_running holds the full count before the first lookup starts, because a lookup can answer
// without suspending and would otherwise end the run while others are still unasked. For the same
// reason the run may already be finished when the constructor returns, before anyone could connect
// to finished.
AnimeEpisodesRun::AnimeEpisodesRun(std::vector<AnimeCatalogTarget> targets, Lookup lookup,
                                   std::chrono::milliseconds budget, QObject* parent)
    : QObject(parent), m_targets(std::move(targets)), m_lookup(std::move(lookup)), m_slots(m_targets.size()),
      m_running(m_targets.size()) {
    m_budget.setSingleShot(true);
    connect(&m_budget, &QTimer::timeout, this, &AnimeEpisodesRun::expireBudget);
    if (m_targets.empty()) {
        checkEnd();
        return;
    }
    // Started before the lookups, so that a run ending inside the loop stops the timer rather than
    // having it started afterwards.
    m_budget.start(budget);
    for (std::size_t i = 0; i < m_targets.size(); ++i) ask(i);
}

AnimeEpisodesRun::~AnimeEpisodesRun() { *m_alive = false; }

QCoro::Task<> AnimeEpisodesRun::ask(std::size_t slot) {
    // The coroutine's own share of the flag outlives the run, so it can be read after the await
    // even when the run has been deleted. No member may be touched before that check.
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<AnimeProviderMatch> match;
    try {
        match = co_await m_lookup(m_targets[slot]);
    } catch (...) {
        // The lookup logs its own failures; anything else counts as no match too.
    }
    if (!*alive) co_return;
    // A late answer is not stored, since m_value is already built, but it is still counted down.
    if (!m_finished) m_slots[slot] = std::move(match);
    --m_running;
    checkEnd();
}

void AnimeEpisodesRun::expireBudget() {
    m_budgetExpired = true;
    checkEnd();
}

void AnimeEpisodesRun::checkEnd() {
    if (m_finished) return;
    const bool anyMatch = std::any_of(m_slots.begin(), m_slots.end(), [](const auto& s) { return s.has_value(); });
    // With four targets and one match after 1 s, three are still running and the run goes on; at
    // 2.5 s the expired budget ends it with that match. Without a match the expiry changes nothing
    // until one arrives or m_running reaches 0.
    if (m_running > 0 && !(m_budgetExpired && anyMatch)) return;
    m_finished = true;
    m_budget.stop();
    if (anyMatch) {
        AnimeEpisodesState state;
        // Slots are in target order, not in order of arrival, so the primary is the match of the
        // best-placed catalogue even if it answered last.
        for (const auto& s : m_slots) {
            if (!s) continue;
            if (state.primaryId.empty()) state.primaryId = s->catalogId;
            state.matches.emplace(s->sourceId, *s);
        }
        m_value = std::move(state);
    }
    Q_EMIT finished();
}

AnimeEpisodesProvider::AnimeEpisodesProvider(AppContainer& app, QObject* parent)
    : AnimeEpisodesProvider(app, {}, kBudget, parent) {}

AnimeEpisodesProvider::AnimeEpisodesProvider(AppContainer& app, Lookup lookup,
                                             std::chrono::milliseconds budget, QObject* parent)
    : QObject(parent), m_app(app), m_lookup(std::move(lookup)), m_budget(budget) {
    if (!m_lookup) {
        AppContainer* container = &m_app;
        m_lookup = [container](const AnimeEpisodesQuery& query, const AnimeCatalogTarget& target) {
            return lookupAnimeCatalogMatch(target.catalogId, container->engine(), container->hianime(),
                                           query.romajiTitle, query.title, target.videoSourceId);
        };
    }
    connect(&m_app.zelvikSources(), &ZelvikSourcesState::sourcesChanged, this, &AnimeEpisodesProvider::restartAll);
}

AnimeEpisodesProvider::~AnimeEpisodesProvider() {
    // The family belongs to the container and outlives this provider, so its entries are taken out
    // here. The runs themselves are child objects and go with the QObject base.
    for (const auto& [query, watched] : m_runs) m_app.animeEpisodes().remove(query);
}

AnimeEpisodesRun* AnimeEpisodesProvider::startRun(const AnimeEpisodesQuery& query) {
    AnimeEpisodesFamily& family = m_app.animeEpisodes();
    // Clears an earlier result, so readers don't see the old sources' matches while the new run is
    // working.
    family.ensure(query).value.reset();
    auto lookup = m_lookup;
    auto* run = new AnimeEpisodesRun(
        animeCatalogTargets(m_app.zelvikSources().sources()),
        [lookup, query](const AnimeCatalogTarget& target) { return lookup(query, target); }, m_budget, this);
    // Looks for the entry first, because ensure alone would bring back one that has been removed.
    auto publish = [&family, query, run] {
        if (family.find(query)) family.ensure(query).value = run->value();
    };
    // A run that ended in its constructor has already emitted finished, so its value is published
    // directly.
    if (run->isFinished()) publish();
    else connect(run, &AnimeEpisodesRun::finished, this, publish);
    return run;
}

AnimeEpisodesRun* AnimeEpisodesProvider::watch(const AnimeEpisodesQuery& query) {
    Watched& w = m_runs[query];
    if (!w.run) w.run = startRun(query);
    ++w.watchers;
    return w.run;
}

void AnimeEpisodesProvider::release(const AnimeEpisodesQuery& query) {
    const auto it = m_runs.find(query);
    if (it == m_runs.end() || --it->second.watchers > 0) return;
    // Lookups still running end on their own; the run's end is dropped with it.
    delete it->second.run;
    m_runs.erase(it);
    m_app.animeEpisodes().remove(query);
}

AnimeEpisodesRun* AnimeEpisodesProvider::runFor(const AnimeEpisodesQuery& query) const {
    const auto it = m_runs.find(query);
    return it == m_runs.end() ? nullptr : it->second.run;
}

void AnimeEpisodesProvider::restartAll() {
    if (m_runs.empty()) return;
    for (auto& [query, watched] : m_runs) {
        // Deleting the old run also drops its connection, so its result can't overwrite the entry
        // that startRun clears. Pointers returned by watch are invalid from here on, which is why
        // runReplaced follows once all runs are in place.
        delete watched.run;
        watched.run = startRun(query);
    }
    Q_EMIT runReplaced();
}

}  // namespace zelvik::app

// animeEpisodesProvider: finds an anime page's title on every anime catalogue of the engine at
// once. Within the first 2.5 s the run waits for every catalogue; after that it ends as soon as
// one has matched; without any match it waits for the last answer. Answers after the end are
// dropped. The result goes into the container's AnimeEpisodesFamily, where the playback sources
// read it; a page's release drops it.
#pragma once

#include "core/anime/anime_episodes.hpp"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

class AppContainer;

struct AnimeCatalogTarget {
    std::string catalogId;
    std::string videoSourceId;
    bool operator==(const AnimeCatalogTarget&) const = default;
};

// The enabled "html" anime catalogues by priority (the four built-in ones when there are none),
// without the sources that take the AniList id directly.
std::vector<AnimeCatalogTarget> animeCatalogTargets(const std::vector<engine_binding::SourceDto>& sources);

class AnimeEpisodesRun : public QObject {
    Q_OBJECT
public:
    using Lookup = std::function<QCoro::Task<std::optional<AnimeProviderMatch>>(const AnimeCatalogTarget&)>;

    // Starts every lookup and the budget's timer at once.
    AnimeEpisodesRun(std::vector<AnimeCatalogTarget> targets, Lookup lookup, std::chrono::milliseconds budget,
                     QObject* parent = nullptr);
    ~AnimeEpisodesRun() override;

    bool isFinished() const { return m_finished; }
    // None while running, or when nothing matched.
    const std::optional<AnimeEpisodesState>& value() const { return m_value; }
    // What the budget's timer does when it fires.
    void expireBudget();

Q_SIGNALS:
    void finished();

private:
    QCoro::Task<> ask(std::size_t slot);
    void checkEnd();

    std::vector<AnimeCatalogTarget> m_targets;
    Lookup m_lookup;
    std::vector<std::optional<AnimeProviderMatch>> m_slots;
    std::size_t m_running = 0;
    bool m_budgetExpired = false;
    bool m_finished = false;
    std::optional<AnimeEpisodesState> m_value;
    QTimer m_budget;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class AnimeEpisodesProvider : public QObject {
    Q_OBJECT
public:
    using Lookup = std::function<QCoro::Task<std::optional<AnimeProviderMatch>>(const AnimeEpisodesQuery&,
                                                                                const AnimeCatalogTarget&)>;
    static constexpr std::chrono::milliseconds kBudget{2500};

    // Lookups through the engine and the anime source service of `app`; a new engine source
    // list starts the watched runs again.
    explicit AnimeEpisodesProvider(AppContainer& app, QObject* parent = nullptr);
    // Tests: their own lookup and budget.
    AnimeEpisodesProvider(AppContainer& app, Lookup lookup, std::chrono::milliseconds budget,
                          QObject* parent = nullptr);
    ~AnimeEpisodesProvider() override;

    // The query's run, started on the first watch; every watch needs one release.
    AnimeEpisodesRun* watch(const AnimeEpisodesQuery& query);
    void release(const AnimeEpisodesQuery& query);
    AnimeEpisodesRun* runFor(const AnimeEpisodesQuery& query) const;

Q_SIGNALS:
    // A query's run was replaced (new sources): its watchers re-read runFor.
    void runReplaced();

private:
    AnimeEpisodesRun* startRun(const AnimeEpisodesQuery& query);
    void restartAll();

    struct Watched {
        int watchers = 0;
        AnimeEpisodesRun* run = nullptr;
    };
    AppContainer& m_app;
    Lookup m_lookup;
    std::chrono::milliseconds m_budget;
    std::map<AnimeEpisodesQuery, Watched> m_runs;
};

}  // namespace zelvik::app

// Where each home section's list comes from: one asynchronous provider per section, each asking
// one service for one list. A provider fetches when first read, again when invalidated or when
// its service is rebuilt, and tells its one listener of every value (loading, data or error).
#pragma once

#include "core/services/asian_drama_service.hpp"
#include "features/home/providers/home_feed_state.hpp"

#include <QObject>
#include <qcoro/qcorotask.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

class AniListService;
class TmdbServiceProvider;

struct HomeSectionValue {
    enum class Status { loading, data, error };
    Status status = Status::loading;
    std::vector<MediaItem> items;  // the list with data; the previous list while refetching
    std::string error;             // the error's text

    bool loading() const { return status == Status::loading; }
};

using HomeSectionFetch = std::function<QCoro::Task<std::vector<MediaItem>>()>;

class HomeSectionProvider {
public:
    using Listener = std::function<void(const HomeSectionValue&)>;

    explicit HomeSectionProvider(HomeSectionFetch fetch);
    // Late results of a disposed provider go nowhere.
    ~HomeSectionProvider();
    HomeSectionProvider(const HomeSectionProvider&) = delete;
    HomeSectionProvider& operator=(const HomeSectionProvider&) = delete;

    const HomeSectionValue& value() const;
    // Whether a fetch ever started (the provider was read).
    bool created() const;
    // Fetches again when created (the previous list stays in the loading value); nothing before.
    void invalidate();
    // Waits for the current fetch, starting the first one when none ran; never fails.
    QCoro::Task<> pending();
    // Called at once with the current value, then with every new one.
    void listen(Listener listener);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// The ten section providers, in declaration order.
class HomeSectionProviders : public QObject {
    Q_OBJECT
public:
    explicit HomeSectionProviders(std::array<HomeSectionFetch, kHomeFeedSectionCount> fetches,
                                  QObject* parent = nullptr);
    ~HomeSectionProviders() override;

    HomeSectionProvider& operator[](HomeFeedSection section) { return *m_providers[sectionIndex(section)]; }

private:
    std::array<std::unique_ptr<HomeSectionProvider>, kHomeFeedSectionCount> m_providers;
};

// The services the section requests go to.
struct HomeSectionServices {
    TmdbServiceProvider* tmdb = nullptr;  // eight catalogue sections, refetched at each new client
    // The anime section: AniList's trending anime, one page.
    HomeSectionFetch trendingAnime;
    std::optional<AsianDramaService> drama;
};

// The anime section's request: AniList's trending anime, page 1 (24, no adult titles), as
// "anilist" items. The fetch keeps its own handle of the client.
HomeSectionFetch trendingAnimeFetch(const AniListService& anilist);

// The ten providers with the home's requests.
std::unique_ptr<HomeSectionProviders> makeHomeSectionProviders(HomeSectionServices services);

}  // namespace zelvik::app

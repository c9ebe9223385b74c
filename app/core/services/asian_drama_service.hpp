// The Asian-drama catalogue: one JSON document of the edge content service, downloaded with its
// entity tag, kept in memory for 30 minutes and as a snapshot in the home-feed box, and served
// as the home row, the browse pages, search, facets and the shows linked to a TMDB id.
// A cheap handle: copies share one service. UI thread only.
#pragma once

#include "core/async/clocks.hpp"
#include "core/models/asian_drama_show.hpp"

#include <QString>
#include <qcoro/qcorotask.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelvik::app {

class HiveStorageService;

// The failure of a load that found no show and knew none before: the catalogue is empty.
class EmptyAsianDramaCatalog : public std::runtime_error {
public:
    EmptyAsianDramaCatalog() : std::runtime_error("Empty Asian Drama catalog") {}
};

struct AsianDramaSearchResult {
    std::vector<AsianDramaShow> shows;  // one page
    std::int64_t total = 0;             // every match
};

struct AsianDramaCatalogResult {
    std::vector<AsianDramaShow> shows;
};

struct AsianDramaFacets {
    std::vector<std::string> genres;
};

struct AsianDramaServiceOptions {
    QString edgeBaseUrl;  // the edge content service; the catalogue lies under "/azn"
    HiveStorageService* storage = nullptr;  // the snapshot's home; none keeps no snapshot
    // Words of the preferred source sites' host names, most preferred first.
    std::array<std::string, 3> siteWords;
    ServiceClocks clocks;
};

class AsianDramaService {
public:
    static constexpr std::int64_t kFreshForMs = 30 * 60 * 1000;
    static constexpr std::size_t kPageSize = 24;
    static constexpr std::size_t kHomeRowSize = 20;

    explicit AsianDramaService(AsianDramaServiceOptions options);

    // Loads the catalogue, swallowing any failure.
    QCoro::Task<> refreshCatalogInBackground() const;
    // The shows, preferred source sites first.
    QCoro::Task<std::vector<AsianDramaShow>> getCatalog() const;
    // The first 20 of the catalogue as catalogue items; empty on any failure.
    QCoro::Task<std::vector<MediaItem>> getShowsForHome() const;
    // The first 24 of the catalogue.
    QCoro::Task<std::vector<AsianDramaShow>> getCatalogPage() const;
    // The shows in the order received.
    QCoro::Task<AsianDramaCatalogResult> getSortedCatalog() const;
    // Shows having every genre of the comma-separated `genres` and the country and year when
    // given, sorted by `sort` ("title", "rating", "year", "episodes") in `order` ("desc" or
    // ascending); the 24 from `offset` and the number of matches.
    QCoro::Task<AsianDramaSearchResult> search(std::optional<std::string> country,
                                               std::optional<std::string> genres, std::int64_t offset,
                                               std::optional<std::string> order, std::optional<std::string> sort,
                                               std::optional<std::string> year) const;
    // Every genre of the catalogue, once each, in text order.
    QCoro::Task<AsianDramaFacets> getFacets() const;
    // The shows linked to the TMDB id, preferred sites first; empty when none or on failure.
    QCoro::Task<std::vector<AsianDramaShow>> getMatchesForTmdbId(std::int64_t tmdbId) const;
    // The same, but a catalogue that cannot be had raises its error.
    QCoro::Task<std::vector<AsianDramaShow>> lookUpMatchesForTmdbId(std::int64_t tmdbId) const;

    // 0, 1 or 2 for the first site word found in the lower-cased url, else 3.
    int sourcePriority(const std::string& url) const;

    struct Impl;

private:
    std::shared_ptr<Impl> m_impl;
};

// The shows linked to one TMDB id, asked once per id for the service's life; a lookup that
// failed is asked again next time.
class AsianDramaMatches {
public:
    explicit AsianDramaMatches(AsianDramaService service);
    ~AsianDramaMatches();
    QCoro::Task<std::vector<AsianDramaShow>> get(std::int64_t tmdbId);

private:
    struct State;
    AsianDramaService m_service;
    std::shared_ptr<State> m_state;
};

}  // namespace zelvik::app

// The title page's anime-episode lookup as the playback sources read it: its key, its result
// (the primary catalogue id and one catalogue match per video source), the family of running
// lookups, and the two helpers that find a title on a video source's catalogue.
#pragma once

#include "zelvik/engine_binding/models.hpp"

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace zelvik::app {

class HiAnimeService;
class ZelvikEngineClient;

struct AnimeEpisodesQuery {
    std::optional<std::string> backdropUrl;
    std::optional<std::string> romajiTitle;
    std::string title;

    bool operator<(const AnimeEpisodesQuery& o) const {
        return std::tie(backdropUrl, romajiTitle, title) < std::tie(o.backdropUrl, o.romajiTitle, o.title);
    }
    bool operator==(const AnimeEpisodesQuery&) const = default;
};

// A title found on one video source's catalogue; episodes are fetched later, by the id.
struct AnimeProviderMatch {
    std::string sourceId;   // the video source
    std::string catalogId;  // the title's id on that source's catalogue
    std::vector<std::string> episodes;  // empty when made

    bool operator==(const AnimeProviderMatch&) const = default;
};

struct AnimeEpisodesState {
    std::string primaryId;  // empty when no catalogue matched
    std::map<std::string, AnimeProviderMatch> matches;  // by video source id

    // The match stored for the source; with no match at all, "artemis" gets the primary id.
    std::optional<AnimeProviderMatch> matchFor(const std::string& videoSourceId) const;
};

// The lookups the title page has started, by query: present while one exists, its value none
// while it loads or after it failed. Readers never start a lookup.
class AnimeEpisodesFamily {
public:
    struct Entry {
        std::optional<AnimeEpisodesState> value;
    };
    // None when no lookup exists for the query.
    const Entry* find(const AnimeEpisodesQuery& query) const;
    Entry& ensure(const AnimeEpisodesQuery& query) { return m_entries[query]; }
    void remove(const AnimeEpisodesQuery& query) { m_entries.erase(query); }

private:
    std::map<AnimeEpisodesQuery, Entry> m_entries;
};

// The catalogue source of a video source: its id followed by "_catalog".
std::string resolveAnimeCatalogTarget(const std::vector<engine_binding::SourceDto>& sources,
                                      const std::string& videoSourceId);

// Asks the catalogue source for its best match of the title; a match is registered with the
// anime source service. None without an engine, without a match, or on any error.
QCoro::Task<std::optional<AnimeProviderMatch>> lookupAnimeCatalogMatch(std::string catalogSourceId,
                                                                       std::shared_ptr<ZelvikEngineClient> engine,
                                                                       const HiAnimeService& service,
                                                                       std::optional<std::string> romajiTitle,
                                                                       std::string title, std::string videoSourceId);

}  // namespace zelvik::app

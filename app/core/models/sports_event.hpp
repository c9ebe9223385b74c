// Live sports events of the edge content service's feed, with their candidate streams.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zelvik::app {

struct SportsStreamSource {
    std::string quality = "HD";
    std::string url;  // the candidate stream or embed page
    bool live = false;
    std::string providerLabel;

    // Throws std::invalid_argument when a value has the wrong type.
    static SportsStreamSource fromJson(const boost::json::object& json);
    // {"quality", "url", "live", "providerLabel"}.
    boost::json::object toJson() const;
    bool operator==(const SportsStreamSource&) const = default;
};

struct SportsEvent {
    std::string id;
    std::string name;
    std::string category;
    std::optional<std::string> league;
    std::int64_t matchTimestamp = 0;  // the start in seconds since the epoch; 0 when not given
    std::optional<std::int64_t> viewers;
    std::vector<SportsStreamSource> sources;
    std::optional<std::string> team1Name;
    std::optional<std::string> team2Name;
    std::optional<std::string> thumbnailUrl;
    std::string source;

    // Throws std::invalid_argument when a value has the wrong type.
    static SportsEvent fromJson(const boost::json::object& json);
    // Whether any of its streams is live.
    bool isLive() const;
    bool operator==(const SportsEvent&) const = default;
};

// A stream the player can open: the URL with the headers it needs.
struct ResolvedSportsStream {
    std::string url;
    std::optional<std::string> referer;
    std::map<std::string, std::string> headers;
    std::optional<std::string> sessionId;  // an engine proxy session the player will own
};

}  // namespace zelvik::app

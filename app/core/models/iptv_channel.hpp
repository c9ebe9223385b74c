// The app's IPTV channel record and its map form. Channels are the same channel when their ids
// and stream URLs are.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvik::app {

struct IptvChannel {
    std::string id;
    std::string name;
    std::string streamUrl;  // empty when unknown
    std::optional<std::string> logoUrl;
    std::string group = "Uncategorized";
    std::optional<std::string> channelNumber;
    std::vector<std::pair<std::string, std::string>> headers;  // in their given order

    boost::json::object toJson() const;
    static IptvChannel fromJson(const boost::json::object& map);

    // "IptvChannel(id: …, name: …, …, headers: {…})", values unquoted, absent ones as null.
    std::string toString() const;

    bool operator==(const IptvChannel& other) const { return id == other.id && streamUrl == other.streamUrl; }
};

}  // namespace zelvik::app

template <>
struct std::hash<zelvik::app::IptvChannel> {
    std::size_t operator()(const zelvik::app::IptvChannel& channel) const noexcept {
        const std::size_t a = std::hash<std::string>{}(channel.id);
        return a ^ (std::hash<std::string>{}(channel.streamUrl) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

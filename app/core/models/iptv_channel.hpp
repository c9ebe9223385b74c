// The app's IPTV channel record and its map form.
#pragma once

#include <boost/json/fwd.hpp>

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

    bool operator==(const IptvChannel&) const = default;
};

}  // namespace zelvik::app

// IPTV playlists: extended M3U text to channel records.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zelvik_media_tools::iptv {

struct IptvChannel {
  std::string id;
  std::string name;
  std::string stream_url;
  std::optional<std::string> logo_url;
  std::string group;
  std::optional<std::string> channel_number;
  std::map<std::string, std::string> headers;  // request headers the stream needs

  friend bool operator==(const IptvChannel&, const IptvChannel&) = default;
};

// The group of a channel whose playlist names none: "Uncategorized".
const std::string& default_group();

// The channels of the playlist in playlist order; never fails.
std::vector<IptvChannel> parse_m3u(std::string_view text);

// The channel's JSON object: "id", "name", "streamUrl", "logoUrl" (string or null), "group",
// "channelNumber" (string or null) and "headers" (object of strings). Found by nlohmann's
// conversions, so `Json j = channel;` and `Json j = channels;` work as well.
void to_json(nlohmann::json& out, const IptvChannel& channel);

}  // namespace zelvik_media_tools::iptv

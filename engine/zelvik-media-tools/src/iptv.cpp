/*
 * Turns M3U playlist text into channel records, and those records into JSON. parse_m3u walks the
 * text line by line and keeps one pending entry: an #EXTINF line starts it with attributes and a
 * display name, #EXTVLCOPT lines may add request headers, and the next http or https line
 * completes it and clears the state. Attributes and name stay views into the playlist until then,
 * so the text must outlive the parse; finished channels own copies.
 */
#include "zelvik/media_tools/iptv.hpp"

#include "zelvik/support/json.hpp"
#include "zelvik/support/text.hpp"

namespace zelvik_media_tools::iptv {
namespace {

using zelvik::support::trim;

// Attribute values of the pending #EXTINF line, as views into the playlist text.
struct Attrs {
  std::optional<std::string_view> tvg_id;
  std::optional<std::string_view> channel_id;
  std::optional<std::string_view> tvg_name;
  std::optional<std::string_view> tvg_logo;
  std::optional<std::string_view> tvg_chno;
  std::optional<std::string_view> group_title;
};

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

std::optional<std::string_view>* attr_slot(Attrs& attrs, std::string_view key) {
  if (key == "tvg-id") return &attrs.tvg_id;
  if (key == "channel-id") return &attrs.channel_id;
  if (key == "tvg-name") return &attrs.tvg_name;
  if (key == "tvg-logo") return &attrs.tvg_logo;
  if (key == "tvg-chno") return &attrs.tvg_chno;
  if (key == "group-title") return &attrs.group_title;
  return nullptr;
}

// Scans for runs of name characters and keeps a run only when =" follows it, so the duration and
// loose words are passed over. Unknown keys are read and dropped, and a repeated key keeps its
// last value.
void read_attrs(std::string_view line, Attrs& attrs) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (!is_name_char(line[i])) {
      ++i;
      continue;
    }
    const std::size_t key_start = i;
    while (i < line.size() && is_name_char(line[i])) ++i;
    if (i + 1 >= line.size() || line[i] != '=' || line[i + 1] != '"') continue;
    const std::size_t value_start = i + 2;
    const std::size_t close = line.find('"', value_start);
    if (close == std::string_view::npos) return;  // an unclosed value ends the scan
    if (auto* slot = attr_slot(attrs, line.substr(key_start, i - key_start))) {
      *slot = line.substr(value_start, close - value_start);
    }
    // Resuming after the closing quote keeps words inside a value from being read as keys.
    i = close + 1;
  }
}

// The last comma is taken because quoted values may hold commas too: group-title="News, UK",One
// gives One.
std::optional<std::string_view> display_name(std::string_view line) {
  const std::size_t comma = line.rfind(',');
  if (comma == std::string_view::npos || comma + 1 == line.size()) return std::nullopt;
  return trim(line.substr(comma + 1));
}

std::optional<std::string> non_empty_trimmed(const std::optional<std::string_view>& value) {
  if (!value) return std::nullopt;
  const std::string_view t = trim(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

const std::string& default_group() {
  static const std::string group = "Uncategorized";
  return group;
}

std::vector<IptvChannel> parse_m3u(std::string_view text) {
  if (starts_with(text, "\xEF\xBB\xBF")) text.remove_prefix(3);

  std::vector<IptvChannel> channels;
  Attrs attrs;
  std::optional<std::string_view> name;
  std::map<std::string, std::string> headers;
  bool pending = false;

  const auto handle = [&](std::string_view line) {
    if (line.size() < 7 || starts_with(line, "#EXTM3U")) return;
    if (starts_with(line, "#EXTINF:")) {
      attrs = Attrs{};
      read_attrs(line, attrs);
      name = display_name(line);
      headers.clear();
      pending = true;
      return;
    }
    if (starts_with(line, "#EXTVLCOPT:")) {
      // Options count only after an #EXTINF line; earlier ones have no entry to belong to.
      if (!pending) return;
      const std::string_view option = trim(line.substr(11));
      const std::size_t eq = option.find('=');
      if (eq == std::string_view::npos || eq == 0) return;
      const std::string key = zelvik::support::ascii_lower(trim(option.substr(0, eq)));
      const std::string_view value = trim(option.substr(eq + 1));
      if (key == "http-referrer") {
        headers["Referer"] = value;
      } else if (key == "http-user-agent") {
        headers["User-Agent"] = value;
      }
      return;
    }
    if (line.front() == '#' || !pending) return;
    // A line with another scheme leaves the entry pending, so a later http line can still complete
    // it.
    if (!starts_with(line, "http://") && !starts_with(line, "https://")) return;

    IptvChannel channel;
    // A missing or blank title falls back to tvg-name.
    if (name && !name->empty()) {
      channel.name = std::string(*name);
    } else if (attrs.tvg_name) {
      channel.name = std::string(trim(*attrs.tvg_name));
    }
    channel.stream_url = std::string(line);
    // A blank attribute counts as missing. The last fallback joins name and address, so entries
    // that share a name but not an address still get different ids.
    if (auto id = non_empty_trimmed(attrs.tvg_id)) {
      channel.id = std::move(*id);
    } else if (auto cid = non_empty_trimmed(attrs.channel_id)) {
      channel.id = std::move(*cid);
    } else {
      channel.id = channel.name + "|" + channel.stream_url;
    }
    channel.logo_url = non_empty_trimmed(attrs.tvg_logo);
    channel.channel_number = non_empty_trimmed(attrs.tvg_chno);
    auto group = non_empty_trimmed(attrs.group_title);
    channel.group = group ? std::move(*group) : default_group();
    channel.headers = std::move(headers);
    channels.push_back(std::move(channel));

    attrs = Attrs{};
    name.reset();
    // headers was moved from above; clear() gives it a known empty state for the next entry.
    headers.clear();
    pending = false;
  };

  std::size_t start = 0;
  // The bound includes text.size() so that the text after the last line break is handled too, even
  // when empty; end + 1 then passes the size and ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    handle(trim(line));
    start = end + 1;
  }
  return channels;
}

void to_json(nlohmann::json& out, const IptvChannel& channel) {
  using zelvik::support::Json;
  out = Json::object();
  auto& object = out.get_ref<Json::object_t&>();
  object.emplace("id", channel.id);
  object.emplace("name", channel.name);
  object.emplace("streamUrl", channel.stream_url);
  // A missing logo or number is written as null, so the key is present either way.
  object.emplace("logoUrl", channel.logo_url ? Json(*channel.logo_url) : Json(nullptr));
  object.emplace("group", channel.group);
  object.emplace("channelNumber",
                 channel.channel_number ? Json(*channel.channel_number) : Json(nullptr));
  Json& headers = object.emplace("headers", Json::object()).first->second;
  for (const auto& [key, value] : channel.headers) headers.emplace(key, value);
}

}  // namespace zelvik_media_tools::iptv
